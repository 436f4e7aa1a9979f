#pragma once
// The application's own commands: build information, opening web links, saving a file.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "base/files.h"  // write_file_replacing, which save_file uses

// Digits only, else 0: the build time is embedded as text.
uint64_t parse_build_time(std::string_view text);


CommandReply app_info(AppState& app, const Call& call);
CommandReply open_external(AppState& app, const Call& call);
// Waits for the save dialog on the main thread; run it off the event loop.
CommandReply save_file(AppState& app, const Call& call);
