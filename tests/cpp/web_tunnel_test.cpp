// The public tunnel with a stand-in tool (tests/fixtures/tunnel/cloudflared) in the data
// folder's "bin", and a release host on 127.0.0.1 for the download.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "web/tunnel.h"
#include "web_harness.h"

using namespace webtest;
namespace fs = std::filesystem;

namespace {

const fs::path kStandIn = fs::path(ZQ_SOURCE_DIR) / "tests/fixtures/tunnel/cloudflared";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh temporary data folder per use, removed with its contents on destruction. Without
// install() the tunnel has no tool in "bin" and must download one.
struct Folder {
  fs::path dir;
  Folder() {
    char tmpl[] = "/tmp/zq-tunnel-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(dir); }
  fs::path log() const { return dir / "standin.log"; }
  void install() {
    fs::create_directories(dir / "bin");
    fs::copy_file(kStandIn, dir / "bin" / "cloudflared");
  }
};

// The stand-in's behaviour and the quick domain come through the environment it inherits.
struct Env {
  // The variables are set with overwrite and never unset, so each test sets the mode it needs.
  // "quick.test" is the domain quick_link_in must match.
  explicit Env(const Folder& f, const char* mode, bool exit_at_once = false) {
    setenv("STANDIN_TUNNEL_LOG", f.log().c_str(), 1);
    setenv("STANDIN_TUNNEL_MODE", mode, 1);
    setenv("STANDIN_TUNNEL_EXIT", exit_at_once ? "1" : "0", 1);
    setenv("ZQ_TUNNEL_QUICK_DOMAIN", "quick.test", 1);
  }
};

// Re-parses the dumped status so it compares as a plain json value against json literals.
json status(Web& w) { return json::parse(read_tunnel_status(w).dump()); }

// the tunnel's steps take a tool start and a download: longer than the harness's default wait
bool soon(auto pred, int ms = 8000) { return eventually(pred, ms); }

// Splits each line at its first colon, so a value may contain colons. Lines without one are
// skipped, a repeated key keeps its last value, and a missing log yields an empty map.
std::map<std::string, std::string> read_log(const Folder& f) {
  std::map<std::string, std::string> out;
  std::ifstream in(f.log());
  for (std::string line; std::getline(in, line);) {
    auto c = line.find(':');
    if (c != std::string::npos) out[line.substr(0, c)] = line.substr(c + 1);
  }
  return out;
}

ojson start(Server& s, const Folder& f, json args) { return tunnel_start(s.web, f.dir, call("tunnel_start", std::move(args))); }

// Without s.start() the call throws, and the status record stays at its off defaults.
TEST(Tunnel, NeedsARunningServer) {
  Server s;
  Folder f;
  try {
    start(s, f, {{"token", nullptr}});
    ADD_FAILURE() << "started without a server";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Start the web server first.");
  }
  EXPECT_EQ(status(s.web), (json{{"state", "off"}, {"url", ""}, {"error", ""}}));
}

TEST(Tunnel, NamedRunGetsTheTokenInItsEnvironmentAndGoesOnAtRegistration) {
  Server s;
  s.start();
  Folder f;
  f.install();
  Env env(f, "named");
  int stray = open("/dev/null", O_RDONLY);  // not close-on-exec: the tool must not get it
  ASSERT_GE(dup2(stray, 77), 0);
  // The blanks around the token are trimmed before it reaches the tool, and fixedUrl becomes the
  // reported url.
  ojson first = start(s, f, {{"token", "  tok-secret  "}, {"fixedUrl", "https://live.example"}});
  close(77);
  close(stray);
  // The call returns "starting" at once; "on" comes later from the runner.
  EXPECT_EQ(first.dump(), R"({"state":"starting","url":"","error":""})");
  ASSERT_TRUE(soon([&] { return status(s.web)["state"] == "on"; })) << status(s.web);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the "ERR" line after "on"
  EXPECT_EQ(status(s.web), (json{{"state", "on"}, {"url", "https://live.example"}, {"error", ""}}));
  ASSERT_TRUE(soon([&] { return fs::exists(f.log()); }));
  auto log = read_log(f);
  // The token reaches the tool only through its environment, never in its arguments.
  EXPECT_EQ(log["args"], "tunnel --no-autoupdate run");
  EXPECT_EQ(log["token"], "tok-secret");
  EXPECT_EQ(log["stdin"], "/dev/null");
  EXPECT_EQ(log["stdout"], "/dev/null");
  // The spaces around 77 keep a descriptor such as 177 from matching.
  EXPECT_EQ(log["fds"].find(" 77 "), std::string::npos) << log["fds"];
  // web_status carries the same record
  EXPECT_EQ(web_status(s.web, call("web_status"))["tunnel"]["state"], "on");

  // The pid is read under the process record's mutex, which the runner also uses.
  pid_t pid;
  {
    std::lock_guard<std::mutex> lk(s.web.tunnel_process->mu);
    ASSERT_TRUE(s.web.tunnel_process->process);
    pid = s.web.tunnel_process->process->pid;
  }
  EXPECT_EQ(tunnel_stop(s.web, call("tunnel_stop")).dump(), R"({"state":"off","url":"","error":""})");
  // Signal 0 still succeeds on a zombie, so this also requires the stop to have reaped the tool.
  EXPECT_NE(kill(pid, 0), 0) << "the tool still runs";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the runner's end of output
  EXPECT_EQ(status(s.web)["state"], "off");
}

TEST(Tunnel, QuickRunTakesTheFirstLinkAndAnEndedToolIsAnError) {
  Server s;
  s.start();
  Folder f;
  f.install();
  {
    Env env(f, "quick");
    // A token of blanks counts as none, so the tool runs as a quick tunnel pointed at the local
    // server.
    start(s, f, {{"token", "   "}});
    ASSERT_TRUE(soon([&] { return status(s.web)["url"] != ""; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A quick run reports its link while still "starting".
    EXPECT_EQ(status(s.web), (json{{"state", "starting"}, {"url", "https://abc-def.quick.test"}, {"error", ""}}));
    EXPECT_EQ(read_log(f)["args"], "tunnel --no-autoupdate --url http://127.0.0.1:" + std::to_string(s.port));
    EXPECT_EQ(read_log(f)["token"], "");
  }
  {
    // Restarting kills the old tool first; this one registers and then ends by itself.
    Env env(f, "named", true);
    EXPECT_EQ(start(s, f, {{"token", "t"}, {"fixedUrl", "https://fixed.example"}}).dump(),
              R"({"state":"starting","url":"","error":""})");
    ASSERT_TRUE(soon([&] { return status(s.web)["state"] == "error"; })) << status(s.web);
    // The fixed url is kept alongside the error once the tool ends by itself.
    EXPECT_EQ(status(s.web), (json{{"state", "error"}, {"url", "https://fixed.example"},
                                   {"error", "The tunnel stopped. Check the internet connection and try again."}}));
  }
  // Ends the tunnel so the tool doesn't outlive the test.
  tunnel_stop(s.web, call("tunnel_stop"));
}

TEST(Tunnel, QuickLinkIsCutAtBlanksAndBars) {
  const struct {
    const char* line;
    const char* link;
  } cases[] = {
      {"|  https://a-b.quick.test   |", "https://a-b.quick.test"},
      {"INF https://a.quick.test|x", "https://a.quick.test"},
      {"see https://a.quick.test\xC2\xA0next", "https://a.quick.test"},
      {"https://other.example", ""},
      {"http://a.quick.test", ""},
  };
  // The link ends at a blank, a bar or a no-break space. It must be https and under the quick
  // domain, or the result is empty.
  for (const auto& c : cases) EXPECT_EQ(quick_link_in(c.line, "quick.test"), c.link) << c.line;
}

// ---- download ----------------------------------------------------------------------------

std::string sha256(const std::string& b) {
  // Lowercase hex of the digest. snprintf with size 3 writes two digits and a NUL, so the last NUL
  // ends the 64-character string at hex[64].
  unsigned char md[32];
  unsigned n = 0;
  EVP_Digest(b.data(), b.size(), md, &n, EVP_sha256(), nullptr);
  char hex[65];
  for (int i = 0; i < 32; ++i) snprintf(hex + 2 * i, 3, "%02x", md[i]);
  return hex;
}

// Serves "/release" (the release record) and "/asset" (the tool) on 127.0.0.1.
struct ReleaseHost {
  // Listening socket bound to loopback port 0, so the kernel picks a free port, which getsockname
  // reads back into port.
  int fd = -1;
  uint16_t port = 0;
  std::string record, asset;
  int asset_delay_ms = 0;
  std::atomic<bool> stop{false};
  std::thread th;
  ReleaseHost() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, 8);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
  void run() {
    // Serves one connection at a time and reads only up to the end of the headers. Any request not
    // starting "GET /asset" gets the release record. The 100 ms poll timeout lets the stop flag be
    // seen promptly.
    th = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        int c = accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        std::string req;
        char buf[2048];
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          req.append(buf, size_t(n));
        }
        bool is_asset = req.rfind("GET /asset", 0) == 0;
        if (is_asset) std::this_thread::sleep_for(std::chrono::milliseconds(asset_delay_ms));
        const std::string& body = is_asset ? asset : record;
        std::string out = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
        (void)::send(c, out.data(), out.size(), MSG_NOSIGNAL);
        close(c);
      }
    });
  }
  // Joins the serving thread before closing the socket it polls.
  ~ReleaseHost() {
    stop = true;
    if (th.joinable()) th.join();
    close(fd);
  }
};

