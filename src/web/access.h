#pragma once
// Who a presented token belongs to and what it may do; the prelude of the phones' POST routes.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/random.h"
#include "web/server_state.h"

constexpr uint8_t PERM_VIEW = 1, PERM_REMOTE = 2, PERM_CREW = 4, PERM_TAG = 8, PERM_CHAT = 16;

// Each permission's name as passes and answers carry it.
struct PermName {
  const char* name;
  uint8_t bit;
};
inline constexpr PermName kPermNames[] = {
    {"view", PERM_VIEW}, {"remote", PERM_REMOTE}, {"crew", PERM_CREW}, {"tag", PERM_TAG}, {"chat", PERM_CHAT},
};
constexpr uint8_t CONTROL_PERMS = 255;
constexpr uint8_t OPEN_PERMS = 29;

struct PassRef {
  std::string id;
  std::string name;
};

struct TokenAccess {
  uint8_t perms = 0;
  std::optional<PassRef> pass;
};

bool ct_equal(std::string_view a, std::string_view b);
uint8_t perm_bits_of(const std::vector<std::string>& names);
std::vector<std::string> perm_names(uint8_t bits);
std::string derive_view_token(const std::string& view_key, const std::string& view_password);
// Empty when the system random source fails: no session is issued then.
std::string issue_session(ServerState& s, SessionRole role);
std::optional<SessionRole> session_role_of(ServerState& s, const std::string& token);
TokenAccess resolve_token_access(ServerState& s, const std::string& token);
bool token_has_perm(ServerState& s, const std::string& token, uint8_t mask);
// `authorization` is the first Authorization header value, or empty.
std::string extract_bearer_token(std::string_view authorization);
// At most 3 posts per 1 s window for the whole run.
bool admit_post(ServerState& s);

struct Request;

// Who sent a phone's POST: the bearer token it presented and what that token may do.
struct PhoneCaller {
  std::string token;
  TokenAccess access;
};
// What every phone POST route does first, in this order: the JSON body (refused as
// read_json_body refuses it), the route's own reader of the body's shape (its refusal), the
// bearer token, and the route's permission (401 "login required" when `allowed` says no).
// Answers the refusal, or nothing with `caller` filled in.
std::optional<Reply> read_phone_post(const Request& req, ServerState& st,
                                     const std::function<std::optional<Reply>(const json&)>& read_shape,
                                     const std::function<bool(const PhoneCaller&)>& allowed,
                                     PhoneCaller& caller);
