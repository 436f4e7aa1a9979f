#pragma once
#include <chrono>
#include <cstdint>

// Wall-clock milliseconds since the Unix epoch, the one time base of state, passes and snapshots.
inline int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
