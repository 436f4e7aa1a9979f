// POST /api/timeline: a crew phone's cue edit, checked for access and size only and relayed to
// the control window, which decides whether it applies. Also the per-viewer cut of the
// published timeline blob.
#include <utility>  // before Boost 1.74's awaitable.hpp, which needs std::exchange

#include <algorithm>

#include "base/namekey.h"
#include "web/chat.h"
#include "web/readers.h"
#include "web/server.h"

namespace {

// Limits applied by handle_timeline: the byte length of item, and the byte length of the tag as
// dump_safe serializes it.
constexpr size_t kMaxItemBytes = 64;
constexpr size_t kMaxTagBytes = 4000;

// Next code point of valid UTF-8 at s[i] (the JSON reader has checked the text); advances i.
uint32_t next_cp(const std::string& s, size_t& i) {
  unsigned char c = uint8_t(s[i]);
  // The lead byte sets the sequence length. A sequence cut short by the end of the text shrinks to
  // the bytes left, so i never passes s.size().
  size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = s.size() - i;
  // Keeps the lead byte's payload bits, then shifts in six bits per continuation byte. For
  // example, bytes C3 A9 give (0x03<<6)|0x29 = 0xE9.
  uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

bool is_space_cp(uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The four fields of the request body, read the way the body reader reads a struct.
struct TimelineReq {
  std::string name, op, item;
  json tag;
};

// Takes either a four-element array in field order or an object, whose extra keys are ignored.
// Returns a shape-error reply, or nullopt once out is filled. The first three fields must be
// strings; tag may be any JSON value, and its type is judged later by the handler.
std::optional<Reply> read_req(const json& v, TimelineReq& out) {
  static const char* const kFields[] = {"name", "op", "item", "tag"};
  const json* got[4] = {nullptr, nullptr, nullptr, nullptr};
  if (v.is_array()) {
    if (v.size() != 4)
      return shape_error("invalid length " + std::to_string(v.size()) + ", expected struct TimelineReq with 4 elements");
    for (size_t i = 0; i < 4; ++i) got[i] = &v[i];
  } else if (v.is_object()) {
    for (size_t i = 0; i < 4; ++i)
      if (auto it = v.find(kFields[i]); it != v.end()) got[i] = &*it;
  } else {
    return shape_error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct TimelineReq");
  }
  for (size_t i = 0; i < 3; ++i) {
    if (!got[i]) return shape_error(std::string("missing field `") + kFields[i] + "`");
    if (!got[i]->is_string())
      return shape_error(std::string("invalid type: ") + json_kind_name(*got[i]) + ", expected a string");
  }
  if (!got[3]) return shape_error("missing field `tag`");
  out.name = got[0]->get<std::string>();
  out.op = got[1]->get<std::string>();
  out.item = got[2]->get<std::string>();
  out.tag = *got[3];
  return std::nullopt;
}

}  // namespace

std::string clean_sender_name(const std::string& typed) {
  const std::string raw = drop_bidi_controls(typed);
  std::vector<std::pair<size_t, size_t>> kept;  // byte span of each kept character
  std::vector<bool> space;
  size_t i = 0;
  // Keeps at most 40 characters. C0 and C1 control characters are skipped and do not count toward
  // that limit.
  while (i < raw.size() && kept.size() < 40) {
    size_t at = i;
    uint32_t cp = next_cp(raw, i);
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) continue;
    kept.emplace_back(at, i - at);
    space.push_back(is_space_cp(cp));
  }
  // Only leading and trailing whitespace is trimmed, and inner spaces stay. A name that is empty
  // or all spaces comes out empty.
  size_t b = 0, e = kept.size();
  while (b < e && space[b]) ++b;
  while (e > b && space[e - 1]) --e;
  std::string out;
  for (size_t k = b; k < e; ++k) out.append(raw, kept[k].first, kept[k].second);
  return out;
}

std::string filter_timeline_for_viewer(const std::string& text, bool operator_viewer,
                                       const std::vector<std::string>* pass_depts) {
  // Operators get the text unchanged. Anyone else gets a copy in which each sheet's array loses
  // every internal tag whose dept is not among the pass's departments. With no department list,
  // every internal tag goes. Unparsable or non-object text becomes "null".
  if (operator_viewer) return text;
  json blob = parse_json_published(text);
  if (blob.is_discarded() || !blob.is_object()) return "null";
  auto sheets = blob.find("sheets");
  if (sheets != blob.end() && sheets->is_object()) {
    for (auto& [id, tags] : sheets->items()) {
      if (!tags.is_array()) continue;
      json kept = json::array();
      for (auto& t : tags) {
        // A tag counts as internal only when it is an object with "internal" equal to true. An
        // internal tag without a string dept is matched as the empty string.
        bool internal = t.is_object() && t.value("internal", false) == true;
        if (internal) {
          auto d = t.find("dept");
          std::string dept = d != t.end() && d->is_string() ? d->get<std::string>() : "";
          if (!pass_depts || std::find(pass_depts->begin(), pass_depts->end(), dept) == pass_depts->end()) continue;
        }
        kept.push_back(t);
      }
      tags = std::move(kept);
    }
  }
  // A failed dump gives the same "null" as an unreadable blob.
  try {
    return dump_safe(blob);
  } catch (...) {
    return "null";
  }
}

std::string filter_activity_for_viewer(const std::string& text, bool operator_viewer,
                                       const std::vector<std::string>* pass_depts) {
  if (operator_viewer) return text;
  json list = parse_json_published(text);
  if (list.is_discarded() || !list.is_array()) return "[]";
  // An internal entry is kept only when it has a depts array and every element is a string the
  // pass holds. An empty depts array therefore counts as held.
  auto holds = [pass_depts](const json& e) {
    auto d = e.find("depts");
    if (!pass_depts || d == e.end() || !d->is_array()) return false;
    for (const auto& dept : *d)
      if (!dept.is_string() || std::find(pass_depts->begin(), pass_depts->end(), dept.get<std::string>()) == pass_depts->end())
        return false;
    return true;
  };
  json kept = json::array();
  for (auto& e : list) {
    bool internal = e.is_object() && e.value("internal", false) == true;
    if (!internal || holds(e)) kept.push_back(std::move(e));
  }
  try {
    return dump_safe(kept);
  } catch (...) {
    return "[]";
  }
}

namespace webroutes {

boost::asio::awaitable<Reply> handle_timeline(const Request& req, std::shared_ptr<ServerState> st) {
  TimelineReq r;
  PhoneCaller caller;
  // read_phone_post parses the body through read_req and refuses callers whose access lacks
  // PERM_TAG. Any reply it returns ends the request.
  if (auto refused = read_phone_post(
          req, *st, [&](const json& v) { return read_req(v, r); },
          [](const PhoneCaller& c) { return (c.access.perms & PERM_TAG) != 0; }, caller))
    co_return *refused;
  const TokenAccess& access = caller.access;

  bool ok_op = r.op == "save" || r.op == "delete";
  // Only save and delete are accepted, and the tag must be an object whose serialized form stays
  // within kMaxTagBytes.
  if (!ok_op || r.item.size() > kMaxItemBytes || !r.tag.is_object() || dump_safe(r.tag).size() > kMaxTagBytes)
    co_return text_reply(400, "bad tag");

  // Rate admission comes after the shape checks, so a malformed request never reaches admit_post.
  if (!admit_post(*st)) co_return text_reply(429, "slow down");

  // a typed name that reads as a pass holder's or the desk's is marked as the chat marks it
  std::string who = access.pass ? access.pass->name : guest_sender_name(*st, clean_sender_name(r.name));
  // A name that cleans down to nothing is shown as "Crew".
  if (who.empty()) who = "Crew";
  bool control = session_role_of(*st, caller.token) == SessionRole::control;
  json msg = {{"type", "timeline"}, {"op", r.op},  {"item", r.item}, {"tag", std::move(r.tag)},
              {"who", who},         {"role", control ? "control" : "view"},
              {"pass", access.pass ? access.pass->id : std::string()}, {"from", "web"}};
  // An empty string back means the main side took the message. Any other text is returned as a 500
  // body.
  std::string failure = co_await emit_sync_to_main(*st, std::move(msg));
  co_return failure.empty() ? empty_reply(204) : text_reply(500, failure);
}

}  // namespace webroutes
