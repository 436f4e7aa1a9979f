#pragma once
// The live data the desk hands the sharing server: crew passes, named blobs and the latest
// snapshot. Each store outlives a server run; a run only holds references to them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>
#include <condition_variable>

// One crew pass as the desk last sent it.
struct Pass {
  std::string id;
  std::string name;
  std::string token;
  std::string code;
  uint64_t code_exp = 0;
  std::vector<std::string> perms;
  bool revoked = false;
  std::vector<std::string> screens;
  std::vector<std::string> depts;  // department ids whose department-only cues it may read
};

struct PassStore {
  std::mutex mu;
  std::vector<Pass> passes;
  std::set<std::string> used_codes;  // "<pass id>:<code>"
  bool only = false;

  // Takes the desk's whole list; a used code stays used only while its pass still carries it.
  void replace(std::vector<Pass> list, bool passes_only);
};

struct BlobStore {
  using Text = std::shared_ptr<const std::string>;
  void put(const std::string& key, std::string text);
  Text get(const std::string& key) const;  // null when never stored

 private:
  mutable std::mutex mu_;
  std::map<std::string, Text> blobs_;
};

// Latest-value channel of the published snapshot: one value, a version that grows on every
// send, and wake-ups for whoever waits for a change. send() only stores the value and nudges
// the channel's own fan-out thread, so the publisher (the GTK main loop) never pays for
// waking a thousand streams; sends that come while a fan-out runs fold into one more round.
class SnapshotChannel {
 public:
  using Text = std::shared_ptr<const std::string>;
  struct Waiter {
    std::function<void()> wake;  // called from the fan-out thread; must only hand off
  };

  SnapshotChannel();
  ~SnapshotChannel();
  SnapshotChannel(const SnapshotChannel&) = delete;
  SnapshotChannel& operator=(const SnapshotChannel&) = delete;
  void send(std::string text);
  // `multiline` answers whether the text holds a line break, found once when it was sent.
  Text current(uint64_t* version = nullptr, bool* multiline = nullptr) const;
  void subscribe(const std::shared_ptr<Waiter>& w);

 private:
  mutable std::shared_mutex mu_;
  Text value_;
  bool multiline_ = false;
  uint64_t version_ = 0;
  std::mutex waiters_mu_;
  std::vector<std::weak_ptr<Waiter>> waiters_;
  void fan_out_loop();
  std::mutex fan_mu_;
  std::condition_variable fan_cv_;
  bool fan_pending_ = false;
  bool fan_stop_ = false;
  std::thread fan_thread_;  // last: started once everything above exists
};

// One receiving side: remembers the version it last marked as seen.
class SnapshotReceiver {
 public:
  explicit SnapshotReceiver(std::shared_ptr<SnapshotChannel> ch = {}) : ch_(std::move(ch)) {}
  SnapshotChannel::Text peek() const { return ch_->current(); }
  SnapshotChannel::Text take(bool* multiline = nullptr) {
    uint64_t v = 0;
    auto t = ch_->current(&v, multiline);
    seen_ = v;
    return t;
  }
  bool changed() const {
    uint64_t v = 0;
    ch_->current(&v);
    return v != seen_;
  }
  SnapshotChannel& channel() const { return *ch_; }

 private:
  std::shared_ptr<SnapshotChannel> ch_;
  uint64_t seen_ = 0;
};
