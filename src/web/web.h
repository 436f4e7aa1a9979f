#pragma once
// Shared state of the sharing server and the live data: passes, blobs, the latest snapshot,
// the tunnel and the server slot. Everything here outlives a server run.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/http_reply.h"
#include "base/json.h"

class Runtime;
class AssetStore;
struct ServerState;
class ServerRun;

// What the server reaches of the rest of the application; set once at start.
struct WebEnv {
  Runtime* runtime = nullptr;
  const AssetStore* assets = nullptr;
  // Sends an event to the window with that label; false when no window has it.
  std::function<bool(const std::string& label, const std::string& event, const json& payload)> emit_to;
  // The NDI back end's answer for "/api/ndi/*name" (source name, decoded query members).
  std::function<HttpReply(const std::string& name, const std::map<std::string, std::string>& query)>
      ndi_preview;
};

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
// send, and wake-ups for whoever waits for a change.
class SnapshotChannel {
 public:
  using Text = std::shared_ptr<const std::string>;
  struct Waiter {
    std::function<void()> wake;  // called from the publishing thread; must only hand off
  };

  SnapshotChannel();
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

struct TunnelStatus {
  std::mutex mu;
  std::string state = "off";
  std::string url;
  std::string error;
};

struct TunnelProcess {
  pid_t pid = -1;
};

struct TunnelProcessSlot {
  std::mutex mu;
  std::optional<TunnelProcess> process;
};

// The running server: dropping it unfired stops the server as firing it does.
struct ServerHandle {
  std::shared_ptr<ServerRun> run;
  std::shared_ptr<ServerState> state;
  uint16_t port = 0;
  bool lan = false;
  ServerHandle() = default;
  ServerHandle(ServerHandle&&) = default;
  ServerHandle& operator=(ServerHandle&&) = default;
  ~ServerHandle();
  void fire();  // graceful stop; waits for nothing
};

struct Web {
  Web();
  std::shared_ptr<PassStore> passes;
  std::shared_ptr<BlobStore> blobs;
  std::shared_ptr<SnapshotChannel> snapshot;  // the sender
  SnapshotReceiver snapshot_rx;               // kept so every publish stays stored
  std::shared_ptr<TunnelStatus> tunnel_status;
  std::shared_ptr<TunnelProcessSlot> tunnel_process;

  std::mutex server_mu;
  std::optional<ServerHandle> server;

  void set_env(WebEnv env);
  WebEnv env() const;

 private:
  mutable std::mutex env_mu_;
  WebEnv env_;
};

// Commands. web_start runs as a task; the others on the event loop.
ojson web_start(Web& web, const Call& c);
ojson web_stop(Web& web, const Call& c);
ojson web_status(Web& web, const Call& c);
json web_set_passes(Web& web, const Call& c);
json web_publish(Web& web, const Call& c);
json web_publish_blob(Web& web, const Call& c);

void stop_web_server(Web& web);
void stop_tunnel(Web& web);
ojson read_web_status(Web& web);
std::optional<std::string> probe_lan_address();

// The pass list reader of web_set_passes; throws std::runtime_error with the reader's text.
struct PassesIn {
  bool only = false;
  std::vector<Pass> passes;
};
PassesIn parse_passes(const std::string& text);

// JSON reader that refuses a member given twice in any object (throws DuplicateKey).
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};
json parse_json_strict(const std::string& text);
