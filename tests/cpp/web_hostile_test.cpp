// Requests from outside meant to take the server down or past its checks: bodies too deep,
// too big or of the wrong kinds, on every route that reads JSON, and foreign Host names.
#include <gtest/gtest.h>

#include "web/server.h"
#include "web_harness.h"

using namespace webtest;

namespace {

const std::string kTokT = "tokT-0123456789abcdef";

std::string nested(size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

std::string nested_objects(size_t levels) {
  std::string out;
  for (size_t i = 0; i < levels; ++i) out += R"({"a":)";
  return out + "0" + std::string(levels, '}');
}

const std::string kTooDeep = "Failed to parse the request body as JSON: nested deeper than 64 levels";

struct Hostile {
  const char* what;
  std::string body;
  long status;
  std::string text;  // empty: any body
};

// Each route gets its hostile bodies without a login and with a pass that may use it; the
// server must answer each with the route's usual refusal and still answer afterwards.
void run_table(Server& s, const char* path, const std::vector<Hostile>& cases, const std::string& token) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(path) + ": " + c.what);
    Resp r = s.post_json(path, c.body, token);
    EXPECT_EQ(r.status, c.status) << r.body.substr(0, 200);
    if (!c.text.empty()) {
      EXPECT_EQ(r.body, c.text);
    }
    ASSERT_EQ(s.get("/api/info").status, 200) << "the server stopped answering";
  }
}

TEST(WebHostile, DeepBodiesAreRefusedWhileReadOnEveryRoute) {
  Server s;
  s.set_passes({{"passes", {pass("T", kTokT, {"remote", "tag", "chat"})}}});
  s.start("op");
  // a body of ~600 KB nested 300,000 levels, and bodies just past and at the limit
  const std::string deep = nested(300000), past = nested(64), at = nested(63);
  const std::string too_big(2 * 1024 * 1024 + 10, ' ');
  for (const std::string& token : {std::string(), kTokT}) {
    SCOPED_TRACE(token.empty() ? "no login" : "pass");
    run_table(s, "/api/action",
              {
                  {"arg 300,000 deep", R"({"name":"start","arg":)" + deep + "}", 400, kTooDeep},
                  {"arg one past", R"({"name":"start","arg":)" + past + "}", 400, kTooDeep},
                  {"pair form deep", R"(["start",)" + deep + "]", 400, kTooDeep},
                  {"arg objects 100,000 deep", R"({"name":"start","arg":)" + nested_objects(100000) + "}", 400, kTooDeep},
                  {"over the size limit", too_big, 413, ""},
                  {"name of the wrong kind", R"({"name":[1],"arg":null})", 422, ""},
                  {"lone surrogate", R"({"name":"\ud800","arg":null})", 400, ""},
              },
              token);
    // at the limit the body is read and the route's own checks answer
    Resp r = s.post_json("/api/action", R"({"name":"start","arg":)" + at + "}", token);
    EXPECT_EQ(r.status, token.empty() ? 401 : 204) << r.body;

    run_table(s, "/api/timeline",
              {
                  {"tag 300,000 deep", R"({"name":"x","op":"save","item":"i","tag":)" + deep + "}", 400, kTooDeep},
                  {"tag member deep", R"({"name":"x","op":"save","item":"i","tag":{"a":)" + past + "}}", 400, kTooDeep},
                  {"tag huge", R"({"name":"x","op":"save","item":"i","tag":{"t":")" + std::string(1500000, 'a') + "\"}}",
                   400, "bad tag"},
                  {"over the size limit", too_big, 413, ""},
                  {"item of the wrong kind", R"({"name":"x","op":"save","item":{},"tag":{}})", 422, ""},
              },
              token);
    run_table(s, "/api/chat",
              {
                  {"text 300,000 deep", R"({"name":"x","text":)" + deep + "}", 400, kTooDeep},
                  {"over the size limit", too_big, 413, ""},
                  {"text of the wrong kind", R"({"name":"x","text":1e999})", 400, ""},
              },
              token);
    run_table(s, "/api/login",
              {
                  {"password 300,000 deep", R"({"password":)" + deep + "}", 400, kTooDeep},
                  {"over the size limit", too_big, 413, ""},
              },
              "");
  }
  EXPECT_EQ(s.get("/web/index.html").status, 200);
}

