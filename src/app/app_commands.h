#pragma once
// The application's own commands: build information, opening web links, saving a file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "base/files.h"  // write_file_replacing, which save_file uses

// Digits only, else 0: the build time is embedded as text.
uint64_t parse_build_time(std::string_view text);


CommandReply app_info(AppState& app, const Call& call);
CommandReply open_external(AppState& app, const Call& call);
// What save_file was asked to write. A JSON call carries `name`, `filterName`, `extensions` and
// `text` or `bytes` (a number list); a raw call carries those arguments, less the bytes, as JSON
// in the "x-args" header and the bytes as its body, which `raw_body` then points at.
struct SaveRequest {
  std::string name;
  std::string filter_name;
  std::vector<std::string> extensions;
  std::string owned;                      // text or bytes of a JSON call
  const std::string* raw_body = nullptr;  // the body of a raw call
  const std::string& content() const { return raw_body ? *raw_body : owned; }
};
SaveRequest read_save_request(const Call& call);

// Waits for the save dialog on the main thread; run it off the event loop.
CommandReply save_file(AppState& app, const Call& call);
