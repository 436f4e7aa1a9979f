// The server's life (start, port in use, status, stop, restart) and its route table.
#include <gtest/gtest.h>

#include <future>

#include "web_harness.h"

using namespace webtest;

namespace {

// Returns the CommandError message, or an empty string when fn returns normally; other exception
// types propagate.
std::string error_of(auto fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "";
}

TEST(WebLifecycle, StatusBeforeStartAfterStartAndAfterStop) {
  Server s;
  // Comparing the exact text pins key order and the zero values reported before any start.
  EXPECT_EQ(dump_safe(web_status(s.web, call("web_status"))),
            R"({"running":false,"port":0,"lan":false,"local_url":"","lan_urls":[],"clients":0,)"
            R"("tunnel":{"state":"off","url":"","error":""}})");
  ojson st = s.start("op", "");
  EXPECT_EQ(st["running"], true);
  EXPECT_EQ(st["port"], s.port);
  EXPECT_EQ(st["lan"], false);
  EXPECT_EQ(st["local_url"], "http://localhost:" + std::to_string(s.port));
  EXPECT_EQ(st["lan_urls"], ojson::array());
  EXPECT_EQ(st["clients"], 0);
  EXPECT_EQ(s.get("/web/index.html").status, 200);

  // web_stop answers the stopped status straight away.
  ojson stopped = web_stop(s.web, call("web_stop"));
  EXPECT_EQ(stopped["running"], false);
  EXPECT_EQ(stopped["port"], 0);
  // the listener is gone shortly after the stop
  Resp r;
  // The listener closes asynchronously, so this polls for up to about 1 s (50 tries, 20 ms apart)
  // until the connection fails with status 0.
  for (int i = 0; i < 50; ++i) {
    r = s.get("/web/index.html");
    if (r.status == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(r.status, 0);
}

TEST(WebLifecycle, PortHeldByAnotherProgramGivesThePortMessage) {
  Server s;
  uint16_t port = free_port();
  // Another socket binds and listens on the loopback port first, so the server's bind there must
  // fail.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  s.port = port;
  std::string err = error_of([&] { s.start(); });
  // The message embeds the OS error text along with the port.
  EXPECT_EQ(err, "Port " + std::to_string(port) +
                     " is not available (Address already in use (os error 98)). Try another port.");
  // A failed start leaves the server reported as not running.
  EXPECT_EQ(web_status(s.web, call("web_status"))["running"], false);
  close(fd);
}

TEST(WebLifecycle, RestartOnTheSamePortWorksAndDropsSessionsButNotTheViewToken) {
  Server s;
  // The 48-byte key is long enough that the viewer receives the derived view token.
  std::string key(48, 'k');
  s.start("op", "viewer", key);
  std::string session = s.login("op");
  ASSERT_EQ(session.size(), 48u);
  std::string view_token = s.login("viewer");
  // The view token is 65 characters starting with 'v', unlike the 48-character session.
  ASSERT_EQ(view_token.size(), 65u);
  EXPECT_EQ(view_token[0], 'v');
  EXPECT_EQ(json::parse(s.get("/api/info", {"Authorization: Bearer " + session}).body)["role"], "control");

  for (int i = 0; i < 3; ++i) {
    ojson st = s.start("op", "viewer", key);
    EXPECT_EQ(st["running"], true);
  }
  // Restarting drops sessions, but the derived view token stays valid.
  EXPECT_EQ(json::parse(s.get("/api/info", {"Authorization: Bearer " + session}).body)["role"], "");
  EXPECT_EQ(json::parse(s.get("/api/info", {"Authorization: Bearer " + view_token}).body)["role"], "view");
}

TEST(WebLifecycle, RestartAsATaskOnTheOnlyWorkerStillBindsTheSamePort) {
  // The 1 gives the runtime a single worker, so the restart task and the held stream's connection
  // share it.
  Server s(1);
  s.start();
  Raw held(s.port);  // a phone watching keeps the old run's connection open
  held.get("/api/stream");
  ASSERT_TRUE(held.read_until([](const std::string& g) { return g.find("event: state") != std::string::npos; }, 3000));
  std::promise<std::string> done;
  // The promise carries the CommandError text, or an empty string on success.
  s.rt.spawn([&] {
    try {
      s.start();
      done.set_value("");
    } catch (const CommandError& e) {
      done.set_value(e.what());
    }
  });
  // Blocks until the task finishes; an empty result means the restart bound the same port.
  EXPECT_EQ(done.get_future().get(), "");
  EXPECT_EQ(s.get("/web/index.html").status, 200);
}

TEST(WebLifecycle, ArgumentErrorsLeaveTheRunningServerAlone) {
  Server s;
  s.start();
  // controlPassword is missing, so argument checking throws before the running server is touched.
  std::string err = error_of([&] { web_start(s.web, call("web_start", {{"port", s.port}, {"lan", false}})); });
  EXPECT_EQ(err, "invalid args `controlPassword` for command `web_start`: command web_start missing required key "
                 "controlPassword");
  EXPECT_EQ(s.get("/web/index.html").status, 200);
}

TEST(WebLifecycle, LanRunListensOnEveryInterface) {
  Server s;
  // The fourth argument asks for a LAN run.
  ojson st = s.start("", "", nullptr, true);
  EXPECT_EQ(st["lan"], true);
  // zero or one address, each with the port
  ASSERT_LE(st["lan_urls"].size(), 1u);
  for (auto& u : st["lan_urls"]) EXPECT_NE(u.get<std::string>().find(":" + std::to_string(s.port)), std::string::npos);
  EXPECT_EQ(s.get("/web/index.html").status, 200);
}

TEST(WebLifecycle, SnapshotPublishedWhileStoppedIsServedByTheNextRun) {
  Server s;
  // The snapshot and blob are stored while stopped, and the next run serves them.
  s.publish(R"({"a":1})");
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "activity"}, {"json", "[1]"}}));
  s.start();
  Resp r = s.get("/api/snapshot");
  EXPECT_NE(r.body.find(R"(,"snap":{"a":1}})"), std::string::npos) << r.body;
  EXPECT_EQ(s.get("/api/blob/activity").body, "[1]");
}

