// Login with passwords and one-time codes, its limiter, and /api/info.
#include <gtest/gtest.h>

#include <future>

#include "base/time.h"
#include "web/access.h"
#include "web_harness.h"

using namespace webtest;

namespace {

// Pass tokens of 21 characters each; the 15-character token given to pass S below is one whose
// code is refused.
const std::string kTokA = "tokA-0123456789abcdef";
const std::string kTokB = "tokB-0123456789abcdef";

// Builds the body {"password": pw} and posts it as JSON to /api/login, so status, body and headers
// all come back in the Resp.
Resp login(Server& s, const std::string& pw) { return s.post_json("/api/login", json{{"password", pw}}.dump()); }

// Runs the logins at once and answers their statuses in order.
std::vector<long> parallel(Server& s, const std::vector<std::string>& pws) {
  // One future per password; the caller blocks on them all before it returns, so capturing the
  // server by reference stays valid.
  std::vector<std::future<long>> fs;
  // std::launch::async puts every login on its own thread so they overlap at the server. pw is
  // copied into the lambda because the loop variable is gone by the time the thread runs.
  for (auto& pw : pws) fs.push_back(std::async(std::launch::async, [&s, pw] { return login(s, pw).status; }));
  std::vector<long> out;
  // Results are gathered in launch order, so out[i] belongs to pws[i] whatever order the server
  // answered in.
  for (auto& f : fs) out.push_back(f.get());
  return out;
}

TEST(WebLogin, PasswordsGiveTheirRoles) {
  Server s;
  s.start("op", "vp", "short-key");  // key under 16 bytes: viewers get sessions
  Resp r = login(s, "op");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  json j = json::parse(r.body);
  EXPECT_EQ(j["role"], "control");
  EXPECT_EQ(j["token"].get<std::string>().size(), 48u);
  // find returns 1 only when the key sits right after the opening brace, which pins the order of
  // keys in the serialized body.
  EXPECT_EQ(r.body.find("\"token\""), 1u);  // token first, then role

  j = json::parse(login(s, "vp").body);
  EXPECT_EQ(j["role"], "view");
  EXPECT_EQ(j["token"].get<std::string>().size(), 48u);

  // A trailing space makes the password wrong. Passwords are compared as given, unlike one-time
  // codes, whose surrounding spaces are trimmed in OneTimeCodesSignInOnceAndTellTheDesk.
  Resp wrong = login(s, "op ");
  EXPECT_EQ(wrong.status, 401);
  // With no passes configured the refusal is the short text; under passes-only it also mentions
  // codes.
  EXPECT_EQ(wrong.body, "Wrong password");
  EXPECT_EQ(wrong.header("content-type"), "text/plain; charset=utf-8");
}

TEST(WebLogin, SamePasswordForBothIsTheOperatorAndViewTokenIsAnsweredWhenConfigured) {
  Server s;
  s.start("same", "same", std::string(20, 'k'));
  // With equal passwords the operator role wins, so the control password must be checked before
  // the view one.
  EXPECT_EQ(json::parse(login(s, "same").body)["role"], "control");
  Server t;
  t.start("op", "vp", std::string(20, 'k'));
  json j = json::parse(login(t, "vp").body);
  EXPECT_EQ(j["role"], "view");
  // With a key of 20 bytes the viewer is answered the token derived from key and view password, so
  // a caller can compute it without logging in.
  EXPECT_EQ(j["token"], derive_view_token(std::string(20, 'k'), "vp"));
}

TEST(WebLogin, PassesOnlyRefusesTheViewerAndNoPasswordsRefuseEverything) {
  Server s;
  // Passes-only mode refuses the view password even though start was given one, while the control
  // password still works.
  s.set_passes({{"only", true}});
  s.start("op", "vp");
  Resp r = login(s, "vp");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, "Wrong password or code (it may have been used or run out: ask for a new one)");
  EXPECT_EQ(json::parse(login(s, "op").body)["role"], "control");

