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

// How the JSON reader names a value's kind in its "invalid type" messages.
inline const char* json_kind_name(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return "boolean";
    case json::value_t::string: return "string";
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::number_float: return "floating point";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    default: return "value";
  }
}
