#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "../fixtures/hub/stand_in.h"
#include "hub/hub.h"
#include "hub/hub_call.h"

namespace {

using namespace std::chrono;
using stand_in::Answer;
using stand_in::Seen;

const std::string kLogin = "/apps/api/v1/auth/token";
const std::string kApi = "/apps/api/v1/";

// Builds settings from an origin plus the API base path, with fixed login values and an empty last
// argument.
HubSettings settings_at(const std::string& origin) {
  return hub_settings_from(origin + "/apps/api/v1", "app_0123", "s3cret", "halvicor-countdown", "");
}

// Seconds until the cached token expires, or -1 when there is no token.
double seconds_left(Hub& hub) {
  auto t = hub.token_copy();
  if (!t) return -1;
  return duration<double>(t->expires_at - steady_clock::now()).count();
}

class HubCall : public ::testing::Test {
 protected:
  // The server's handler reads the two answers while the test body swaps them, so both sides take
  // this lock.
  std::mutex mu;
  Answer login_answer{200, R"({"access_token":"tok-1","expires_in":3600})"};
  Answer answer{200, R"({"ok":true})"};
  stand_in::Server server{[this](const Seen& s) {
    std::lock_guard<std::mutex> lk(mu);
    return s.target == kLogin ? login_answer : answer;
  }};
  // Declared after server, so server.url() is ready by the time the hub is built.
  Hub hub{settings_at(server.url())};

  void set_login(Answer a) {
    std::lock_guard<std::mutex> lk(mu);
    login_answer = std::move(a);
  }
  void set_answer(Answer a) {
    std::lock_guard<std::mutex> lk(mu);
    answer = std::move(a);
  }
  size_t logins() { return server.count_target(kLogin); }
  // API requests only, with the logins left out.
  std::vector<Seen> requests() {
    std::vector<Seen> out;
    for (auto& s : server.seen())
      if (s.target != kLogin) out.push_back(s);
    return out;
  }
  json get(const std::string& path = "countdown/messaging-config", const json& query = nullptr) {
    return hub_call(hub, "GET", path, query, nullptr);
  }
};

// The reply object merges the body's fields with success and status. The second call reuses the
// token, so there is only one login.
TEST_F(HubCall, LogsInOnceAndReusesTheToken) {
  EXPECT_EQ(get(), json({{"ok", true}, {"success", true}, {"status", 200}}));
  EXPECT_EQ(get()["success"], true);
  ASSERT_EQ(logins(), 1u);

  Seen login = server.seen().front();
  EXPECT_EQ(login.method, "POST");
  EXPECT_EQ(login.body, R"({"client_id":"app_0123","client_secret":"s3cret"})");
  EXPECT_EQ(login.header("accept"), "application/json");
  EXPECT_EQ(login.header("content-type"), "application/json");

  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& r : sent) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, kApi + "countdown/messaging-config");
    EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
    EXPECT_EQ(r.header("accept"), "application/json");
    EXPECT_FALSE(r.has("content-type"));
    EXPECT_EQ(r.body, "");
  }
  // A 3600-second token is kept for 3540 seconds, because the hub takes 60 off, as HubLifetime
  // shows.
  EXPECT_NEAR(seconds_left(hub), 3540, 2);
}

// Backdating the cached token under token_mu makes the next call log in first. An expires_in of 90
// then leaves 30 seconds.
TEST_F(HubCall, ExpiredTokenLogsInAgainFirst) {
  get();
  set_login({200, R"({"access_token":"tok-2","expires_in":90})"});
  {
    std::lock_guard<std::mutex> lk(hub.token_mu);
    hub.token->expires_at = steady_clock::now() - milliseconds(1);
  }
  get();
  EXPECT_EQ(logins(), 2u);
  EXPECT_EQ(requests().back().header("authorization"), "Bearer tok-2");
  EXPECT_NEAR(seconds_left(hub), 30, 2);
}

