/*
 * Reads JSON at two strictnesses and turns failures into the server's replies. parse_json_strict
 * keeps one set of member names per open object and throws DuplicateKey on a repeat.
 * parse_json_published first rewrites text so that one bad character costs only itself.
 * read_json_body checks the content type before the strict parse and maps its failures to 415, 422
 * or 400. parse_passes uses the same strict parser, then checks each member's type through small
 * readers that throw with the place of the fault, such as "passes[2].perms[0]".
 */
#include "web/readers.h"

#include <cctype>
#include <set>

#include "base/text.h"

json parse_json_strict(const std::string& text) {
  // One set for each object still open, the back being the innermost, so {"a":{"a":1}} passes
  // while {"a":1,"a":2} throws.
  std::vector<std::set<std::string>> keys;
  json::parser_callback_t cb = [&keys](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::key:
        // Keys are compared as the parser decoded them, so an escaped spelling of a name counts as
        // the same member.
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey("duplicate field `" + parsed.get<std::string>() + "`");
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      default: break;
    }
    // Returning true keeps every value: the callback only watches the keys.
    return true;
  };
  return parse_json_bounded(text, true, cb);
}

namespace {

// The code unit of the escape "\uXXXX" at s[i], or -1 when there is none.
long escaped_unit(std::string_view s, size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (size_t k = 2; k < 6; ++k) {
    int d = hex_value(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

}  // namespace

json parse_json_published(std::string_view text) {
  std::string owned;
  // Invalid UTF-8 is replaced first, and `text` then views the owned copy, which lives to the end
  // of the function.
  if (!valid_utf8(text)) {
    owned = utf8_lossy(text);
    text = owned;
  }
  // Outside strings a backslash is no JSON at all, so every escape seen here is inside one.
  std::string fixed;
  // `copied` is how much of `text` has already gone into `fixed`. It stays 0 when nothing needs
  // replacing, and then no copy is made at all.
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const long u = escaped_unit(text, i);
    if (u < 0) {
      ++i;  // any other escape, "\\" included, is two characters
      continue;
    }
    const bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (high) {
      const long next = escaped_unit(text, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) {
      fixed.append(text, copied, i - copied);
      fixed += "\\ufffd";
      copied = i + 6;
    }
    i += 5;
  }
  // The rest after the last replacement is appended, and the repaired copy is what gets parsed.
  if (copied > 0) {
    fixed.append(text, copied);
    text = fixed;
  }
  return parse_json_bounded(text, false);
}

namespace {

// Only the media type before ';' counts, trimmed and lowered. "Application/JSON ; charset=utf-8"
// and "application/ld+json" pass. "application/+json" fails because the subtype must be longer
// than "+json", and "text/json" fails on the type.
bool is_json_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string t(ct.substr(0, semi));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = 0;
  while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
  t = t.substr(b);
  for (auto& c : t) c = char(std::tolower(uint8_t(c)));
  auto slash = t.find('/');
  if (slash == std::string::npos || t.substr(0, slash) != "application") return false;
  std::string sub = t.substr(slash + 1);
  return sub == "json" || (sub.size() > 5 && sub.compare(sub.size() - 5, 5, "+json") == 0);
}

// Drops everything up to and including the first "] " when the message starts with '['; a message
// without that prefix stays whole.
std::string reader_text(const std::exception& e) {
  std::string w = e.what();
  // nlohmann prefixes its messages with "[json.exception.x.nnn] "
  if (!w.empty() && w[0] == '[') {
    auto close = w.find("] ");
    if (close != std::string::npos) w = w.substr(close + 2);
  }
  return w;
}

// The words the type errors use for the value found. Strings are shown through dump_safe, and
// unsigned numbers fall to the default case and read as integers too.
std::string shown(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + dump_safe(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    default: return "integer `" + v.dump() + "`";
  }
}

[[noreturn]] void bad(const json& v, const char* want, const std::string& where) {
  throw std::runtime_error("invalid type: " + shown(v) + ", expected " + want + " at " + where);
}

// A missing optional member reads as empty text, but a present member of another type is an error
// even when optional.
std::string want_text(const json& o, const char* k, bool required, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) {
    if (required) throw std::runtime_error(std::string("missing field `") + k + "` at " + where);
    return "";
  }
  if (!it->is_string()) bad(*it, "a string", where + "." + k);
  return it->get<std::string>();
}

// A missing list is empty. Each element must be a string, and the error names the element's index.
std::vector<std::string> want_texts(const json& o, const char* k, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) return {};
  if (!it->is_array()) bad(*it, "a sequence", where + "." + k);
  std::vector<std::string> out;
  for (size_t i = 0; i < it->size(); ++i) {
    const json& e = (*it)[i];
    if (!e.is_string()) bad(e, "a string", where + "." + k + "[" + std::to_string(i) + "]");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A missing flag reads as false; a present non-boolean is an error.
bool want_bool(const json& o, const char* k, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) return false;
  if (!it->is_boolean()) bad(*it, "a boolean", where + "." + k);
  return it->get<bool>();
}

}  // namespace

JsonBody read_json_body(std::string_view content_type, const std::string& body) {
  JsonBody out;
  if (!is_json_type(content_type)) {
    out.refusal = text_reply(415, "Expected request with `Content-Type: application/json`");
    return out;
  }
  try {
    out.value = parse_json_strict(body);
  } catch (const DuplicateKey& e) {
    out.refusal = shape_error(e.what());
  } catch (const std::exception& e) {
    out.refusal = text_reply(400, "Failed to parse the request body as JSON: " + reader_text(e));
  }
  return out;
}

Reply shape_error(const std::string& reason) {
  return text_reply(422, "Failed to deserialize the JSON body into the target type: " + reason);
}


PassesIn parse_passes(const std::string& text) {
  json j;
  try {
    j = parse_json_strict(text);
  } catch (const DuplicateKey&) {
    throw;
  } catch (const json::exception& e) {
    throw std::runtime_error(reader_text(e));
  }
  if (!j.is_object()) bad(j, "struct In", "top level");
  PassesIn in;
  in.only = want_bool(j, "only", "In");
  auto it = j.find("passes");
  if (it != j.end()) {
    if (!it->is_array()) bad(*it, "a sequence", "In.passes");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& p = (*it)[i];
      std::string where = "passes[" + std::to_string(i) + "]";
      if (!p.is_object()) bad(p, "struct Pass", where);
      Pass out;
      out.id = want_text(p, "id", true, where);
      out.name = want_text(p, "name", true, where);
      out.token = want_text(p, "token", true, where);
      out.code = want_text(p, "code", false, where);
      if (auto e = p.find("code_exp"); e != p.end()) {
        // Only a non-negative integer passes: "5" is kept unsigned by nlohmann, while "-1" and
        // "5.0" are refused. When the member is absent, code_exp keeps Pass's default.
        if (!e->is_number_unsigned()) bad(*e, "u64", where + ".code_exp");
        out.code_exp = e->get<uint64_t>();
      }
      out.perms = want_texts(p, "perms", where);
      out.revoked = want_bool(p, "revoked", where);
      out.screens = want_texts(p, "screens", where);
      out.depts = want_texts(p, "depts", where);
      in.passes.push_back(std::move(out));
    }
  }
  return in;
}