  Server n;
  // With both passwords empty, neither the empty string nor any other guess signs in.
  n.start("", "");
  EXPECT_EQ(parallel(n, {"", "x"}), (std::vector<long>{401, 401}));
}

TEST(WebLogin, UnreadableBodiesAreRefusedByTheReaderAndNotCounted) {
  Server s;
  s.start("op");
  struct Case {
    std::vector<std::string> headers;
    std::string body;
    long status;
    const char* starts;
  };
  // Each case is the extra headers, the body, the expected status and the text the body must start
  // with.
  const Case cases[] = {
      {{"Content-Type: text/plain"}, R"({"password":"op"})", 415, "Expected request with `Content-Type: application/json`"},
      {{}, R"({"password":"op"})", 415, "Expected"},
      {{"Content-Type: application/json"}, "{", 400, "Failed to parse the request body as JSON: "},
      {{"Content-Type: application/json"}, R"({"pw":"x"})", 422, "Failed to deserialize the JSON body into the target type: missing field `password`"},
      {{"Content-Type: application/json"}, R"({"password":1})", 422, "Failed to deserialize the JSON body into the target type: "},
      {{"Content-Type: application/json"}, R"({"password":"a","password":"b"})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `password`"},
      {{"Content-Type: application/json; charset=utf-8"}, R"({"password":"no"})", 401, "Wrong password"},
  };
  // The table runs twice, giving 14 requests. Only the two "no" logins reach the limiter; if
  // reader refusals counted too, the second round would see 429 instead of the listed statuses.
  for (int round = 0; round < 2; ++round)
    for (const auto& c : cases) {
      SCOPED_TRACE(c.body);
      Resp r = request("POST", s.base + "/api/login", c.body, c.headers);
      EXPECT_EQ(r.status, c.status);
      // rfind(prefix, 0) == 0 is a starts-with test, because parser messages end in details that
      // vary.
      EXPECT_EQ(r.body.rfind(c.starts, 0), 0u) << r.body;
    }
  // two wrong passwords so far; six more fit into the window
  auto st = parallel(s, std::vector<std::string>(6, "wrong"));
  // Two plus these six makes eight wrong guesses, which fills the window.
  EXPECT_EQ(std::count(st.begin(), st.end(), 401), 6);
  // Even the right password is now answered 429, so the limiter is consulted before the password.
  EXPECT_EQ(login(s, "op").status, 429);
}

TEST(WebLogin, TwentyParallelWrongLoginsGetEightGuesses) {
  Server s;
  s.start("op");
  auto st = parallel(s, std::vector<std::string>(20, "guess"));
  // Exactly 8 of 20 simultaneous guesses get through, so each slot is taken atomically before the
  // password is checked.
  EXPECT_EQ(std::count(st.begin(), st.end(), 401), 8);
  EXPECT_EQ(std::count(st.begin(), st.end(), 429), 12);
  Resp r = login(s, "op");
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.body, "Too many attempts. Wait a minute.");

  // a window more than 60 s old is started afresh
  {
    // Locks server_mu and then login_mu, the order the rest of the test suite takes them in,
    // before reaching into the limiter state.
    std::lock_guard<std::mutex> lk(s.web.server_mu);
    auto& state = *s.web.server->state;
    std::lock_guard<std::mutex> l2(state.login_mu);
    // Moving each window's start back 61 s ages it past the 60 s window without sleeping.
    for (auto& [sender, w] : state.logins) w.start -= std::chrono::seconds(61);
  }
  EXPECT_EQ(login(s, "op").status, 200);
}