TEST(TunnelDownload, ChecksTheSizeAndChecksumBeforeInstallingAndAStopEndsTheRun) {
  const std::string tool = slurp(kStandIn);
  ReleaseHost host;
  host.asset = tool;
  host.run();
  setenv("ZQ_TUNNEL_RELEASE_URL", (host.base() + "/release").c_str(), 1);
  // The release record lists a decoy asset first, then the named asset with its size and URL. A
  // null digest leaves the "digest" field out entirely.
  auto record = [&](json digest) {
    json a = {{"name", "cloudflared-linux-amd64"}, {"size", tool.size()}, {"browser_download_url", host.base() + "/asset"}};
    if (!digest.is_null()) a["digest"] = digest;
    return json{{"assets", json::array({{{"name", "other"}}, a})}}.dump();
  };
  Server s;
  s.start();

  // A missing digest and the digest of a different file each end the run with an error before
  // anything is installed.
  const struct {
    json digest;
    const char* error;
  } bad[] = {
      {nullptr, "Download failed: no published checksum"},
      {"sha256:" + sha256(tool + "x"), "Download failed: the file does not match its published checksum"},
  };
  // A fresh folder without install() forces a download each time. The absent log shows the tool
  // never ran.
  for (const auto& c : bad) {
    Folder f;
    Env env(f, "named");
    host.record = record(c.digest);
    start(s, f, {{"token", "t"}});
    ASSERT_TRUE(soon([&] { return status(s.web)["state"] == "error"; })) << status(s.web);
    EXPECT_EQ(status(s.web)["error"], c.error);
    EXPECT_FALSE(fs::exists(f.dir / "bin" / "cloudflared"));
    EXPECT_FALSE(fs::exists(f.log())) << "an unchecked tool was run";
  }

  {
    Folder f;
    Env env(f, "named");
    host.record = record("sha256:" + sha256(tool));
    start(s, f, {{"token", "t"}});
    ASSERT_TRUE(soon([&] { return status(s.web)["state"] == "on"; })) << status(s.web);
    auto perms = fs::status(f.dir / "bin" / "cloudflared").permissions();
    // The installed tool is executable at 0755, and the partial download file is gone.
    EXPECT_EQ(perms & fs::perms::all, fs::perms(0755));
    EXPECT_FALSE(fs::exists(f.dir / "bin" / "cloudflared.part"));
    tunnel_stop(s.web, call("tunnel_stop"));
  }

  {
    // Stopped while the file is on its way: the tool is never started.
    Folder f;
    Env env(f, "named");
    // Delays the asset by 800 ms so the stop lands while the state is "downloading".
    host.asset_delay_ms = 800;
    start(s, f, {{"token", "t"}});
    ASSERT_TRUE(soon([&] { return status(s.web)["state"] == "downloading"; }));
    tunnel_stop(s.web, call("tunnel_stop"));
    // The download still completes and installs the tool, but the runner must not start it after
    // the stop.
    ASSERT_TRUE(soon([&] { return fs::exists(f.dir / "bin" / "cloudflared"); }, 5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(f.log())) << "the tool started after the stop";
    EXPECT_EQ(status(s.web), (json{{"state", "off"}, {"url", ""}, {"error", ""}}));
  }
}

}  // namespace