// A 401 reply drops the cached token and is returned as it is, without a second try. The next call
// logs in again.
TEST_F(HubCall, Reply401ForgetsTheTokenWithoutRetry) {
  get();
  set_answer({401, R"({"error":"token expired"})"});
  EXPECT_EQ(get(), json({{"error", "token expired"}, {"success", false}, {"status", 401}}));
  EXPECT_FALSE(hub.token_copy());
  EXPECT_EQ(requests().size(), 2u);  // no retry
  set_answer({200, "{}"});
  EXPECT_EQ(get()["success"], true);
  EXPECT_EQ(logins(), 2u);
}

// From a login reply, a string error wins, then a string message, then the generic text with the
// status. A non-string error falls to the generic text even when a message is present, and a
// non-2xx status refuses even a token. The result has no status field, and no API request follows.
TEST_F(HubCall, LoginRefusalsAnswerTheirTextAndSendNothingElse) {
  struct Case {
    Answer login;
    std::string error;
  } cases[] = {
      {{200, "{}"}, "Halvicor Hub refused the app login (200)."},
      {{200, R"({"access_token":7})"}, "Halvicor Hub refused the app login (200)."},
      {{401, R"({"error":"invalid_client","message":"m"})"}, "invalid_client"},
      {{403, R"({"message":"app disabled"})"}, "app disabled"},
      {{400, R"({"error":5,"message":"m"})"}, "Halvicor Hub refused the app login (400)."},
      {{500, R"({"access_token":"tok"})"}, "Halvicor Hub refused the app login (500)."},
      {{502, "<html>bad gateway</html>"}, "Halvicor Hub refused the app login (502)."},
      {{200, R"(["access_token"])"}, "Halvicor Hub refused the app login (200)."},
  };
  for (const auto& c : cases) {
    set_login(c.login);
    EXPECT_EQ(get(), json({{"success", false}, {"error", c.error}})) << c.login.body;
    EXPECT_FALSE(hub.token_copy());
  }
  EXPECT_TRUE(requests().empty());

  // a failed login leaves an expired token where it was
  auto old = steady_clock::now() - seconds(5);
  hub.store_token({"stale", old});
  get();
  ASSERT_TRUE(hub.token_copy());
  EXPECT_EQ(hub.token_copy()->access_token, "stale");
  EXPECT_EQ(hub.token_copy()->expires_at, old);
}

// The token is kept 60 seconds less than expires_in but never under 30, so 90, 60 and 10 all give
// 30 and 150.5 gives 90.5. Zero, negative and non-number values fall back to 3600, which gives
// 3540.
TEST(HubLifetime, FromExpiresIn) {
  struct Case {
    json in;
    double secs;
  } cases[] = {{3600, 3540}, {90, 30}, {60, 30}, {10, 30}, {150.5, 90.5}, {0, 3540},
               {-20, 3540}, {"3600", 3540}, {nullptr, 3540}, {json::array(), 3540}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(hub_token_lifetime(c.in), c.secs) << c.in.dump();
}

// An empty origin, id or secret stops the call before any request is made, so the server counts
// none.
TEST(HubSetup, MissingLoginSettingsAnswerNotSetUp) {
  stand_in::Server server{[](const Seen&) { return Answer{200, R"({"access_token":"t"})"}; }};
  const std::string text = "Halvicor Hub isn't set up on this computer (no Hub login found).";
  HubSettings cases[] = {
      hub_settings_from("", "id", "secret", "slug", ""),
      hub_settings_from(server.url() + "/apps/api/v1", "", "secret", "slug", ""),
      hub_settings_from(server.url() + "/apps/api/v1", "id", "", "slug", ""),
  };
  for (auto& s : cases) {
    Hub hub{s};
    EXPECT_EQ(hub_call(hub, "GET", "countdown/messaging-config", nullptr, nullptr),
              json({{"success", false}, {"error", text}}));
  }
  EXPECT_EQ(server.count(), 0u);
}

// Binding port 0 picks a free port, and closing the acceptor leaves it unused, so the connection
// fails. The reply carries only success and an error with the fixed prefix plus some detail.
TEST(HubSetup, UnreachableServiceAnswersTheFailure) {
  unsigned short port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }  // closed again: nothing listens there
  Hub hub{settings_at("http://127.0.0.1:" + std::to_string(port))};
  json r = hub_call(hub, "GET", "countdown/messaging-config", nullptr, nullptr);
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r["success"], false);
  std::string e = r["error"];
  EXPECT_EQ(e.rfind("Could not reach Halvicor Hub: ", 0), 0u);
  EXPECT_GT(e.size(), std::string("Could not reach Halvicor Hub: ").size());
}

