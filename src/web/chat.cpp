#include "web/chat.h"

#include "base/namekey.h"
#include "base/text.h"
#include "web/readers.h"

namespace {

// Decodes one code point at `i` (the body is valid UTF-8: the JSON reader checks it) and
// answers its length in bytes.
size_t next_code_point(std::string_view s, size_t i, uint32_t& cp) {
  auto b = uint8_t(s[i]);
  size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + n > s.size()) n = s.size() - i;
  cp = n == 1 ? b : b & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (uint8_t(s[i + k]) & 0x3F);
  return n;
}

bool is_control(uint32_t cp) { return (cp <= 0x1F && cp != 0x0A) || (cp >= 0x7F && cp <= 0x9F); }

struct ChatReq {
  std::string name, text;
};

// An object {"name", "text"} or the pair [name, text]; the 422 reply when it is neither.
std::optional<Reply> read_chat_req(const json& v, ChatReq& out) {
  auto want = [](const json& x, std::string& into) -> std::optional<Reply> {
    if (!x.is_string()) return shape_error(std::string("invalid type: ") + json_kind_name(x) + ", expected a string");
    into = x.get<std::string>();
    return std::nullopt;
  };
  if (v.is_object()) {
    for (const char* k : {"name", "text"})
      if (!v.contains(k)) return shape_error(std::string("missing field `") + k + "`");
    if (auto r = want(v["name"], out.name)) return r;
    return want(v["text"], out.text);
  }
  if (v.is_array()) {
    if (v.size() != 2)
      return shape_error("invalid length " + std::to_string(v.size()) + ", expected struct ChatReq with 2 elements");
    if (auto r = want(v[0], out.name)) return r;
    return want(v[1], out.text);
  }
  return shape_error(std::string("invalid type: ") + json_kind_name(v) + ", expected struct ChatReq");
}

}  // namespace

std::string clean_text(std::string_view text, size_t max) {
  std::string out;
  size_t kept = 0;
  for (size_t i = 0; i < text.size() && kept < max;) {
    uint32_t cp = 0;
    size_t n = next_code_point(text, i, cp);
    if (!is_control(cp)) {
      out.append(text.substr(i, n));
      ++kept;
    }
    i += n;
  }
  return out;
}

namespace {

const std::string kDeskMark = "\xF0\x9F\x8E\x9B";  // U+1F39B, shown before the desk's messages

}  // namespace

std::string guest_chat_name(const std::string& cleaned, const std::vector<std::string>& pass_names) {
  std::string name = drop_bidi_controls(cleaned);
  // the mark is looked for once what shows nothing is gone: a zero-width space before it hides it
  // from a plain comparison, never from the eye
  for (;;) {
    name.erase(0, name_lead_blank(name));
    if (name.rfind(kDeskMark, 0) != 0) break;
    name.erase(0, kDeskMark.size());
  }
  name = trim_white_space(name);
  // compared as people read them: a zero-width space, a look-alike letter, a capital I for an l
  // or a full-width form does not make another name
  static const NameKeys kDesk = name_keys("Control desk");
  const NameKeys key = name_keys(name);
  bool taken = key.alike(kDesk);
  for (const auto& p : pass_names) taken = taken || key.alike(name_keys(p));
  if (!taken) return name;
  return trim_white_space(clean_text(name, 32)) + " (guest)";
}

std::string guest_sender_name(ServerState& st, const std::string& cleaned) {
  std::vector<std::string> names;
  {
    std::lock_guard<std::mutex> lk(st.passes->mu);
    for (const auto& p : st.passes->passes) names.push_back(p.name);  // a revoked pass keeps its name too
  }
  return guest_chat_name(cleaned, names);
}

boost::asio::awaitable<Reply> chat_route(const Request& req, std::shared_ptr<ServerState> st) {
  ChatReq in;
  PhoneCaller caller;
  if (auto refused = read_phone_post(
          req, *st, [&](const json& v) { return read_chat_req(v, in); },
          [](const PhoneCaller& c) { return (c.access.perms & PERM_CHAT) != 0; }, caller))
    co_return *refused;

  // The cap comes before the trim, so leading blanks use up part of the 500.
  std::string text = trim_white_space(clean_text(in.text, 500));
  const TokenAccess& access = caller.access;
  if (text.empty()) co_return text_reply(400, "empty message");
  if (!admit_post(*st)) co_return text_reply(429, "slow down");
  std::string who = access.pass ? access.pass->name
                                : guest_sender_name(*st, trim_white_space(clean_text(drop_bidi_controls(in.name), 40)));
  bool control = session_role_of(*st, caller.token) == SessionRole::control;
  if (who.empty()) who = "Guest";

  json msg = {{"type", "chat"},
              {"from", "web"},
              {"who", who},
              {"text", text},
              {"role", control ? "control" : "view"},
              {"pass", access.pass ? json(access.pass->id) : json(nullptr)}};
  std::string failure = co_await webroutes::emit_sync_to_main(*st, std::move(msg));
  co_return failure.empty() ? empty_reply(204) : text_reply(500, failure);
}