TEST(WebLogin, SuccessfulLoginsNeverCount) {
  Server s;
  s.start("op");
  auto ok = parallel(s, std::vector<std::string>(12, "op"));
  // Twelve correct logins at once: only eight are answered 200, so slots are held while attempts
  // are in flight.
  EXPECT_EQ(std::count(ok.begin(), ok.end(), 200), 8);  // at most 8 attempts in flight at once
  // Those successes left nothing counted: six more all succeed.
  EXPECT_EQ(parallel(s, std::vector<std::string>(6, "op")), std::vector<long>(6, 200));
  auto wrong = parallel(s, std::vector<std::string>(8, "x"));
  EXPECT_EQ(wrong, std::vector<long>(8, 401));
  // Eight wrong guesses fill the window, and the next login, correct or not, gets 429.
  EXPECT_EQ(login(s, "op").status, 429);
}

// A login from `from` (a loopback address the connection is made from) with extra headers.
long attempt(Server& s, const std::string& pw, const std::string& from, std::vector<std::string> headers = {}) {
  // Always sends the JSON content type, so the reader accepts the body and the attempt reaches the
  // limiter.
  headers.push_back("Content-Type: application/json");
  // from is the loopback address the connection is made from, which is what the limiter sees as
  // the sender.
  return request("POST", s.base + "/api/login", json{{"password", pw}}.dump(), headers, from).status;
}

std::vector<long> attempts(Server& s, size_t n, const std::string& pw, const std::string& from,
                           const std::vector<std::string>& headers = {}) {
  std::vector<std::future<long>> fs;
  // Each thread captures by reference; that is valid because every future is drained before the
  // function returns.
  for (size_t i = 0; i < n; ++i) fs.push_back(std::async(std::launch::async, [&] { return attempt(s, pw, from, headers); }));
  std::vector<long> out;
  for (auto& f : fs) out.push_back(f.get());
  return out;
}

long count_of(const std::vector<long>& v, long status) { return long(std::count(v.begin(), v.end(), status)); }

