/*
 * Decides what a request's bearer token permits. A token is matched against the fixed view token,
 * then against issued sessions that expire after a day, then against unrevoked passes with named
 * permissions. When nothing matches, the fallback depends on pass-only mode and on whether a view
 * password is set. POSTs are admitted at most three per one-second window. `read_phone_post`
 * chains body parsing, a shape check, token resolution and the permission test.
 */
#include "web/access.h"

#include <openssl/sha.h>

#include "base/random.h"
#include "web/readers.h"
#include "web/server.h"

namespace {

// Fixed label of the view-token digest; changing it signs out every phone holding a view token.
constexpr char kViewTokenLabel[] = "zq-view-v1";
// The label's length is fixed, so the digest input layout stays stable.
static_assert(sizeof(kViewTokenLabel) - 1 == 10);

}  // namespace

// Equal-length inputs are always scanned in full, and the volatile accumulator keeps the loop from
// ending at the first difference.
bool ct_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < a.size(); ++i) acc = acc | (uint8_t(a[i]) ^ uint8_t(b[i]));
  return acc == 0;
}

// Unknown names add nothing, and repeated names change nothing.
uint8_t perm_bits_of(const std::vector<std::string>& names) {
  uint8_t bits = 0;
  for (const auto& n : names)
    for (const auto& p : kPermNames)
      if (n == p.name) bits |= p.bit;
  return bits;
}

std::vector<std::string> perm_names(uint8_t bits) {
  std::vector<std::string> out;
  for (const auto& p : kPermNames)
    if (bits & p.bit) out.emplace_back(p.name);
  return out;
}

// Needs a key of at least 16 bytes and a non-empty password, or returns an empty token. The label,
// key and password are joined by newlines, hashed with SHA-256, and the digest's hex is prefixed
// with "v".
std::string derive_view_token(const std::string& view_key, const std::string& view_password) {
  if (view_key.size() < 16 || view_password.empty()) return "";
  std::string input = std::string(kViewTokenLabel) + "\n" + view_key + "\n" + view_password;
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), md);
  return "v" + hex_text(md, sizeof md);
}

std::string issue_session(ServerState& s, SessionRole role) {
  std::string token = random_hex(24);
  // An empty token means no randomness was obtained; nothing is stored.
  if (token.empty()) return token;
  std::lock_guard<std::mutex> lk(s.sessions_mu);
  s.sessions[token] = SessionEntry{role, std::chrono::steady_clock::now()};
  return token;
}

std::optional<SessionRole> session_role_of(ServerState& s, const std::string& token) {
  // The view token is checked before the expiry sweep and never expires.
  if (!s.view_token.empty() && ct_equal(token, s.view_token)) return SessionRole::view;
  std::lock_guard<std::mutex> lk(s.sessions_mu);
  auto now = std::chrono::steady_clock::now();
  for (auto it = s.sessions.begin(); it != s.sessions.end();) {
    auto age = std::chrono::duration_cast<std::chrono::seconds>(now - it->second.issued).count();
    // Each lookup also removes every session aged a day (86400 s) or more.
    if (age >= 86400)
      it = s.sessions.erase(it);
    else
      ++it;
  }
  auto it = s.sessions.find(token);
  if (it == s.sessions.end()) return std::nullopt;
  return it->second.role;
}

// Precedence: a control session gets CONTROL_PERMS, then a matching pass gets its permissions.
// Next, pass-only mode denies everything, a view session gets OPEN_PERMS, and a set view password
// denies. Otherwise the result is OPEN_PERMS. Tokens shorter than 16 bytes never match a pass.
TokenAccess resolve_token_access(ServerState& s, const std::string& token) {
  auto role = session_role_of(s, token);
  std::lock_guard<std::mutex> lk(s.passes->mu);
  if (role == SessionRole::control) return {CONTROL_PERMS, std::nullopt};
  if (token.size() >= 16) {
    for (const auto& p : s.passes->passes) {
      if (p.revoked || p.token.size() < 16) continue;
      if (ct_equal(p.token, token)) return {perm_bits_of(p.perms), PassRef{p.id, p.name}};
    }
  }
  if (s.passes->only) return {0, std::nullopt};
  if (role == SessionRole::view) return {OPEN_PERMS, std::nullopt};
  if (!s.view_password.empty()) return {0, std::nullopt};
  return {OPEN_PERMS, std::nullopt};
}

bool token_has_perm(ServerState& s, const std::string& token, uint8_t mask) {
  return (resolve_token_access(s, token).perms & mask) != 0;
}

// Any byte other than tab or printable ASCII rejects the whole value. The scheme must be exactly
// "Bearer ", and the rest is returned unchanged.
std::string extract_bearer_token(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return "";
  if (v.size() < 7 || v.substr(0, 7) != "Bearer ") return "";
  return std::string(v.substr(7));
}

// Uses a fixed window. Posts at 0, 0.2 and 0.4 s are admitted, one at 0.6 s is refused, and one at
// 1.1 s opens a new window. A negative elapsed time counts as zero.
bool admit_post(ServerState& s) {
  std::lock_guard<std::mutex> lk(s.post_mu);
  auto now = std::chrono::steady_clock::now();
  auto elapsed = now - s.post.start;
  if (elapsed < std::chrono::steady_clock::duration::zero()) elapsed = {};
  if (elapsed > std::chrono::seconds(1)) {
    s.post.start = now;
    s.post.count = 0;
  } else if (s.post.count >= 3) {
    return false;
  }
  ++s.post.count;
  return true;
}

// The body and its shape are checked before the token, so a malformed body is refused even without
// a login. nullopt means proceed, with `caller` filled in.
std::optional<Reply> read_phone_post(const Request& req, ServerState& st,
                                     const std::function<std::optional<Reply>(const json&)>& read_shape,
                                     const std::function<bool(const PhoneCaller&)>& allowed,
                                     PhoneCaller& caller) {
  JsonBody jb = read_json_body(req.content_type, req.body);
  if (jb.refusal) return jb.refusal;
  if (auto bad = read_shape(jb.value)) return bad;
  caller.token = extract_bearer_token(req.authorization);
  caller.access = resolve_token_access(st, caller.token);
  if (!allowed(caller)) return text_reply(401, "login required");
  return std::nullopt;
}