// Answer's third field is set here. The reply is shaped as a failure to reach the service, with
// only success and error.
TEST_F(HubCall, RequestWithoutReplyAnswersTheFailure) {
  set_answer({200, "", true});
  json r = get();
  EXPECT_EQ(r.size(), 2u);
  EXPECT_EQ(r["error"].get<std::string>().rfind("Could not reach Halvicor Hub: ", 0), 0u) << r.dump();
}

TEST(HubSecret, SentOnlyToHttpsOrLoopback) {
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://hub.example/apps/api/v1", true},
      {"HTTPS://hub.example/apps/api/v1", true},
      {"http://127.0.0.1:8080/apps/api/v1", true},
      {"http://127.3.4.5/apps/api/v1", true},
      {"http://localhost:9/apps/api/v1", true},
      {"http://[::1]:9/apps/api/v1", true},
      {"http://hub.example/apps/api/v1", false},
      {"http://127.0.0.1.hub.example/apps/api/v1", false},
      {"http://128.0.0.1/apps/api/v1", false},
      {"http://[::2]/apps/api/v1", false},
      {"ftp://127.0.0.1/apps/api/v1", false},
      {"hub.example/apps/api/v1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hub_login_target_ok(c.url), c.ok) << c.url;

  // refused before anything leaves this machine
  Hub hub{hub_settings_from("http://hub.example.invalid/apps/api/v1", "id", "secret", "s", "")};
  // The http address fails the check, so the error names the https rule rather than a network
  // failure.
  EXPECT_EQ(hub_call(hub, "GET", "countdown/messaging-config", nullptr, nullptr),
            json({{"success", false},
                  {"error", "Could not reach Halvicor Hub: the app login is sent only to an https address"}}));
}

// localhost by name passes the loopback rule and still sends the login.
TEST_F(HubCall, LoopbackByNameCarriesTheLogin) {
  Hub named{settings_at("http://localhost:" + std::to_string(server.port()))};
  EXPECT_EQ(hub_call(named, "GET", "countdown/messaging-config", nullptr, nullptr)["success"], true);
  EXPECT_EQ(logins(), 1u);
}

// Methods match in any letter case and are sent upper-cased, and leading slashes are dropped from
// the path sent. Queries pass only on paths that end in an id, such as messages/j1?page=2 and
// shares/a?b. A trailing slash or a query on messaging-config is refused.
TEST_F(HubCall, AllowListDecidesWhatIsSent) {
  struct Case {
    const char* method;
    const char* path;
    const char* sent;  // the method the service sees, nullptr when refused
    const char* target = nullptr;  // path under the API when it differs from the clean path
  } cases[] = {
      {"GET", "countdown/messaging-config", "GET"},
      {"get", "/countdown/messaging-config", "GET", "countdown/messaging-config"},
      {"Get", "///countdown/messaging-config", "GET", "countdown/messaging-config"},
      {"GET", "countdown/notification-settings", "GET"},
      {"GET", "countdown/messages/job-1", "GET"},
      {"GET", "countdown/messages/job_1/parts/2", "GET"},
      {"GET", "countdown/messages/", "GET"},
      {"GET", "countdown/messages/j1?page=2", "GET"},
      {"POST", "countdown/messages", "POST"},
      {"POST", "countdown/shares", "POST"},
      {"POST", "countdown/live-link", "POST"},
      {"post", "countdown/shares/s~1/state", "POST", "countdown/shares/s~1/state"},
      {"POST", "countdown/shares/s1/send", "POST"},
      {"POST", "countdown/shares/s1/preview", "POST"},
      {"PUT", "countdown/live-link", "PUT"},
      {"PUT", "countdown/shares/s1/state", "PUT"},
      {"DELETE", "countdown/shares/tok-9", "DELETE"},
      {"DELETE", "countdown/shares/", "DELETE"},
      {"delete", "/countdown/messages/job-7", "DELETE", "countdown/messages/job-7"},
      {"DELETE", "countdown/shares/a?b", "DELETE"},
      // outside the list
      {"PUT", "countdown/shares", nullptr},
      {"PATCH", "countdown/shares", nullptr},
      {"GET", "countdown/other", nullptr},
      {"GET", "/countdown/other", nullptr},
      {"GET", "Countdown/messaging-config", nullptr},
      {"GET", "countdown/messaging-config/", nullptr},
      {"GET", "countdown/messaging-config?x=1", nullptr},
      {"POST", "countdown/shares/s1/stat", nullptr},
      {"POST", "countdown/shares/s1/state?x=1", nullptr},
      {"PUT", "countdown/shares/s1/send", nullptr},
      {"DELETE", "countdown/shares/s1/state", nullptr},
      {"DELETE", "countdown/messages/a/b", nullptr},
      {"DELETE", "countdown/messages", nullptr},
      {"POST", "countdown/shares/../admin/state", nullptr},
      {"GET", "countdown/messages/a?x=..", nullptr},
      {"HEAD", "countdown/messaging-config", nullptr},
      // plain segments only, and no fragment
      {"GET", "countdown/messages/%2e%2e/admin", nullptr},
      {"POST", "countdown/shares/a%2Fb/state", nullptr},
      {"GET", "countdown/messages/a.json", nullptr},
      {"GET", "countdown/messages/a\\b", nullptr},
      {"GET", "countdown/messages/a#b", nullptr},
      {"GET", "countdown/messages/a?x=1#b", nullptr},
      {"GET", "countdown/messages/a b", nullptr},
      {"GET", "countdown/messages/a?x=1 2", nullptr},
      {"GET", "countdown/messages//a", nullptr},
      {"GET", "countdown/messages/\xc3\xa9", nullptr},
  };
  // Clearing the server between cases means each case is judged on its own requests only.
  for (const auto& c : cases) {
    server.clear();
    json r = hub_call(hub, c.method, c.path, nullptr, nullptr);
    auto sent = requests();
    if (c.sent) {
      EXPECT_EQ(r["success"], true) << c.method << " " << c.path << " " << r.dump();
      ASSERT_EQ(sent.size(), 1u) << c.path;
      EXPECT_EQ(sent[0].method, c.sent);
      EXPECT_EQ(sent[0].target, kApi + (c.target ? c.target : c.path));
    } else {
      // A refusal names the method upper-cased and the path exactly as given, and nothing reaches
      // the server.
      std::string upper = c.method;
      for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_EQ(r, json({{"success", false}, {"error", "Not allowed: " + upper + " " + c.path}})) << c.path;
      EXPECT_EQ(server.count(), 0u) << c.path;
    }
  }
}

// Only unreserved characters stay as they are. Every other byte, including those above 0x7F,
// becomes %XX with capital hex, and non-string values are dumped as compact JSON before encoding.
TEST(HubQuery, PercentEncoding) {
  EXPECT_EQ(percent_encode("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(percent_encode("a b+c/d?e&f=g%"), "a%20b%2Bc%2Fd%3Fe%26f%3Dg%25");
  EXPECT_EQ(percent_encode("\xc3\xa9\xff"), "%C3%A9%FF");
  EXPECT_EQ(encode_query_pair("a b", "x&y"), "a%20b=x%26y");
  EXPECT_EQ(encode_query_pair("t", true), "t=true");
  EXPECT_EQ(encode_query_pair("n", 12), "n=12");
  EXPECT_EQ(encode_query_pair("a", json::array({1, 2})), "a=%5B1%2C2%5D");
  EXPECT_EQ(encode_query_pair("o", json({{"k", "v"}})), "o=%7B%22k%22%3A%22v%22%7D");
}

// Query keys come out in sorted order, with null values dropped and arrays written as JSON. A path
// that already has ? gets &, and a query that is not an object adds nothing.
TEST_F(HubCall, QueryIsSortedEncodedAndAppended) {
  struct Case {
    const char* path;
    json query;
    const char* target;
  } cases[] = {
      {"countdown/messages/j", json({{"q", "a b"}, {"lang", "\xc3\xa9"}, {"gone", nullptr}}),
       "countdown/messages/j?lang=%C3%A9&q=a%20b"},
      {"countdown/messages/j", json({{"t", true}, {"n", 12}, {"a", {1, 2}}}),
       "countdown/messages/j?a=%5B1%2C2%5D&n=12&t=true"},
      {"countdown/messages/j?page=2", json({{"q", "x"}}), "countdown/messages/j?page=2&q=x"},
      {"countdown/messages/j", json({{"gone", nullptr}}), "countdown/messages/j"},
      {"countdown/messages/j", json::array({"a", "b"}), "countdown/messages/j"},
      {"countdown/messages/j", "q=1", "countdown/messages/j"},
  };
  for (const auto& c : cases) {
    server.clear();
    get(c.path, c.query);
    auto sent = requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, kApi + c.target) << c.query.dump();
  }
}

// The lower-case post is sent as POST. An object body goes out as compact JSON with sorted keys
// and a JSON content type, while a null body sends no content type and no bytes.
TEST_F(HubCall, BodyIsCompactSortedJson) {
  json r = hub_call(hub, "post", "countdown/messages", nullptr, json({{"to", {"a", "b"}}, {"body", "hi"}}));
  EXPECT_EQ(r["success"], true);
  hub_call(hub, "PUT", "countdown/live-link", nullptr, nullptr);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].header("content-type"), "application/json");
  EXPECT_EQ(sent[0].body, R"({"body":"hi","to":["a","b"]})");
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_FALSE(sent[1].has("content-type"));
  EXPECT_EQ(sent[1].body, "");
}

