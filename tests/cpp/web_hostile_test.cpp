// Requests from outside meant to take the server down or past its checks: bodies too deep,
// too big or of the wrong kinds, on every route that reads JSON, and foreign Host names.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>

#include "base/net.h"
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

namespace {

// A client with a small receive buffer that connects and then never reads.
int non_reader(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A request for the service worker on `r`, answered within the time: the server took the
// connection in and serves it.
bool served(Raw& r, int ms = 5000) {
  r.get("/web/sw.js");
  return r.read_until([](const std::string& g) { return g.find("fetch") != std::string::npos; }, ms);
}

// Whether the server reset or closed the connection within the time, seen without reading
// (reading would let the server's reply move on).
bool dropped_within(int fd, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    pollfd p{fd, POLLRDHUP, 0};
    if (poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP | POLLRDHUP))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace

// Clients that ask for a large reply and never read it keep their connections only until the
// reply has moved nothing for the write limit; the server answers others all the while.
TEST(WebHostile, ClientsThatNeverReadAreGivenUpWhileOthersAreServed) {
  Server s;
  WebEnv env = s.web.env();
  env.write_deadline = std::chrono::milliseconds(1500);
  s.web.set_env(env);
  s.start();
  s.publish(json{{"big", std::string(8 << 20, 'x')}}.dump());
  std::vector<int> fds;
  for (int i = 0; i < 12; ++i) {
    int fd = non_reader(s.port);
    ASSERT_GE(fd, 0);
    std::string req = i % 3 == 2 ? "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" : "";
    for (int k = 0; k < 4 && req.empty(); ++k) req += "GET /api/snapshot HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    fds.push_back(fd);
  }
  EXPECT_FALSE(dropped_within(fds[0], 400)) << "given up before the limit";
  EXPECT_EQ(s.get("/web/index.html").status, 200);
  for (size_t i = 0; i < fds.size(); ++i) EXPECT_TRUE(dropped_within(fds[i], 15000)) << "connection " << i;
  EXPECT_EQ(s.get("/web/index.html").status, 200);
  EXPECT_EQ(web_status(s.web, call("web_status"))["clients"], 0) << "the given-up streams are counted out";
  for (int fd : fds) close(fd);
}

// Past the cap a new connection is closed at once; a place freed is taken again.
TEST(WebHostile, OpenConnectionsStayWithinTheCap) {
  Server s;
  WebEnv env = s.web.env();
  env.max_connections = 8;
  s.web.set_env(env);
  s.start();
  std::vector<std::unique_ptr<Raw>> held;
  // from eight addresses, so the cap as a whole is what stops the rest
  for (uint32_t i = 0; i < 8; ++i) held.push_back(std::make_unique<Raw>(s.port, INADDR_LOOPBACK + 1 + i));
  // the eight are taken in by the server before the ninth comes
  ASSERT_TRUE(served(*held[7]));
  std::vector<std::unique_ptr<Raw>> more;
  for (uint32_t i = 0; i < 6; ++i) more.push_back(std::make_unique<Raw>(s.port, INADDR_LOOPBACK + 20 + i));
  for (auto& r : more) EXPECT_TRUE(r->wait_closed(5000)) << "past the cap";
  for (auto& r : held) EXPECT_FALSE(r->wait_closed(100)) << "within the cap";
  held.clear();
  Resp ok;
  for (int i = 0; i < 100 && ok.status != 200; ++i) {
    ok = s.get("/web/index.html");
    if (ok.status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(ok.status, 200) << "served once places are free";
}

// One address holds at most a quarter of the cap: its further connections are closed at once
// while other machines are still let in; a place it frees is its own again.
TEST(WebHostile, OneAddressCannotTakeTheWholeCap) {
  Server s;
  WebEnv env = s.web.env();
  env.max_connections = 16;
  s.web.set_env(env);
  s.start();
  const uint32_t greedy = INADDR_LOOPBACK + 40;
  std::vector<std::unique_ptr<Raw>> mine;
  for (int i = 0; i < 4; ++i) mine.push_back(std::make_unique<Raw>(s.port, greedy));
  ASSERT_TRUE(served(*mine[3]));
  std::vector<std::unique_ptr<Raw>> extra;
  for (int i = 0; i < 10; ++i) extra.push_back(std::make_unique<Raw>(s.port, greedy));
  for (auto& r : extra) EXPECT_TRUE(r->wait_closed(5000)) << "past the address's share";
  for (auto& r : mine) EXPECT_FALSE(r->wait_closed(100)) << "within the share";
  // other machines (and this one's own address) are served all the while
  for (uint32_t from : {INADDR_LOOPBACK + 41, INADDR_LOOPBACK + 42, uint32_t(INADDR_LOOPBACK)}) {
    Raw other(s.port, from);
    EXPECT_TRUE(served(other)) << from;
  }
  mine.pop_back();
  // until the server has counted the closed one out
  EXPECT_TRUE(eventually([&] {
    Raw again(s.port, greedy);
    return served(again, 1000);
  }, 10000)) << "a freed place is the address's own again";
}

// An event stream whose client reads nothing is closed once its backlog passes the bound, long
// before the system's buffer fills and the write limit would start; a stream whose client takes
// nothing for the write limit is closed even while its backlog is small.
TEST(WebHostile, EventStreamsThatFallBehindAreClosed) {
  for (bool big : {true, false}) {
    SCOPED_TRACE(big ? "past the bound" : "no progress");
    Server s;
    WebEnv env = s.web.env();
    env.write_deadline = big ? std::chrono::milliseconds(600000) : std::chrono::milliseconds(1500);
    s.web.set_env(env);
    s.start();
    int fd = non_reader(s.port);
    ASSERT_GE(fd, 0);
    const std::string req = "GET /api/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    ASSERT_TRUE(eventually([&] { return s.clients() == 1; }, 5000));
    bool dropped = false;
    for (int i = 0; i < 400 && !dropped; ++i) {
      // many snapshots, or one of a size the system takes without a blocked write
      if (big || i == 0) s.publish(json{{"n", i}, {"pad", std::string(big ? 64 << 10 : 300 << 10, char('a' + i % 26))}}.dump());
      dropped = dropped_within(fd, 50);
    }
    EXPECT_TRUE(dropped || dropped_within(fd, 8000));
    EXPECT_TRUE(eventually([&] { return s.clients() == 0; }, 5000));
    ::close(fd);
  }
}

// A head over the limit and lengths that contradict each other are answered, briefly, and closed.
TEST(WebHostile, BadHeadsGetAShortAnswer) {
  Server s;
  s.start();
  struct Case {
    std::string what, head, status;
  } cases[] = {
      {"header block too large", "GET /web/sw.js HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(12000, 'p') + "\r\n\r\n",
       "HTTP/1.1 431 "},
      {"two lengths", "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n{}",
       "HTTP/1.1 400 "},
      {"length and chunked", "POST /api/chat HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    Raw r(s.port);
    r.send_text(c.head);
    const bool closed = r.wait_closed(3000);
    EXPECT_EQ(r.got.rfind(c.status, 0), 0u) << c.what << ": " << r.got.substr(0, 80);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_LT(r.got.size(), 400u) << c.what;
  }
}

TEST(ConnSlots, CapLeavesRoomForTheRestOfTheProgram) {
  EXPECT_EQ(descriptor_reserve(20000), 1024u);
  EXPECT_EQ(descriptor_reserve(1200), 600u);
  rlimit old{};
  getrlimit(RLIMIT_NOFILE, &old);
  rlimit low = old;
  low.rlim_cur = 1500;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  EXPECT_EQ(connection_cap(), 1500u - 750u);  // read afresh: a limit lowered while running counts
  ConnSlots group(0.5, 2);
  auto a = group.take(), b = group.take();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(group.take());
  a.reset();
  EXPECT_TRUE(group.take());
  setrlimit(RLIMIT_NOFILE, &old);
}

// An address holds a quarter of the group's cap; a refused take uses no place of the group, and a
// place that outlives its group still counts down.
TEST(ConnSlots, AnAddressHoldsItsShareOfTheGroup) {
  auto group = std::make_unique<ConnSlots>(1.0, 8);
  const uint32_t a = 0x7F000002, b = 0x7F000003;
  auto a1 = group->take(a), a2 = group->take(a);
  ASSERT_TRUE(a1 && a2);
  EXPECT_FALSE(group->take(a)) << "past the address's share";
  EXPECT_EQ(group->open(), 2u) << "a refused take holds no place";
  auto b1 = group->take(b), any = group->take();
  EXPECT_TRUE(b1 && any) << "other addresses, and connections counted by no address, still come in";
  a1.reset();
  EXPECT_TRUE(group->take(a)) << "a freed place is the address's own again";
  group.reset();
  a2.reset();  // outlives its group without harm
}