TEST(WebLogin, EachSenderHasItsOwnEightGuessesAMinute) {
  Server s;
  // Pass A's code 135790 stays valid for ten minutes (600000 ms).
  s.set_passes({{"passes", {pass("A", kTokA, {"view"}, {{"code", "135790"}, {"code_exp", uint64_t(now_ms()) + 600000}})}}});
  s.start("op");

  // one address guesses itself out; the operator and a crew phone elsewhere still sign in
  auto guesses = attempts(s, 20, "guess", "127.0.0.2");
  EXPECT_EQ(count_of(guesses, 401), 8);
  EXPECT_EQ(count_of(guesses, 429), 12);
  // The exhausted sender is refused even with the right password.
  EXPECT_EQ(attempt(s, "op", "127.0.0.2"), 429);
  // A different loopback address has its own fresh count.
  EXPECT_EQ(attempt(s, "op", "127.0.0.3"), 200);
  EXPECT_EQ(attempt(s, "135790", "127.0.0.1"), 200);
  // A wrong code from a third address is 401, not 429: that address has its own count.
  EXPECT_EQ(attempt(s, "wrong", "127.0.0.1"), 401);

  // outside the tunnel the tool's header names no one: a client cannot make itself many senders
  EXPECT_EQ(attempts(s, 8, "guess", "127.0.0.4", {"CF-Connecting-IP: 198.51.100.1"}), std::vector<long>(8, 401));
  // A new header value does not escape the count.
  EXPECT_EQ(attempt(s, "op", "127.0.0.4", {"CF-Connecting-IP: 198.51.100.2"}), 429);

  // while the tunnel runs every phone comes from the loopback: each counts as the address the
  // tool names, an IPv6 one by its /64; those it names none share one count
  {
    std::lock_guard<std::mutex> lk(s.web.tunnel_status->mu);
    // Setting the tunnel state to "on", under its mutex, makes the limiter key senders by
    // CF-Connecting-IP.
    s.web.tunnel_status->state = "on";
  }
  // guesser spends nine guesses; other then tries the control password, expecting other_status.
  struct Case {
    const char* what;
    std::string guesser, other;
    long other_status;
  };
  // Mapped IPv4 counts as the plain IPv4 address, and addresses within one /64 share a count.
  const Case cases[] = {
      {"IPv4", "203.0.113.7", "203.0.113.8", 200},
      {"IPv4 as IPv6", "203.0.113.9", "::ffff:203.0.113.9", 429},
      {"IPv6 of one /64", "2001:db8:1:2::5", "2001:db8:1:2:ffff::99", 429},
      {"IPv6 of another /64", "2001:db8:1:3::5", "2001:db8:1:4::5", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto g = attempts(s, 9, "guess", "127.0.0.5", {"CF-Connecting-IP: " + c.guesser});
    EXPECT_EQ(count_of(g, 401), 8);
    EXPECT_EQ(count_of(g, 429), 1);
    EXPECT_EQ(attempt(s, "op", "127.0.0.5", {"CF-Connecting-IP: " + c.other}), c.other_status);
  }
  auto unnamed = attempts(s, 8, "guess", "127.0.0.6");
  EXPECT_EQ(count_of(unnamed, 401), 8);
  EXPECT_EQ(attempt(s, "op", "127.0.0.7"), 429);
  // Naming an address moves the same connection origin onto that address's own count.
  EXPECT_EQ(attempt(s, "op", "127.0.0.7", {"CF-Connecting-IP: 192.0.2.1"}), 200);
}

TEST(WebLogin, OneTimeCodesSignInOnceAndTellTheDesk) {
  Server s;
  uint64_t later = uint64_t(now_ms()) + 600000;
  // Both passes carry code 123456. A lists chat, view, an unknown "bogus" and a repeated view.
  s.set_passes({{"passes",
                 {pass("A", kTokA, {"chat", "view", "bogus", "view"}, {{"code", "123456"}, {"code_exp", later}}),
                  pass("B", kTokB, {"view"}, {{"code", "123456"}, {"code_exp", later}})}}});
  s.start("op");
  // The bytes E2 80 83 are a UTF-8 em space; trimming removes it and the leading space.
  Resp r = login(s, " 123456\xe2\x80\x83");  // a space and an em space around it
  ASSERT_EQ(r.status, 200) << r.body;
  // perms come out as view then chat: the unknown entry and the repeat are dropped, and the order
  // is fixed rather than taken from the pass.
  EXPECT_EQ(r.body, R"({"token":")" + kTokA + R"(","role":"pass","name":"Pass A","perms":["view","chat"]})");
  auto seen = s.rec.all();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].event, "qv-sync");
  EXPECT_EQ(seen[0].payload, (json{{"type", "passUsed"}, {"id", "A"}, {"code", "123456"}, {"from", "web"}}));
  // Used codes are recorded as "id:code".
  EXPECT_EQ(s.web.passes->used_codes, (std::set<std::string>{"A:123456"}));

  // the second pass with the same code is never tried once the first is marked
  Resp again = login(s, "123456");
  EXPECT_EQ(again.status, 401);
  // No new event means pass B was not redeemed either.
  EXPECT_EQ(s.rec.all().size(), 1u);
}

TEST(WebLogin, UnusableCodesFailLikeWrongPasswords) {
  Server s;
  uint64_t now = uint64_t(now_ms());
  // E's code_exp is the moment of setup, already past when the login arrives. R is revoked. S's
  // token is 15 characters.
  s.set_passes({{"passes",
                 {pass("E", kTokA, {"view"}, {{"code", "111111"}, {"code_exp", now}}),
                  pass("R", kTokB, {"view"}, {{"code", "222222"}, {"code_exp", now + 600000}, {"revoked", true}}),
                  pass("S", "short-token-15b", {"view"}, {{"code", "333333"}, {"code_exp", now + 600000}})}}});
  s.start("op");
  // Codes of five and seven digits are refused alongside the unusable passes.
  EXPECT_EQ(parallel(s, {"111111", "222222", "333333", "12345", "1234567"}), std::vector<long>(5, 401));
  // Refused codes send no passUsed event.
  EXPECT_TRUE(s.rec.all().empty());
}

