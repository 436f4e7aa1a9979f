// The update check against a small HTTP server of the test's own on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/update_check.h"

namespace {

// One canned reply. Each line in extra must end in CRLF, because it is inserted just before the
// blank line that ends the header.
struct Canned {
  int status;
  std::string body;
  std::string extra;  // more header lines
};

// Answers each request from a table by path and remembers the request heads.
class FeedServer {
 public:
  // Binds to port 0 on loopback so the kernel picks a free port, which getsockname then reads
  // back. The serving thread starts only after the socket is listening.
  explicit FeedServer(std::map<std::string, Canned> routes) : routes_(std::move(routes)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listen(fd_, 16);
    th_ = std::thread([this] { serve(); });
  }
  // The order matters. stop_ is set first, then shutdown and close make the blocked accept fail so
  // serve returns, and only then is the thread joined. Joining before closing would wait forever
  // on accept.
  ~FeedServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    th_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy taken under the lock, because serve appends to heads_ from its own thread.
  std::vector<std::string> heads() {
    std::lock_guard<std::mutex> lk(mu_);
    return heads_;
  }

 private:
  // Handles one request per connection: it reads up to the end of the header, records the head,
  // picks a route by path, writes a Connection: close reply with a Content-Length, and closes the
  // socket.
  void serve() {
    while (!stop_) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // Only the head is read; any request body is ignored.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, size_t(n));
      }
      {
        std::lock_guard<std::mutex> lk(mu_);
        heads_.push_back(req);
      }
      // Takes the text between the method and the next space. The fixed offset 4 fits a
      // three-letter method plus a space, so "GET /feed HTTP/1.1" gives "/feed".
      std::string path = req.substr(4, req.find(' ', 4) - 4);
      auto it = routes_.find(path);
      // Unknown paths get a 404 with the body "no".
      Canned r = it == routes_.end() ? Canned{404, "no", ""} : it->second;
      std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                        std::to_string(r.body.size()) + "\r\nConnection: close\r\n" + r.extra + "\r\n" + r.body;
      size_t off = 0;
      // Loops because write may send fewer bytes than asked for.
      while (off < out.size()) {
        ssize_t n = write(c, out.data() + off, out.size() - off);
        if (n <= 0) break;
        off += size_t(n);
      }
      close(c);
    }
  }
  std::map<std::string, Canned> routes_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread th_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::string> heads_;
};

}  // namespace

// Absent, empty or invalid-text overrides fall back to the built-in https address. An accepted
// override is returned unchanged. Everything else gives nullopt: an upper-case scheme, a leading
// space, another scheme, a host that only starts like localhost, and a user-info or
// percent-encoded trick.
TEST(UpdateCheck, AddressRules) {
  EXPECT_EQ(update_feed_url(std::nullopt), kBuiltInUpdateUrl);
  EXPECT_EQ(update_feed_url(std::string()), kBuiltInUpdateUrl);
  EXPECT_EQ(update_feed_url(std::string("\xff\xfe")), kBuiltInUpdateUrl);  // not valid text
  EXPECT_EQ(std::string(kBuiltInUpdateUrl).rfind("https://", 0), 0u);
  EXPECT_NE(std::string(kBuiltInUpdateUrl).find("/apps/countdown/latest.json"), std::string::npos);
  for (std::string ok : {"https://x.example/f.json", "http://localhost:8080/f", "http://127.0.0.1:1/a?b",
                         "http://localhost/f", "http://127.0.0.1"}) {
    EXPECT_EQ(update_feed_url(ok), ok) << ok;
  }
  // Plain http goes only to a host that is exactly localhost or 127.0.0.1.
  for (std::string bad : {"http://example.com/f", "HTTPS://x.example/", " https://x.example/", "http://", "ftp://x",
                          "http://127.0.0.2/", "http://localhost.example.net/f.json", "http://127.0.0.1.example.net/",
                          "http://localhostx:8080/", "http://localhost@example.net/", "http://127.0.0.1:80@example.net/",
                          "http://localhost%2eexample.net/"})
    EXPECT_EQ(update_feed_url(bad), std::nullopt) << bad;
}

