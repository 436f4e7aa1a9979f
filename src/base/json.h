#pragma once
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Copying and writing a value recurse once per level, so JSON that comes from outside is
// refused past this depth while it is read, before anything else walks it.
inline constexpr int kJsonDepthMax = 64;

struct JsonTooDeep : std::runtime_error {
  JsonTooDeep() : std::runtime_error("nested deeper than 64 levels") {}
};

// The reader for outside JSON: throws JsonTooDeep past kJsonDepthMax levels (or returns a
// discarded value with allow_exceptions false, as for any other unreadable text). `also` sees
// every event after the depth check.
template <class J = json>
J parse_json_bounded(std::string_view text, bool allow_exceptions = true,
                     const typename J::parser_callback_t& also = nullptr) {
  typename J::parser_callback_t cb = [&also](int depth, typename J::parse_event_t ev, J& parsed) {
    if ((ev == J::parse_event_t::object_start || ev == J::parse_event_t::array_start) && depth >= kJsonDepthMax)
      throw JsonTooDeep();
    return also ? also(depth, ev, parsed) : true;
  };
  if (allow_exceptions) return J::parse(text, cb);
  try {
    return J::parse(text, cb, false);
  } catch (const JsonTooDeep&) {
    return J(J::value_t::discarded);
  }
}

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