TEST(WebLogin, ParallelRedemptionsOfOneCodeHaveOneWinner) {
  Server s;
  s.set_passes({{"passes", {pass("A", kTokA, {"view"}, {{"code", "424242"}, {"code_exp", uint64_t(now_ms()) + 600000}})}}});
  s.start("op");
  auto st = parallel(s, std::vector<std::string>(5, "424242"));
  // Five simultaneous redemptions of one code produce exactly one success.
  EXPECT_EQ(std::count(st.begin(), st.end(), 200), 1);
  EXPECT_EQ(std::count(st.begin(), st.end(), 401), 4);
}

TEST(WebInfo, AnswersPerKindOfCaller) {
  Server s;
  s.set_passes({{"passes", {pass("A", kTokA, {"view", "chat"}, {{"screens", {"o1"}}})}}});
  s.start("op", "vp", std::string(20, 'k'));
  std::string op = s.login("op");
  // The view token is derived from the key and password, so no login is needed.
  std::string vt = derive_view_token(std::string(20, 'k'), "vp");
  // Sends Bearer only for a non-empty token. It checks that now is within 5 s of the test clock,
  // then erases it so results compare exactly.
  auto info = [&s](const std::string& token) {
    std::vector<std::string> h;
    if (!token.empty()) h.push_back("Authorization: Bearer " + token);
    Resp r = s.get("/api/info", h);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json");
    json j = json::parse(r.body);
    EXPECT_NEAR(double(j["now"].get<uint64_t>()), double(now_ms()), 5000);
    j.erase("now");
    return j;
  };
  EXPECT_EQ(info(op), (json{{"viewPassword", true}, {"passesOnly", false}, {"controlEnabled", true}, {"role", "control"},
                            {"perms", {"view", "remote", "crew", "tag", "chat"}}, {"pass", ""}, {"screens", json::array()},
                            {"name", ""}}));
  EXPECT_EQ(info(vt)["role"], "view");
  // The viewer gets the control perms minus remote.
  EXPECT_EQ(info(vt)["perms"], (json{"view", "crew", "tag", "chat"}));
  json p = info(kTokA);
  EXPECT_EQ(p["role"], "pass");
  EXPECT_EQ(p["perms"], (json{"view", "chat"}));
  EXPECT_EQ(p["pass"], "A");
  EXPECT_EQ(p["name"], "Pass A");
  EXPECT_EQ(p["screens"], (json{"o1"}));
  // No token gets empty perms, and an unknown token gets an empty role.
  EXPECT_EQ(info("")["perms"], json::array());
  EXPECT_EQ(info("unknown")["role"], "");

  // keys in their fixed order
  Resp raw = s.get("/api/info");
  // The prefix check pins the key order, with now always last.
  EXPECT_EQ(raw.body.rfind(R"({"viewPassword":true,"passesOnly":false,"controlEnabled":true,"role":"","perms":[],)"
                           R"("pass":"","screens":[],"name":"","now":)", 0), 0u) << raw.body;

  // Switching to passes-only after start takes effect at once: the view token loses its role while
  // viewPassword stays true.
  s.set_passes({{"only", true}});
  json vo = info(vt);
  EXPECT_EQ(vo["role"], "");
  EXPECT_EQ(vo["perms"], json::array());
  EXPECT_EQ(vo["viewPassword"], true);
  EXPECT_EQ(vo["passesOnly"], true);

  Server open;
  // With no passwords, control is off and anonymous callers get the viewer perms.
  open.start();
  Resp o = open.get("/api/info");
  json oj = json::parse(o.body);
  EXPECT_EQ(oj["role"], "");
  EXPECT_EQ(oj["perms"], (json{"view", "crew", "tag", "chat"}));
  EXPECT_EQ(oj["viewPassword"], false);
  EXPECT_EQ(oj["controlEnabled"], false);
}

}  // namespace
