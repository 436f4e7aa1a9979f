/*
 * Implements the three stores. The pass list is swapped whole under its mutex, and the blob store
 * is a keyed map of shared immutable texts. The snapshot channel's send() replaces the value under
 * a writer lock, then flags a pending round for its own thread. That thread wakes every subscriber
 * still alive, outside the locks. Readers take shared_ptr copies, so a replaced text lives until
 * its last holder drops it.
 */
#include "web/stores.h"

#include <cstring>

// A "<id>:<code>" mark is kept only when the new list still has that pass with that same code. For
// example, a used "p1:4821" survives only if p1 still carries 4821, so a new code or a dropped
// pass starts unused.
void PassStore::replace(std::vector<Pass> list, bool passes_only) {
  std::lock_guard<std::mutex> lk(mu);
  std::set<std::string> keep;
  for (const auto& p : list) {
    std::string mark = p.id + ":" + p.code;
    if (used_codes.count(mark)) keep.insert(mark);
  }
  used_codes = std::move(keep);
  passes = std::move(list);
  only = passes_only;
}

void BlobStore::put(const std::string& key, std::string text) {
  // The shared text is built before the lock is taken, which keeps the hold short.
  auto t = std::make_shared<const std::string>(std::move(text));
  std::lock_guard<std::mutex> lk(mu_);
  blobs_[key] = std::move(t);
}

BlobStore::Text BlobStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = blobs_.find(key);
  return it == blobs_.end() ? nullptr : it->second;
}

SnapshotChannel::SnapshotChannel()
    : value_(std::make_shared<const std::string>("null")), fan_thread_([this] { fan_out_loop(); }) {}

SnapshotChannel::~SnapshotChannel() {
  {
    std::lock_guard<std::mutex> lk(fan_mu_);
    fan_stop_ = true;
  }
  fan_cv_.notify_one();
  fan_thread_.join();
}

void SnapshotChannel::send(std::string text) {
  // scanned here once, not by every stream that sends it
  bool multiline = std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size());
  auto t = std::make_shared<const std::string>(std::move(text));
  {
    std::unique_lock<std::shared_mutex> lk(mu_);
    // After the swap, t holds the old text, which is released once the lock scope ends.
    value_.swap(t);
    multiline_ = multiline;
    ++version_;
  }
  {
    std::lock_guard<std::mutex> lk(fan_mu_);
    fan_pending_ = true;
  }
  fan_cv_.notify_one();
  // the old text goes here or when its last reader lets go
}

void SnapshotChannel::fan_out_loop() {
  std::vector<std::shared_ptr<Waiter>> alive;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(fan_mu_);
      fan_cv_.wait(lk, [&] { return fan_pending_ || fan_stop_; });
      if (fan_stop_) return;
      fan_pending_ = false;
    }
    alive.clear();
    {
      std::lock_guard<std::mutex> lk(waiters_mu_);
      alive.reserve(waiters_.size());
      size_t keep = 0;
      // Compacts waiters_ in place: live entries move to the front and the resize cuts the expired
      // tail.
      for (size_t i = 0; i < waiters_.size(); ++i)
        if (auto w = waiters_[i].lock()) {
          alive.push_back(std::move(w));
          waiters_[keep++] = waiters_[i];
        }
      waiters_.resize(keep);
    }
    // wake-ups happen outside both locks; a stream reads the newest value when it runs
    for (auto& w : alive)
      if (w->wake) w->wake();
    alive.clear();  // waiters of closed streams are not kept alive until the next send
  }
}

SnapshotChannel::Text SnapshotChannel::current(uint64_t* version, bool* multiline) const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  if (version) *version = version_;
  if (multiline) *multiline = multiline_;
  return value_;
}

void SnapshotChannel::subscribe(const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> lk(waiters_mu_);
  waiters_.push_back(w);
}