TEST(UpdateCheck, RepliesFromTheFeedServer) {
  // This 11 MiB body is valid JSON only as a whole. The client stops reading at 10 MiB, so the
  // cut-off reply cannot parse.
  std::string big(11 * 1024 * 1024, ' ');
  big[0] = '{';
  big.back() = '}';
  FeedServer srv({
      {"/feed", {200, R"({"version":"1.4.0","zeta":1,"alpha":{"x":[1,2]}})", "Content-Type: application/json\r\n"}},
      {"/gone", {404, "not here", ""}},
      {"/broken", {500, "{}", ""}},
      {"/list", {200, "[1,2]", ""}},
      {"/text", {200, "version 2", ""}},
      {"/empty", {200, "", ""}},
      {"/emptyobj", {200, "{}", ""}},
      {"/badutf8", {200, "{\"notes\":\"a\xff" "b\"}", ""}},
      {"/moved", {302, "", "Location: /feed\r\n"}},
      {"/huge", {200, big, ""}},
  });

  ojson r = fetch_update_feed_from(srv.url("/feed"));
  // The feed keeps the key order the server sent, with zeta still before alpha.
  EXPECT_EQ(r.dump(), R"({"feed":{"version":"1.4.0","zeta":1,"alpha":{"x":[1,2]}},"ok":true})");
  std::string head = srv.heads().at(0);
  EXPECT_NE(head.find("GET /feed HTTP/1.1"), std::string::npos);
  EXPECT_NE(head.find("Accept: application/json\r\n"), std::string::npos);
  // The request must send Accept: application/json and no User-Agent header.
  EXPECT_EQ(head.find("User-Agent"), std::string::npos);

  // A 404 sets missing to true, while a 500 sets it to false; both replies carry the address that
  // was asked.
  EXPECT_EQ(fetch_update_feed_from(srv.url("/gone")).dump(),
            R"({"error":"No update information (404).","missing":true,"ok":false,"url":")" + srv.url("/gone") + "\"}");
  EXPECT_EQ(fetch_update_feed_from(srv.url("/broken")).dump(),
            R"({"error":"No update information (500).","missing":false,"ok":false,"url":")" + srv.url("/broken") +
                "\"}");
  // An array, plain text, an empty body and an oversized body all produce the same "couldn't be
  // read" error.
  for (const char* p : {"/list", "/text", "/empty", "/huge"}) {
    ojson got = fetch_update_feed_from(srv.url(p));
    // The check gives up after 10 s; a starved machine can take longer than that for the
    // 10 MiB the client reads before it stops, so such a run is tried again.
    for (int again = 0; again < 5 && got.value("offline", false) &&
                        got.value("error", "").find("timed out") != std::string::npos;
         ++again)
      got = fetch_update_feed_from(srv.url(p));
    EXPECT_EQ(got.dump(), R"({"error":"The update information couldn't be read.","ok":false})") << p;
  }
  EXPECT_EQ(fetch_update_feed_from(srv.url("/emptyobj")).dump(), R"({"feed":{},"ok":true})");
  // Invalid UTF-8 in the feed becomes the replacement character instead of failing the whole feed.
  EXPECT_EQ(fetch_update_feed_from(srv.url("/badutf8"))["feed"]["notes"], "a\xEF\xBF\xBD" "b");
  // The 302 is followed to /feed, so the redirected fetch returns that feed.
  EXPECT_EQ(fetch_update_feed_from(srv.url("/moved"))["feed"]["version"], "1.4.0");

  // Refused overrides make no request at all.
  size_t asked = srv.heads().size();
  std::string upper = srv.url("/feed");
  // Upper-casing the scheme breaks the address rule, so the fetch returns the https error. The
  // unchanged count of recorded heads shows the server was never contacted.
  upper.replace(0, 4, "HTTP");
  EXPECT_EQ(fetch_update_feed_from(upper).dump(), R"({"error":"The update address must be https.","ok":false})");
  EXPECT_EQ(srv.heads().size(), asked);
}

// Binds a free port and then closes it, so a connection to that port is refused. The reply marks
// offline, has no missing key, and carries a non-empty error.
TEST(UpdateCheck, UnreachableServerIsOffline) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);  // nothing listens there now
  ojson r = fetch_update_feed_from("http://127.0.0.1:" + std::to_string(port) + "/feed");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["offline"], true);
  EXPECT_FALSE(r.contains("missing"));
  EXPECT_FALSE(r["error"].get<std::string>().empty());
  // Passes the prefix rule but is no usable address: the client's own failure.
  ojson bare = fetch_update_feed_from(std::string("https://"));
  // The https-only address reaches the client and fails there, which is also reported as offline.
  EXPECT_EQ(bare["offline"], true);
}
