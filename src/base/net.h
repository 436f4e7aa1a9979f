#pragma once
// What the listeners share: taking a connection with close-on-exec set atomically, and the
// budget of open connections that keeps descriptors free for the rest of the program.
#include <sys/resource.h>

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Takes one queued connection, close-on-exec and non-blocking from the start, so a child
// process started at that moment never inherits it; -1 with errno set when none could be taken.
// `peer`, when given, gets the client's address.
int accept_cloexec(int listen_fd, sockaddr_in* peer = nullptr);

// Descriptors kept back for the store, the media copies, WebKit and the rest of the program:
// 1,024, or half the limit when the limit is low.
size_t descriptor_reserve(size_t limit);
// How many connections all listeners together may hold open now: the soft limit of open files
// less the reserve (read on every call, so a limit changed while running counts at once).
size_t connection_cap();

// One group of connections (a listener or several) that may hold a share of the cap. A
// connection holds its slot for as long as it lives; past the share a new one is refused.
class ConnSlots {
 public:
  // `share`: the group's part of the cap, 0 to 1. `fixed_cap`: when not 0, used in place of
  // the share of connection_cap().
  explicit ConnSlots(double share, size_t fixed_cap = 0) : share_(share), fixed_(fixed_cap) {}
  using Slot = std::shared_ptr<void>;
  // A slot, or null when the group is full. With `addr` (a client's IPv4 address, host order)
  // also null when that address holds its share already (`address_share` of the cap), so one
  // machine cannot lock every other out by opening connections and keeping them.
  Slot take(std::optional<uint32_t> addr = std::nullopt);
  size_t open() const { return open_->load(); }
  size_t cap() const;

 private:
  struct AddressCounts {
    std::mutex mu;
    std::map<uint32_t, size_t> open;
  };
  double share_;
  size_t fixed_;
  // shared with the slots, so a slot that outlives its group still counts down
  std::shared_ptr<std::atomic<size_t>> open_ = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<AddressCounts> by_address_ = std::make_shared<AddressCounts>();
};

// What one client address may hold of a group's cap: a quarter, at least one.
size_t address_share(size_t cap);
