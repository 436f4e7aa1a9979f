/*
 * Starts and watches a tunnel helper process that exposes the local web server publicly.
 * tunnel_start records the current run number and hands a job to a detached thread. run_tunnel
 * finds or downloads the tool, checking its size and SHA-256 against the release record, spawns it
 * with stderr piped back, and reads its log lines to move the shared TunnelStatus through
 * downloading, starting, on and error. Every status write first checks that the run number is
 * still the job's, so writes from a run no longer current are ignored. For a quick tunnel, a
 * second detached thread probes the announced link until it answers or its time runs out.
 */
#include "web/tunnel.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/http_client.h"
#include "base/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The final error when the tool's output ends while its run is not off and no earlier error was
// recorded.
const char* const kStopped = "The tunnel stopped. Check the internet connection and try again.";

// An unset variable and an empty one both give the fallback.
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Everything one run_tunnel thread works from. run is the status's run number at start, and the
// shared pointers keep the status and process slot alive for the detached thread.
struct TunnelJob {
  fs::path data_dir;
  std::optional<std::string> token;
  std::optional<std::string> fixed_url;
  uint16_t port = 0;
  uint64_t run = 0;
  std::shared_ptr<TunnelStatus> status;
  std::shared_ptr<TunnelProcessSlot> process;
};

// Writes only while `run` is still the current run.
void set_tunnel_status(TunnelStatus& st, uint64_t run, const std::string& state, const std::string& url,
                       const std::string& error) {
  std::lock_guard<std::mutex> lk(st.mu);
  if (st.run.load() != run) return;
  st.state = state;
  // A non-empty url replaces the stored one. An empty url keeps the stored one only in the
  // starting and on states, so entering downloading, error or off clears it.
  if (!url.empty()) st.url = url;
  else if (state != "starting" && state != "on") st.url.clear();
  st.error = error;
}

ojson status_json(TunnelStatus& st) {
  std::lock_guard<std::mutex> lk(st.mu);
  ojson j;
  j["state"] = st.state;
  j["url"] = st.url;
  j["error"] = st.error;
  return j;
}

