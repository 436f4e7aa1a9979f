/*
 * Accepts connections and rations them: connection_cap derives the process-wide budget from
 * RLIMIT_NOFILE, and each ConnSlots counts its open connections in an atomic shared with the slots
 * it hands out, plus a per-address tally under a mutex.
 */
#include "base/net.h"

#include <sys/socket.h>

#include <algorithm>

int accept_cloexec(int listen_fd, sockaddr_in* peer) {
  socklen_t len = sizeof(sockaddr_in);
  return ::accept4(listen_fd, reinterpret_cast<sockaddr*>(peer), peer ? &len : nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

size_t address_share(size_t cap) { return std::max<size_t>(1, cap / 4); }

size_t descriptor_reserve(size_t limit) { return std::min<size_t>(1024, limit / 2); }

size_t connection_cap() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto limit = size_t(rl.rlim_cur);
  // Example: a soft limit of 65,536 keeps back 1,024 and allows 64,512; a limit of 256 keeps back
  // 128.
  return limit - descriptor_reserve(limit);
}

size_t ConnSlots::cap() const { return fixed_ ? fixed_ : size_t(double(connection_cap()) * share_); }

ConnSlots::Slot ConnSlots::take(std::optional<uint32_t> addr) {
  const size_t limit = cap();
  size_t n = open_->load();
  // The compare-exchange loop counts the new connection only while the total stays below the cap,
  // so concurrent takers cannot overshoot it.
  do {
    if (n >= limit) return nullptr;
  } while (!open_->compare_exchange_weak(n, n + 1));
  if (!addr) return Slot(open_.get(), [count = open_](void*) { --*count; });
  {
    std::lock_guard<std::mutex> lk(by_address_->mu);
    size_t& k = by_address_->open[*addr];
    if (k >= address_share(limit)) {
      // Refused by address: the group count taken above is given back.
      --*open_;
      return nullptr;
    }
    ++k;
  }
  // The deleter counts down both tallies and erases an address at zero, so the map holds only
  // addresses with open connections.
  return Slot(open_.get(), [count = open_, counts = by_address_, a = *addr](void*) {
    --*count;
    std::lock_guard<std::mutex> lk(counts->mu);
    auto it = counts->open.find(a);
    if (it != counts->open.end() && --it->second == 0) counts->open.erase(it);
  });
}
