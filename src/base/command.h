#pragma once
// One command call as the host hands it to the dispatcher, and the argument readers every
// handler uses. Handlers fail by throwing CommandError with their message text.
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

struct CommandError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Call {
  std::string name;
  bool raw = false;                           // true: `body` holds raw bytes, `args` is unused
  json args = json::object();                 // named arguments of a JSON call
  std::string body;                           // raw bytes of a raw-body call
  std::map<std::string, std::string> headers; // lower-case names
  std::string label;                          // label of the calling window
};

namespace args {

std::string text(const Call& c, const char* key);
std::optional<std::string> opt_text(const Call& c, const char* key);
bool boolean(const Call& c, const char* key);
std::optional<bool> opt_boolean(const Call& c, const char* key);
int32_t i32(const Call& c, const char* key);
uint16_t port(const Call& c, const char* key);
std::vector<std::string> text_list(const Call& c, const char* key);
std::vector<uint8_t> byte_list(const Call& c, const char* key);
std::optional<std::vector<uint8_t>> opt_byte_list(const Call& c, const char* key);
json any(const Call& c, const char* key); // null when absent

// A raw-body header as text: only visible ASCII and tab count, anything else reads as empty.
std::string header(const Call& c, const char* name);

}  // namespace args
