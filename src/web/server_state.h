#pragma once
// The state of one server run: its passwords, its references to the stores, the sessions it
// issued and its rate windows. A new run starts with none of the sessions of the last one.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "web/stores.h"
#include "web/web.h"

enum class SessionRole : uint8_t { control, view };

struct SessionEntry {
  SessionRole role;
  std::chrono::steady_clock::time_point issued;
};

struct RateWindow {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint32_t count = 0;
};

struct ServerState {
  WebEnv env;
  std::string control_password;
  std::string view_password;
  std::string view_token;
  std::shared_ptr<PassStore> passes;
  SnapshotReceiver snapshot;
  std::shared_ptr<BlobStore> blobs;
  // The names the Host header may carry besides IP literals: localhost and this machine's
  // names, fixed at start, and the tunnel's public host while it runs.
  std::vector<std::string> own_names;
  std::shared_ptr<TunnelStatus> tunnel;

  std::mutex sessions_mu;
  std::unordered_map<std::string, SessionEntry> sessions;

  // failed logins per sender (`login_sender`), each in its own minute; a sender whose minute
  // has run out is dropped
  std::mutex login_mu;
  std::unordered_map<std::string, RateWindow> logins;

  std::atomic<size_t> clients{0};

  std::mutex post_mu;
  RateWindow post;
};