TEST(WebHostile, PassListAndPublishedBlobsAreBoundedToo) {
  Server s;
  s.start();
  // a pass list nested past the limit is refused by the reader, the old list stays
  s.set_passes({{"passes", {pass("T", kTokT, {"crew"})}}});
  std::string list = R"({"passes":[{"id":"X","name":"X","token":"tokX-0123456789abcdef","perms":)" + nested(100000) + "}]}";
  EXPECT_THROW(web_set_passes(s.web, call("web_set_passes", {{"json", list}})), std::exception);
  EXPECT_EQ(s.get("/api/info?token=" + kTokT).status, 200);
  // blobs the viewer filter reads: a deep one reads as empty rather than being walked
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "timeline"}, {"json", R"({"sheets":{"i":)" + nested(200000) + "}}"}}));
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "chat"}, {"json", nested(200000)}}));
  EXPECT_EQ(s.get("/api/blob/timeline?token=" + kTokT).body, "null");
  EXPECT_EQ(s.get("/api/info").status, 200);
}

TEST(WebHost, AnswersOnlyToItsOwnNames) {
  struct Case {
    const char* host;
    bool own;
  } cases[] = {
      {"127.0.0.1", true},        {"127.0.0.1:7878", true},   {"192.168.1.20:7878", true},  // a second network card
      {"10.0.0.5", true},         {"[::1]:7878", true},       {"[fe80::1]", true},
      {"localhost", true},        {"LocalHost:7878", true},   {"localhost.", true},
      {"evil.example", false},    {"evil.example:7878", false}, {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false}, {"[::1]x", false},   {"[not-an-ip]", false},
      {"localhost:78a", false},   {"sub.localhost", false},   {"", true},
  };
  for (const auto& c : cases) EXPECT_EQ(host_is_own(c.host, machine_host_names()), c.own) << c.host;

  Server s;
  s.start();
  s.publish(R"({"state":{"title":"Secret running order"}})");
  const std::string port = ":" + std::to_string(s.port);
  auto with_host = [&](const std::string& path, const std::string& host) {
    return request("GET", s.base + path, "", {"Host: " + host});
  };
  for (const char* path : {"/api/snapshot", "/api/info", "/web/index.html", "/api/blob/media"}) {
    SCOPED_TRACE(path);
    Resp r = with_host(path, "rebind.example" + port);
    EXPECT_EQ(r.status, 421);
    EXPECT_EQ(r.body, "This server does not answer to that name.");
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(with_host(path, "localhost" + port).status, 200);
  }
  // posts are refused before the body is read, so no chat or cue reaches the desk
  Resp post = request("POST", s.base + "/api/chat", R"({"name":"x","text":"hi"})",
                      {"Host: rebind.example", "Content-Type: application/json"});
  EXPECT_EQ(post.status, 421);
  EXPECT_TRUE(s.rec.all().empty());
  for (const auto& name : machine_host_names()) EXPECT_EQ(with_host("/api/info", name + port).status, 200) << name;

  // the tunnel's public host passes only while the tunnel runs
  {
    std::lock_guard<std::mutex> lk(s.web.tunnel_status->mu);
    s.web.tunnel_status->state = "on";
    s.web.tunnel_status->url = "https://bright-lake.trycloudflare.com";
  }
  EXPECT_EQ(with_host("/api/info", "bright-lake.trycloudflare.com").status, 200);
  EXPECT_EQ(with_host("/api/info", "other-lake.trycloudflare.com").status, 421);
  {
    std::lock_guard<std::mutex> lk(s.web.tunnel_status->mu);
    s.web.tunnel_status->state = "off";
  }
  EXPECT_EQ(with_host("/api/info", "bright-lake.trycloudflare.com").status, 421);
  {
    std::lock_guard<std::mutex> lk(s.web.tunnel_status->mu);
    s.web.tunnel_status->state = "on";
    s.web.tunnel_status->url = "Events.Example.org";  // a fixed address typed without a scheme
  }
  EXPECT_EQ(with_host("/api/info", "events.example.org").status, 200);
}

}  // namespace