// https anywhere; plain http only to this computer (the test release host).
std::optional<std::string> protocols_for(const std::string& url) {
  auto u = parse_url(url);
  if (!u) return std::nullopt;
  if (u->scheme == "https") return "https";
  // The returned list names the protocols the fetch may use; loopback hosts may use http as well
  // as https.
  if (u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost" || u->host == "[::1]")) return "http,https";
  return std::nullopt;
}

HttpResult fetch(const std::string& url, long timeout_s, bool follow) {
  HttpRequest r;
  r.url = url;
  r.timeout_s = timeout_s;
  // follow allows up to 10 redirects. The link probe passes false, so only a direct 200 counts
  // there.
  r.max_redirects = follow ? 10 : 0;
  auto p = protocols_for(url);
  if (!p) {
    HttpResult bad;
    bad.error = "only https addresses are allowed: " + url;
    return bad;
  }
  r.protocols = *p;
  return http_fetch(r);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // n receives the digest length, 32 bytes for SHA-256, so out holds 64 lowercase hex digits.
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

std::string asset_name() {
  utsname u{};
  uname(&u);
  // Any machine other than aarch64 gets the amd64 asset.
  return std::strcmp(u.machine, "aarch64") == 0 ? "cloudflared-linux-arm64" : "cloudflared-linux-amd64";
}

std::string sys_text(const std::error_code& ec) { return ec.message() + " (os error " + std::to_string(ec.value()) + ")"; }

// The tool in the data folder, then the usual install paths; empty when none exists.
fs::path locate_tool(const fs::path& data_dir) {
  // The first existing path wins, and an error from exists counts as not found.
  for (const fs::path& p : {data_dir / "bin" / "cloudflared", fs::path("/usr/local/bin/cloudflared"), fs::path("/usr/bin/cloudflared")}) {
    std::error_code ec;
    if (fs::exists(p, ec)) return p;
  }
  return {};
}

// Downloads the tool; the error text, or empty on success.
std::string download_tool(const TunnelJob& job, const fs::path& target) {
  HttpResult rel = fetch(tunnel_release_url(), 120, true);
  if (!rel.complete) return "Download failed: " + rel.error;
  if (rel.status >= 400) return "Download failed: HTTP status " + std::to_string(rel.status);
  json record = parse_json_bounded(rel.body, false);
  const std::string want = asset_name();
  std::string url, digest;
  int64_t size = -1;
  // Looks for the asset whose name matches this machine. If several match, fields present in a
  // later one overwrite the earlier values.
  if (record.is_object() && record.contains("assets") && record["assets"].is_array()) {
    for (const auto& a : record["assets"]) {
      if (!a.is_object() || a.value("name", json()) != want) continue;
      if (a.contains("browser_download_url") && a["browser_download_url"].is_string()) url = a["browser_download_url"];
      if (a.contains("digest") && a["digest"].is_string()) digest = a["digest"];
      if (a.contains("size") && a["size"].is_number_integer()) size = a["size"];
    }
  }
  if (url.empty()) return "Download failed: the release has no " + want;
  const std::string prefix = "sha256:";
  // The digest must be "sha256:" followed by 64 characters, and a size must be given; without
  // both, the file is never fetched.
  if (digest.compare(0, prefix.size(), prefix) != 0 || digest.size() != prefix.size() + 64 || size < 0)
    return "Download failed: no published checksum";
  HttpResult file = fetch(url, 120, true);
  if (!file.complete) return "Download failed: " + file.error;
  if (file.status >= 400) return "Download failed: HTTP status " + std::to_string(file.status);
  std::string want_hex = digest.substr(prefix.size());
  // Lowercased so it compares equal to sha256_hex, which emits lowercase.
  for (auto& ch : want_hex) ch = char(std::tolower(uint8_t(ch)));
  if (int64_t(file.body.size()) != size || sha256_hex(file.body) != want_hex)
    return "Download failed: the file does not match its published checksum";

  std::error_code ec;
  fs::create_directories(job.data_dir / "bin", ec);
  if (ec) return sys_text(ec);
  // The tool is written to a .part file and then renamed onto target, so target never holds a
  // half-written file.
  fs::path part = job.data_dir / "bin" / "cloudflared.part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(file.body.data(), std::streamsize(file.body.size()));
    out.close();
    // If errno is zero after the stream failed, EIO is reported.
    if (!out) return sys_text(std::error_code(errno ? errno : EIO, std::generic_category()));
  }
  fs::permissions(part, fs::perms(0755), fs::perm_options::replace, ec);
  if (ec) return sys_text(ec);
  fs::rename(part, target, ec);
  if (ec) return sys_text(ec);
  return "";
}

// Probes link + "/api/info" every 3 s while the run is still this one and still starting. A 200
// sets on. A fetch that cannot complete after 25 s also sets on, with a warning. After 120 s it
// ends in error. finish writes only if the url is still this link.
void check_public_link(std::string link, std::shared_ptr<TunnelStatus> st, uint64_t run) {
  auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] { return std::chrono::steady_clock::now() - start; };
  auto finish = [&](const std::string& state, const std::string& error) {
    std::lock_guard<std::mutex> lk(st->mu);
    if (st->run.load() == run && st->state == "starting" && st->url == link) {
      st->state = state;
      st->error = error;
    }
  };
  for (;;) {
    if (elapsed() >= std::chrono::seconds(120)) {
      finish("error", "Cloudflare gave a link but it isn't reachable yet. Press Go online again (check the internet connection).");
      return;
    }
    {
      std::lock_guard<std::mutex> lk(st->mu);
      if (st->run.load() != run || st->state != "starting") return;
    }
    HttpResult r = fetch(link + "/api/info", 8, false);
    if (r.complete && r.status == 200) {
      finish("on", "");
      return;
    }
    if (!r.complete && elapsed() > std::chrono::seconds(25)) {
      finish("on", "Couldn't check the link from this computer (its DNS may be slow). Open it on a phone to confirm.");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
}

// Starts the tool with stdin and stdout on /dev/null, stderr into `err_write`, no other
// descriptor inherited and the token only in the child's environment. The errno, or 0.
int spawn_tool(const fs::path& tool, const std::vector<std::string>& argv_s, const std::optional<std::string>& token,
               int err_write, pid_t& pid) {
  std::vector<char*> argv;
  // argv and envp point into argv_s and env_s, which must stay alive until posix_spawn returns.
  for (auto& a : argv_s) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_s;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "TUNNEL_TOKEN=", 13) != 0) env_s.emplace_back(*e);
  if (token) env_s.push_back("TUNNEL_TOKEN=" + *token);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, err_write, 2);
  // Closes every descriptor from 3 upward in the child after stderr is duplicated, so only 0, 1
  // and 2 remain.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // posix_spawn returns an error number rather than setting errno.
  int rc = posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc;
}

