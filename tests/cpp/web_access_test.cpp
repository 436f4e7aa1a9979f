// Token checks, permission bits and the pass store.
#include <gtest/gtest.h>

#include "web/access.h"
#include "web/router.h"
#include "web_harness.h"

using namespace webtest;

namespace {

// Builds server state whose view token is derived from the key and the viewer password, with an
// empty pass store.
std::shared_ptr<ServerState> state(const std::string& control, const std::string& view, const std::string& key = "") {
  auto s = std::make_shared<ServerState>();
  s->control_password = control;
  s->view_password = view;
  s->view_token = derive_view_token(key, view);
  s->passes = std::make_shared<PassStore>();
  return s;
}

// Parses from JSON text, as web_set_passes does, then swaps both the list and the passes-only flag
// under the store's lock.
void set(ServerState& s, const json& in) {
  PassesIn p = parse_passes(in.dump());
  std::lock_guard<std::mutex> lk(s.passes->mu);
  s.passes->passes = p.passes;
  s.passes->only = p.only;
}

// The lengths matter: in ResolveFollowsItsOrderOfRules the 17-byte token is honored and the
// 15-byte one grants nothing.
const std::string kTokA = "aaaaaaaaaaaaaaaa1";  // 17 bytes
const std::string kTok15 = "bbbbbbbbbbbbbbb";   // 15 bytes

TEST(WebAccess, HelpersFollowTheNameTableAndTheirByteRules) {
  EXPECT_TRUE(ct_equal("", ""));
  EXPECT_FALSE(ct_equal("abc", "abcd"));
  EXPECT_FALSE(ct_equal("abc", "abd"));
  // Bits are view=1, remote=2, crew=4, tag=8, chat=16, and names match case-sensitively. So "View"
  // adds nothing (giving 16), and the duplicate "tag" counts once: 8+4 = 12.
  EXPECT_EQ(perm_bits_of({"View", "chat"}), 16);
  EXPECT_EQ(perm_bits_of({}), 0);
  EXPECT_EQ(perm_bits_of({"tag", "tag", "crew"}), 12);
  // Names come back in bit order: 29 = 1+4+8+16. Bits above 16 in 255 are ignored.
  EXPECT_EQ(perm_names(29), (std::vector<std::string>{"view", "crew", "tag", "chat"}));
  EXPECT_EQ(perm_names(255), (std::vector<std::string>{"view", "remote", "crew", "tag", "chat"}));
  EXPECT_TRUE(perm_names(0).empty());

  // A 15-byte key or an empty password yields no token. A 48-byte key yields 65 characters
  // starting with 'v', the same each time and different per password.
  EXPECT_EQ(derive_view_token(std::string(15, 'k'), "pw"), "");
  EXPECT_EQ(derive_view_token(std::string(48, 'k'), ""), "");
  std::string t = derive_view_token(std::string(48, 'k'), "pw");
  EXPECT_EQ(t.size(), 65u);
  EXPECT_EQ(t[0], 'v');
  EXPECT_EQ(t, derive_view_token(std::string(48, 'k'), "pw"));
  EXPECT_NE(t, derive_view_token(std::string(48, 'k'), "pw2"));

  // The "Bearer " prefix is case-sensitive, and only one space is stripped. An empty rest or
  // non-ASCII bytes yield "", while a tab is kept.
  EXPECT_EQ(extract_bearer_token("Bearer abc"), "abc");
  EXPECT_EQ(extract_bearer_token("bearer abc"), "");
  EXPECT_EQ(extract_bearer_token("Bearer"), "");
  EXPECT_EQ(extract_bearer_token("Bearer "), "");
  EXPECT_EQ(extract_bearer_token("Bearer  abc"), " abc");
  EXPECT_EQ(extract_bearer_token("Bearer ab\xc3\xa9"), "");
  EXPECT_EQ(extract_bearer_token("Bearer a\tb"), "a\tb");
}

// Session tokens are 48 lowercase hex characters, and the role they were issued for is remembered.
TEST(WebAccess, SessionsAreRandomHexAndExpireAtOneDay) {
  auto s = state("op", "");
  std::string a = issue_session(*s, SessionRole::control), b = issue_session(*s, SessionRole::view);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(session_role_of(*s, a), SessionRole::control);
  EXPECT_EQ(session_role_of(*s, b), SessionRole::view);

  auto now = std::chrono::steady_clock::now();
  // One day is 86400 s: 86399 s is still valid, 86400 s has expired.
  s->sessions["young"] = {SessionRole::control, now - std::chrono::seconds(86399)};
  s->sessions["old"] = {SessionRole::control, now - std::chrono::seconds(86400)};
  EXPECT_EQ(session_role_of(*s, "young"), SessionRole::control);
  EXPECT_EQ(s->sessions.count("old"), 0u);  // swept by the lookup of another token
  EXPECT_EQ(session_role_of(*s, "old"), std::nullopt);
}

TEST(WebAccess, ResolveFollowsItsOrderOfRules) {
  std::string key(48, 'k');
  struct Case {
    const char* what;
    std::string control, view;
    json passes;  // In
    std::string token;  // "@control" / "@view" / "@viewtoken" stand for a fresh session or the view token
    int perms;
    const char* pass;
  };
  json a = pass("A", kTokA, {"view", "remote"});
  // Outcomes: an open server gives 29 (all but remote), and a viewer password with no token gives
  // 0. The view token gives 29 unless passes-only is set. A control session gives 255 even under
  // passes-only, while a view session then gives 0. A matching pass gives its own bits, even 0 on
  // an open server. Revoked passes and 15-byte tokens fall back to the server defaults. With
  // duplicate tokens the first listed pass wins.
  const Case cases[] = {
      {"open server, no token", "", "", json::object(), "", 29, ""},
      {"viewer password, no token", "", "vp", json::object(), "", 0, ""},
      {"view token, passes-only off", "", "vp", json::object(), "@viewtoken", 29, ""},
      {"view token, passes-only on", "", "vp", {{"only", true}}, "@viewtoken", 0, ""},
      {"operator session, passes-only on", "op", "", {{"only", true}}, "@control", 255, ""},
      {"view session with passes-only", "", "vp", {{"only", true}}, "@view", 0, ""},
      {"pass token", "", "vp", {{"passes", {a}}}, kTokA, 3, "A"},
      {"pass token in passes-only", "", "", {{"only", true}, {"passes", {a}}}, kTokA, 3, "A"},
      {"15-byte pass token", "", "vp", {{"passes", {pass("S", kTok15, {"view"})}}}, kTok15, 0, ""},
      {"revoked pass, open server", "", "", {{"passes", {pass("R", kTokA, {"view"}, {{"revoked", true}})}}}, kTokA, 29, ""},
      {"revoked pass, viewer password", "", "vp", {{"passes", {pass("R", kTokA, {"view"}, {{"revoked", true}})}}}, kTokA, 0, ""},
      {"pass without perms, open server", "", "", {{"passes", {pass("E", kTokA, {})}}}, kTokA, 0, "E"},
      {"two passes, same token", "", "", {{"passes", {pass("1", kTokA, {"chat"}), pass("2", kTokA, {"view"})}}}, kTokA, 16, "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = state(c.control, c.view, key);
    set(*s, c.passes);
    std::string token = c.token;
    if (token == "@control") token = issue_session(*s, SessionRole::control);
    if (token == "@view") token = issue_session(*s, SessionRole::view);
    if (token == "@viewtoken") token = s->view_token;
    TokenAccess acc = resolve_token_access(*s, token);
    EXPECT_EQ(acc.perms, c.perms);
    EXPECT_EQ(acc.pass ? acc.pass->id : "", c.pass);
  }
  // True when any requested bit is held: 29 & 7 = 5, so the check passes, while 29 & 2 = 0, so it
  // fails.
  auto open = state("", "");
  EXPECT_TRUE(token_has_perm(*open, "", 7));
  EXPECT_FALSE(token_has_perm(*open, "", 2));
}

TEST(WebPasses, ReaderTakesDefaultsAndRefusesBadMembers) {
  // The unknown member "extra" is ignored, and absent optional fields take empty, zero or false
  // defaults.
  PassesIn in = parse_passes(R"({"passes":[{"id":"p","name":"N","token":"t","extra":1}]})");
  ASSERT_EQ(in.passes.size(), 1u);
  EXPECT_FALSE(in.only);
  EXPECT_EQ(in.passes[0].code, "");
  EXPECT_EQ(in.passes[0].code_exp, 0u);
  EXPECT_FALSE(in.passes[0].revoked);

  // Each must throw: a missing or null token, a fractional or negative code_exp, null passes,
  // duplicate keys, a non-object root and truncated text.
  const char* bad[] = {
      R"({"passes":[{"id":"p","name":"N"}]})",                             // no token
      R"({"passes":[{"id":"p","name":"N","token":"t","code_exp":1.5}]})",  // not whole
      R"({"passes":[{"id":"p","name":"N","token":"t","code_exp":-1}]})",   // negative
      R"({"passes":[{"id":"p","name":"N","token":null}]})",
      R"({"passes":null})",
      R"({"only":true,"only":false})",
      R"({"passes":[{"id":"p","id":"q","name":"N","token":"t"}]})",
      R"([1])",
      R"({"passes":[)",
  };
  for (const char* t : bad) {
    SCOPED_TRACE(t);
    EXPECT_THROW(parse_passes(t), std::runtime_error);
  }
}

TEST(WebPasses, SetPassesReplacesAllAndPrunesMarks) {
  Web web;
  auto setp = [&web](const json& in) { web_set_passes(web, call("web_set_passes", {{"json", in.dump()}})); };
  setp({{"only", true}, {"passes", {pass("A", kTokA, {"view"}, {{"code", "123456"}})}}});
  {
    std::lock_guard<std::mutex> lk(web.passes->mu);
    // Marks have the form "passid:code".
    web.passes->used_codes = {"A:123456", "B:000000"};
  }
  // the same code still listed keeps its mark; a removed pass loses it
  setp({{"only", true}, {"passes", {pass("A", kTokA, {"view"}, {{"code", "123456"}})}}});
  // A mark survives only while the same pass still lists the same code, so B's mark is dropped.
  EXPECT_EQ(web.passes->used_codes, (std::set<std::string>{"A:123456"}));
  setp({{"passes", {pass("A", kTokA, {"view"}, {{"code", "654321"}})}}});
  // Changing A's code drops its mark, and omitting "only" resets it to false.
  EXPECT_TRUE(web.passes->used_codes.empty());
  EXPECT_FALSE(web.passes->only);

  // a malformed list leaves everything in force and answers the reader's text
  try {
    // The parser's message is passed through, and the previous list stays in force.
    setp({{"passes", {{{"id", "x"}}}}});
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("missing field `name`"), std::string::npos) << e.what();
  }
  ASSERT_EQ(web.passes->passes.size(), 1u);
  EXPECT_EQ(web.passes->passes[0].code, "654321");

  // An empty object clears all passes.
  setp(json::object());
  EXPECT_TRUE(web.passes->passes.empty());
  EXPECT_FALSE(web.passes->only);
}

TEST(WebRouter, DecodingAndTheTokenQuery) {
  // In paths "+" stays literal and malformed escapes are kept as written. A decode that is not
  // UTF-8 yields nullopt.
  EXPECT_EQ(percent_decode("a%2Fb%20c+d"), "a/b c+d");
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%ff"), std::nullopt);
  // In the query "+" becomes a space, and escapes are decoded.
  EXPECT_EQ(read_token_query("a=1&token=x+y%21").token, "x y!");
  EXPECT_EQ(read_token_query("").token, "");
  TokenQuery dup = read_token_query("token=a&token=b");
  ASSERT_TRUE(dup.error);
  EXPECT_EQ(dup.error->status, 400);
  EXPECT_EQ(dup.error->body, "Failed to deserialize query string: duplicate field `token`");
  // The parameter is decoded after matching, so %2F does not split the path into another segment.
  RouteMatch m = match_route("GET", "/api/ndi/cam%2F1%20x+y");
  EXPECT_EQ(m.kind, RouteMatch::found);
  EXPECT_EQ(m.id, RouteId::ndi);
  EXPECT_EQ(m.param, "cam/1 x+y");
  EXPECT_EQ(match_route("GET", "/api/blob/Chat").param, "Chat");
}

}  // namespace