// One row of the route table.
struct RouteCase {
  const char* method;
  const char* path;
  long status;
  const char* location_or_type;  // Location for 307, Content-Type for 200
};

TEST(WebRoutes, TableOfPathsMethodsAndStatuses) {
  Server s;
  s.start();
  const RouteCase cases[] = {
      {"GET", "/", 307, "/web/index.html"},
      {"GET", "/view?token=abc", 307, "/web/view.html"},
      {"GET", "/remote", 307, "/web/remote.html"},
      {"GET", "/crew?item=7", 307, "/web/crew.html"},
      {"GET", "/web/", 200, "text/html"},
      {"GET", "/web/view", 200, "text/html"},
      {"GET", "/web/index.html", 200, "text/html"},
      {"GET", "/web/sw.js", 200, "text/javascript"},
      {"GET", "/web/view.js", 200, "text/javascript"},
      {"GET", "/web/manifest.json", 200, "application/json"},
      {"GET", "/web/icons/icon-192.png", 200, "image/png"},
      {"GET", "/lib/engine.js", 200, "text/javascript"},
      {"GET", "/js/ndimedia.js", 200, "text/javascript"},
      {"GET", "/css/fonts.css", 200, "text/css"},
      {"GET", "/fonts/inter.woff2", 200, "font/woff2"},
      {"GET", "/vendor/fontawesome/css/all.min.css", 200, "text/css"},
      {"GET", "/web", 404, ""},
      {"GET", "/index.html", 404, ""},
      {"GET", "/display.html", 404, ""},
      {"GET", "/js/shell/bridge.js", 404, ""},
      {"GET", "/js/windows/display.js", 404, ""},
      {"GET", "/css/app.css", 404, ""},
      {"GET", "/vendor/xlsx.full.min.js", 404, ""},
      {"GET", "/lib/../index.html", 404, ""},
      {"GET", "/web/%2e%2e/index.html", 404, ""},
      {"GET", "/web/missing.html", 404, ""},
      {"GET", "/api/blob/a/b", 404, ""},
      {"GET", "/api/blob/", 404, ""},
      {"GET", "/api/ndi/", 404, ""},
      {"GET", "/api/other", 404, ""},
      {"GET", "/web/%ff.html", 400, ""},
      {"POST", "/", 405, ""},
      {"POST", "/web/view.html", 405, ""},
      {"GET", "/api/login", 405, ""},
      {"GET", "/api/action", 405, ""},
      {"PUT", "/api/info", 405, ""},
      {"DELETE", "/api/blob/media", 405, ""},
      {"HEAD", "/api/login", 405, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    Resp r = request(c.method, s.base + c.path);
    EXPECT_EQ(r.status, c.status);
    // A 400 body is not checked; every other non-200 status must have an empty body.
    if (c.status == 307) {
      EXPECT_EQ(r.header("location"), c.location_or_type);
      EXPECT_EQ(r.body, "");
    } else if (c.status == 200) {
      EXPECT_EQ(r.header("content-type"), c.location_or_type);
      EXPECT_EQ(r.header("cache-control"), "no-cache");
      EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    } else if (c.status != 400) {
      EXPECT_EQ(r.body, "");
    }
    // No route answers with a CORS header.
    EXPECT_FALSE(r.has("access-control-allow-origin"));
  }
}

TEST(WebRoutes, StaticFilesCarryTheStoredBytesAndHeadHasNoBody) {
  Server s;
  s.start();
  Resp get = s.get("/web/sw.js");
  // The body is exactly the stored bytes.
  EXPECT_EQ(get.body, "self.addEventListener(\"fetch\", () => {});\n");
  EXPECT_TRUE(get.has("date"));
  Resp head = request("HEAD", s.base + "/web/sw.js");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-type"), "text/javascript");
  // HEAD reports the GET body's length but sends no body.
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.body, "");
}

