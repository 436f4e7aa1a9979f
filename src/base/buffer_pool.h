#pragma once
// A few byte buffers kept for reuse, so that large bodies of the same size land in memory whose
// pages are already mapped instead of fresh pages (a new 8 MB buffer costs tens of ms in page
// faults; a warm one costs a memcpy). Thread-safe.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

class BufferPool {
 public:
  explicit BufferPool(size_t keep = 3) : keep_(keep) {}

  // A buffer of exactly `n` bytes (contents unspecified): a kept one of that size when there is
  // one, else a new one.
  std::string take(size_t n) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      for (size_t i = free_.size(); i-- > 0;)
        if (free_[i].size() == n) {
          std::string out = std::move(free_[i]);
          free_.erase(free_.begin() + std::ptrdiff_t(i));
          ++reused_;
          return out;
        }
    }
    return std::string(n, '\0');
  }

  // Keeps `buf` for a later take; beyond the limit the oldest kept buffer is let go.
  void give(std::string&& buf) {
    if (buf.empty()) return;
    std::string drop;
    std::lock_guard<std::mutex> lk(mu_);
    if (free_.size() >= keep_) {
      drop = std::move(free_.front());
      free_.erase(free_.begin());
    }
    free_.push_back(std::move(buf));
  }

  // How many takes were served from kept buffers (for benchmarks and tests).
  size_t reused() const {
    std::lock_guard<std::mutex> lk(mu_);
    return reused_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> free_;
  size_t keep_;
  size_t reused_ = 0;
};
