#pragma once
// The sharing server as the rest of the application holds it: the stores, the tunnel, the
// server slot and the web_* commands. Everything here outlives a server run.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/http_reply.h"
#include "base/json.h"
#include "web/readers.h"
#include "web/stores.h"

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
  // How long a connection may take to send one request's head and body, the wait for it
  // included; an open event stream has no such limit.
  std::chrono::milliseconds request_deadline = std::chrono::seconds(30);
  // How long a reply or an event stream's write may move nothing before the connection is
  // given up (a client that stops reading must not hold its descriptor for ever).
  std::chrono::milliseconds write_deadline = std::chrono::seconds(30);
  // An event stream whose bytes sent and not yet taken by the client pass this is closed; so is
  // one whose client takes nothing for `write_deadline` while something waits.
  size_t stream_backlog_max = 1 << 20;
  // Open connections of the server's runs together; 0: three quarters of connection_cap().
  size_t max_connections = 0;
};

struct TunnelStatus {
  // Bumped by every stop: a runner or link check of an earlier run sees its number is gone
  // and writes nothing.
  std::atomic<uint64_t> run{0};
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