TEST(WebRoutes, OversizedBodyIsRefusedWith413) {
  Server s;
  s.start("op");
  // 10 bytes over the 2 MiB limit.
  std::string big(2 * 1024 * 1024 + 10, 'x');
  Resp r = s.post_json("/api/action", big);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "Failed to buffer the request body: length limit exceeded");
  // a body just under the limit is read (and then refused as JSON)
  Resp ok = s.post_json("/api/action", std::string(2 * 1024 * 1024 - 10, ' ') + "{\"name\":1}");
  EXPECT_EQ(ok.status, 422);
}

TEST(WebRoutes, KeepAliveConnectionServesSeveralRequests) {
  Server s;
  s.start();
  Raw c(s.port);
  // Two pipelined requests in one write; the 404 arriving means both were answered on one
  // connection.
  c.send_text("GET /web/sw.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nGET /nope HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(c.read_until([](const std::string& g) { return g.find("404 Not Found") != std::string::npos; }, 3000));
  EXPECT_NE(c.got.find("200 OK"), std::string::npos);
}

// A client has a fixed time to send each request; an event stream is not bound by it.
TEST(WebLifecycle, SlowRequestsAreCutAtTheDeadlineWhileAnEventStreamLivesOn) {
  Server s;
  // The environment is copied, its deadline shortened to 600 ms, and set back before start so the
  // run uses it.
  WebEnv env = s.web.env();
  env.request_deadline = std::chrono::milliseconds(600);
  s.web.set_env(env);
  s.start();
  Raw stream(s.port);
  stream.get("/api/stream");
  // The stream is opened first and waits for its first state event.
  ASSERT_TRUE(stream.read_until([](const std::string& g) { return count_events(g, "state") == 1; }, 3000));

  Raw half_head(s.port);
  half_head.send_text("GET /api/info HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  Raw silent(s.port);
  Raw half_body(s.port);
  // The head declares 40 bytes, but fewer follow.
  half_body.send_text("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                      "Content-Length: 40\r\n\r\n{\"password\":");
  Raw kept(s.port);  // served once, then says nothing more
  kept.send_text("GET /web/sw.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(kept.read_until([](const std::string& g) { return g.find("fetch") != std::string::npos; }, 3000));
  // slow but in time: the rest of the head follows well before the deadline
  Raw in_time(s.port);
  in_time.send_text("GET /api/info HTTP/1.1\r\n");

  // At 150 ms the half head is still well inside its 600 ms.
  EXPECT_FALSE(half_head.wait_closed(150)) << "cut before its time";
  // Connection: close makes the server close once it has answered, so wait_closed sees the whole
  // reply.
  in_time.send_text("Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(in_time.wait_closed(3000));
  EXPECT_NE(in_time.got.find("200 OK"), std::string::npos) << in_time.got;

  for (Raw* r : {&half_head, &silent, &half_body, &kept}) {
    EXPECT_TRUE(r->wait_closed(3000));
    // All four are cut; only kept has a 2xx status line, at offset 0.
    EXPECT_EQ(r->got.find("HTTP/1.1 2"), r == &kept ? 0u : std::string::npos) << r->got;
  }

  // the second "time" event comes 2 s after the first, well past the deadline
  EXPECT_TRUE(stream.read_until([](const std::string& g) { return count_events(g, "time") >= 2; }, 4000));
  // The stream stays open past the request deadline.
  EXPECT_FALSE(stream.eof);
  EXPECT_EQ(s.get("/api/info").status, 200);
}

TEST(WebLifecycle, StopClosesIdleConnectionsAtOnce) {
  Server s;
  s.start();
  Raw c(s.port);
  c.send_text("GET /web/sw.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(c.read_until([](const std::string& g) { return g.find("fetch") != std::string::npos; }, 3000));
  // Stopping closes even an idle keep-alive connection within 2 s.
  stop_web_server(s.web);
  EXPECT_TRUE(c.wait_closed(2000));
}

}  // namespace
