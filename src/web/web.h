#pragma once
// Shared state of the sharing server and the live data: passes, blobs, the latest snapshot,
// the tunnel and the server slot.
#include <mutex>
#include <string>

struct Web {
  std::mutex snapshot_mu;
  std::string snapshot = "null";  // latest published snapshot text; "null" until the first
};