void run_tunnel(TunnelJob job) {
  TunnelStatus& st = *job.status;
  fs::path tool = locate_tool(job.data_dir);
  if (tool.empty()) {
    set_tunnel_status(st, job.run, "downloading", "", "");
    tool = job.data_dir / "bin" / "cloudflared";
    std::string err = download_tool(job, tool);
    if (!err.empty()) {
      set_tunnel_status(st, job.run, "error", "", err);
      return;
    }
  }
  set_tunnel_status(st, job.run, "starting", "", "");

  // A token that trims to empty runs a quick tunnel to the local port instead of a named one.
  std::string token = job.token ? trim_white_space(*job.token) : "";
  bool named = !token.empty();
  std::vector<std::string> argv = {tool.string(), "tunnel", "--no-autoupdate"};
  if (named) argv.push_back("run");
  else {
    argv.push_back("--url");
    argv.push_back("http://127.0.0.1:" + std::to_string(job.port));
  }

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child, except through the dup2 onto its stderr.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    set_tunnel_status(st, job.run, "error", "", std::string("Could not start cloudflared: ") + os_error_text(errno));
    return;
  }
  {
    // The run check, the start and storing the pid share one hold, so a stop in between
    // either comes first (nothing starts) or finds the pid to kill.
    std::lock_guard<std::mutex> lk(job.process->mu);
    if (job.status->run.load() != job.run) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    pid_t pid = -1;
    int rc = spawn_tool(tool, argv, named ? std::optional<std::string>(token) : std::nullopt, fds[1], pid);
    // The parent closes its write end at once, so read() sees end of file once the child's stderr
    // closes.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      set_tunnel_status(st, job.run, "error", "", std::string("Could not start cloudflared: ") + os_error_text(rc));
      return;
    }
    // The slot holds one tool process. Any pid still recorded there is killed and reaped before
    // the new pid is stored.
    if (job.process->process && job.process->process->pid > 0) {
      kill(job.process->process->pid, SIGKILL);  // an earlier tool left running
      waitpid(job.process->process->pid, nullptr, 0);
    }
    job.process->process = TunnelProcess{pid};
  }

  const std::string domain = tunnel_quick_domain();
  std::string buf;
  char chunk[4096];
  bool done = false;
  // Reads stderr line by line until end of file, a read error, or a line that is not valid UTF-8.
  while (!done) {
    ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buf.append(chunk, size_t(n));
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!valid_utf8(line)) {
        done = true;
        break;
      }
      // A named tunnel turns on at the first registered connection. Its url is fixedUrl, or the
      // stored url when fixedUrl is not given.
      if (named && line.find("Registered tunnel connection") != std::string::npos)
        set_tunnel_status(st, job.run, "on", job.fixed_url ? *job.fixed_url : "", "");
      if (!named) {
        std::string link = quick_link_in(line, domain);
        bool fresh = false;
        if (!link.empty()) {
          std::lock_guard<std::mutex> lk(st.mu);
          // Only the first link of a run is taken; later links are ignored while a url is stored.
          fresh = st.run.load() == job.run && st.url.empty();
        }
        if (fresh) {
          set_tunnel_status(st, job.run, "starting", link, "");
          std::thread(check_public_link, link, job.status, job.run).detach();
        }
      }
      // Stores the text after the first ERR and before any second ERR, trimmed, but only while the
      // state is not on. For example, "x ERR bad ERR y" stores "bad".
      auto err = line.find("ERR");
      if (err != std::string::npos) {
        std::string rest = line.substr(err + 3);
        auto next = rest.find("ERR");
        if (next != std::string::npos) rest = rest.substr(0, next);
        std::lock_guard<std::mutex> lk(st.mu);
        if (st.run.load() == job.run && st.state != "on") st.error = trim_white_space(rest);
      }
    }
  }
  close(fds[0]);
  std::lock_guard<std::mutex> lk(st.mu);
  // Reached when the tool's output ends. Unless the run was turned off, its state becomes error.
  if (st.run.load() == job.run && st.state != "off") {
    st.state = "error";
    if (st.error.empty()) st.error = kStopped;
  }
}

}  // namespace

// An environment variable can replace the release record address, and another can replace the
// quick-tunnel domain.
std::string tunnel_release_url() {
  return env_or("ZQ_TUNNEL_RELEASE_URL", "https://api.github.com/repos/cloudflare/cloudflared/releases/latest");
}
std::string tunnel_quick_domain() { return env_or("ZQ_TUNNEL_QUICK_DOMAIN", "trycloudflare.com"); }

std::string quick_link_in(const std::string& line, const std::string& domain) {
  auto at = line.find("https://");
  if (at == std::string::npos) return "";
  std::string rest = line.substr(at);
  size_t end = rest.size();
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '|' || leading_white_space(std::string_view(rest).substr(i)) > 0) {
      end = i;
      break;
    }
  }
  std::string link = rest.substr(0, end);
  return link.find(domain) != std::string::npos ? link : "";
}

ojson read_tunnel_status(Web& web) { return status_json(*web.tunnel_status); }

// Needs a running server for its port. The run number is read only after stop_tunnel, and the job
// writes status only while that number stays current.
ojson tunnel_start(Web& web, const std::optional<fs::path>& data_dir, const Call& c) {
  TunnelJob job;
  job.token = args::opt_text(c, "token");
  job.fixed_url = args::opt_text(c, "fixedUrl");
  {
    std::lock_guard<std::mutex> lk(web.server_mu);
    if (!web.server) throw CommandError("Start the web server first.");
    job.port = web.server->port;
  }
  stop_tunnel(web);
  // A missing data folder throws after the earlier tunnel has already been stopped.
  if (!data_dir) throw CommandError("the application data folder could not be found");
  job.data_dir = *data_dir;
  job.status = web.tunnel_status;
  job.process = web.tunnel_process;
  job.run = web.tunnel_status->run.load();
  set_tunnel_status(*job.status, job.run, "starting", "", "");
  std::thread(run_tunnel, std::move(job)).detach();
  return read_tunnel_status(web);
}

// Returns the status as it stands after the stop.
ojson tunnel_stop(Web& web, const Call&) {
  stop_tunnel(web);
  return read_tunnel_status(web);
}
