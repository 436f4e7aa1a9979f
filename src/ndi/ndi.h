#pragma once
// Shared state of the NDI subsystem. The homes exist from process start; their working is
// filled in by the NDI back end.
#include <mutex>
#include <string>
#include <vector>

struct Senders {
  std::mutex mu;
};

struct Receivers {
  std::mutex mu;
};

struct LyricsReceivers {
  std::mutex mu;
};

// Loads the runtime and the process-wide source finder on first use, then answers the names
// of the sources seen so far; throws CommandError with the stored load error.
std::vector<std::string> list_ndi_sources();
