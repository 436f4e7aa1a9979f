/*
 * Implements the argument readers. Each looks its key up through find, checks the JSON kind, and
 * throws CommandError naming the key and command with a description of what arrived. Integer
 * readers go through whole, which range-checks against the target type, so the narrowing casts in
 * i32, port and the byte readers cannot wrap. Optional readers treat an absent key and an explicit
 * null alike.
 */
#include "base/command.h"

#include <cmath>

namespace {

[[noreturn]] void fail(const Call& c, const char* key, const std::string& reason) {
  throw CommandError("invalid args `" + std::string(key) + "` for command `" + c.name + "`: " + reason);
}

// Describes a received value for error text: strings through dump_safe, numbers and booleans with
// their kind and literal, anything else by kind name only.
std::string shown(const json& v) {
  if (v.is_string()) return "string " + dump_safe(v);
  if (v.is_number() || v.is_boolean()) return std::string(json_kind_name(v)) + " `" + v.dump() + "`";
  return json_kind_name(v);
}

// Present value or nullptr; raw bodies and absent required keys fail here.
const json* find(const Call& c, const char* key, bool required) {
  // A raw-body call carries no named arguments, so every reader, optional ones included, fails on
  // it.
  if (c.raw)
    fail(c, key, "command " + c.name + " expected a value for key " + key +
                     " but the call carried a bytes payload");
  // Args that are not an object read as if every key were missing.
  if (!c.args.is_object()) {
    if (required) fail(c, key, "command " + c.name + " missing required key " + key);
    return nullptr;
  }
  auto it = c.args.find(key);
  if (it == c.args.end()) {
    if (required) fail(c, key, "command " + c.name + " missing required key " + key);
    return nullptr;
  }
  return &*it;
}

int64_t whole(const Call& c, const char* key, const json& v, int64_t lo, int64_t hi, const char* want) {
  if (v.is_number_integer() || v.is_number_unsigned()) {
    // Unsigned values above INT64_MAX would turn negative in get<int64_t>, so they are turned away
    // before conversion.
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX))
      fail(c, key, "invalid value: " + shown(v) + ", expected " + want);
    int64_t n = v.get<int64_t>();
    if (n < lo || n > hi) fail(c, key, "invalid value: " + shown(v) + ", expected " + want);
    return n;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // 5.0 written by a script is still a whole number
    if (std::isfinite(d) && std::floor(d) == d && d >= double(lo) && d <= double(hi)) return int64_t(d);
    fail(c, key, "invalid type: " + shown(v) + ", expected " + want);
  }
  fail(c, key, "invalid type: " + shown(v) + ", expected " + want);
}

}  // namespace

namespace args {

std::string text(const Call& c, const char* key) {
  const json* v = find(c, key, true);
  if (!v->is_string()) fail(c, key, "invalid type: " + shown(*v) + ", expected a string");
  return v->get<std::string>();
}

std::optional<std::string> opt_text(const Call& c, const char* key) {
  const json* v = find(c, key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) fail(c, key, "invalid type: " + shown(*v) + ", expected a string");
  return v->get<std::string>();
}

bool boolean(const Call& c, const char* key) {
  const json* v = find(c, key, true);
  if (!v->is_boolean()) fail(c, key, "invalid type: " + shown(*v) + ", expected a boolean");
  return v->get<bool>();
}

std::optional<bool> opt_boolean(const Call& c, const char* key) {
  const json* v = find(c, key, false);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) fail(c, key, "invalid type: " + shown(*v) + ", expected a boolean");
  return v->get<bool>();
}

int32_t i32(const Call& c, const char* key) {
  const json* v = find(c, key, true);
  return int32_t(whole(c, key, *v, INT32_MIN, INT32_MAX, "i32"));
}

uint16_t port(const Call& c, const char* key) {
  const json* v = find(c, key, true);
  return uint16_t(whole(c, key, *v, 0, 65535, "u16"));
}

std::vector<std::string> text_list(const Call& c, const char* key) {
  const json* v = find(c, key, true);
  if (!v->is_array()) fail(c, key, "invalid type: " + shown(*v) + ", expected a sequence");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // The error shows the offending element rather than the whole list.
    if (!e.is_string()) fail(c, key, "invalid type: " + shown(e) + ", expected a string");
    out.push_back(e.get<std::string>());
  }
  return out;
}

static std::vector<uint8_t> bytes_of(const Call& c, const char* key, const json& v) {
  if (!v.is_array()) fail(c, key, "invalid type: " + shown(v) + ", expected a sequence");
  std::vector<uint8_t> out;
  out.reserve(v.size());
  // Each element must be a whole number from 0 to 255; one bad element fails the whole list.
  for (const auto& e : v) out.push_back(uint8_t(whole(c, key, e, 0, 255, "u8")));
  return out;
}

std::vector<uint8_t> byte_list(const Call& c, const char* key) {
  return bytes_of(c, key, *find(c, key, true));
}

std::optional<std::vector<uint8_t>> opt_byte_list(const Call& c, const char* key) {
  const json* v = find(c, key, false);
  if (!v || v->is_null()) return std::nullopt;
  return bytes_of(c, key, *v);
}

json any(const Call& c, const char* key) {
  const json* v = find(c, key, false);
  // An absent key comes back as JSON null, the same as an explicit null.
  return v ? *v : json(nullptr);
}

// The name is looked up as given, and the map holds lower-case names. A missing header, or a value
// with any byte other than tab and 0x20 to 0x7E (UTF-8 included), reads as empty.
std::string header(const Call& c, const char* name) {
  auto it = c.headers.find(name);
  if (it == c.headers.end()) return {};
  for (unsigned char ch : it->second)
    if (!(ch == '\t' || (ch >= 0x20 && ch <= 0x7e))) return {};
  return it->second;
}

}  // namespace args