// An object reply keeps its fields: success follows the 2xx status unless the body says false, and
// status is always the HTTP code. A non-object reply goes under data. An empty or non-JSON body
// gets an error text, the server-error one for 5xx, yet a 204 keeps success true.
TEST_F(HubCall, RepliesAreShaped) {
  struct Case {
    Answer reply;
    json expected;
  } cases[] = {
      {{204, ""}, {{"error", "Unexpected reply from Halvicor Hub (204)."}, {"success", true}, {"status", 204}}},
      {{404, "not found"}, {{"error", "Unexpected reply from Halvicor Hub (404)."}, {"success", false}, {"status", 404}}},
      {{500, ""},
       {{"error", "Halvicor Hub server error (500). Try again shortly."}, {"success", false}, {"status", 500}}},
      {{503, "<h1>down</h1>"},
       {{"error", "Halvicor Hub server error (503). Try again shortly."}, {"success", false}, {"status", 503}}},
      {{404, R"({"error":"no such share"})"}, {{"error", "no such share"}, {"success", false}, {"status", 404}}},
      {{200, R"({"success":false,"error":"quota"})"}, {{"error", "quota"}, {"success", false}, {"status", 200}}},
      {{200, R"({"success":"yes","status":"ok"})"}, {{"success", true}, {"status", 200}}},
      {{400, R"({"success":true})"}, {{"success", false}, {"status", 400}}},
      {{201, R"({"id":"s1"})"}, {{"id", "s1"}, {"success", true}, {"status", 201}}},
      {{200, "[1,2]"}, {{"data", {1, 2}}, {"success", true}, {"status", 200}}},
      {{200, R"("text")"}, {{"data", "text"}, {"success", true}, {"status", 200}}},
      {{200, "null"}, {{"data", nullptr}, {"success", true}, {"status", 200}}},
      {{409, "false"}, {{"data", false}, {"success", false}, {"status", 409}}},
  };
  for (const auto& c : cases) {
    set_answer(c.reply);
    EXPECT_EQ(get(), c.expected) << c.reply.status << " " << c.reply.body;
  }
  // None of these replies is a 401, so the first token serves them all.
  EXPECT_EQ(logins(), 1u);
}

}  // namespace
