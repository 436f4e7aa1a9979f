#pragma once
#include <nlohmann/json.hpp>
#include <string>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Outside texts (device names, paths) may carry invalid UTF-8; never throw on them.
inline std::string dump_safe(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}
inline std::string dump_safe(const ojson& j) {
  return j.dump(-1, ' ', false, ojson::error_handler_t::replace);
}
