#include "base/net.h"

#include <sys/socket.h>

#include <algorithm>

int accept_cloexec(int listen_fd) { return ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); }

size_t descriptor_reserve(size_t limit) { return std::min<size_t>(1024, limit / 2); }

size_t connection_cap() {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 1 << 20;
  const auto limit = size_t(rl.rlim_cur);
  return limit - descriptor_reserve(limit);
}

size_t ConnSlots::cap() const { return fixed_ ? fixed_ : size_t(double(connection_cap()) * share_); }

ConnSlots::Slot ConnSlots::take() {
  const size_t limit = cap();
  size_t n = open_->load();
  do {
    if (n >= limit) return nullptr;
  } while (!open_->compare_exchange_weak(n, n + 1));
  // the count is shared with the slot, so a slot that outlives its group still counts down
  return Slot(open_.get(), [count = open_](void*) { --*count; });
}
