#include "hub/hub_commands.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>

#include "hub/hub_call.h"

extern char** environ;

namespace {

// Appends the UTF-8 form of a code point.
void put(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-8, replacing each maximal invalid sequence by U+FFFD; `valid` tells whether any was.
std::u32string decode(const std::string& s, bool* valid = nullptr) {
  std::u32string out;
  bool ok = true;
  size_t i = 0, n = s.size();
  auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out += char32_t(b);
      ++i;
      continue;
    }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) need = 1, cp = b & 0x1F;
    else if (b == 0xE0) need = 2, lo = 0xA0, cp = b & 0x0F;
    else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) need = 2, cp = b & 0x0F;
    else if (b == 0xED) need = 2, hi = 0x9F, cp = b & 0x0F;
    else if (b == 0xF0) need = 3, lo = 0x90, cp = b & 0x07;
    else if (b >= 0xF1 && b <= 0xF3) need = 3, cp = b & 0x07;
    else if (b == 0xF4) need = 3, hi = 0x8F, cp = b & 0x07;
    else {
      out += U'\uFFFD';
      ok = false;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool whole = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char first_lo = k == 0 ? lo : 0x80, first_hi = k == 0 ? hi : 0xBF;
      if (j >= n || byte(j) < first_lo || byte(j) > first_hi) {
        whole = false;
        break;
      }
      cp = (cp << 6) | (byte(j) & 0x3F);
    }
    if (whole) {
      out += cp;
    } else {
      out += U'\uFFFD';
      ok = false;
    }
    i = j;
  }
  if (valid) *valid = ok;
  return out;
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string encode(const std::u32string& cps) {
  std::string out;
  for (char32_t c : cps) put(out, c);
  return out;
}

// The output of the "hostname" program, or nothing when it cannot be started.
std::optional<std::string> hostname_output() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  char name[] = "hostname";
  char* argv[] = {name, nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "hostname", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t got = read(fds[0], buf, sizeof buf);
    if (got > 0) out.append(buf, size_t(got));
    else if (got < 0 && errno == EINTR) continue;
    else break;
  }
  close(fds[0]);
  int st = 0;
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  bool valid = false;
  decode(v, &valid);
  if (!valid) return std::nullopt;
  return std::string(v);
}

// The architecture in Node.js naming, as the device id has always been derived from it.
std::string node_arch() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "ia32";
#elif defined(__arm__)
  return "arm";
#else
  utsname u{};
  return uname(&u) == 0 ? std::string(u.machine) : std::string();
#endif
}

}  // namespace

json hub_request(Hub& hub, const Call& c) {
  std::string method = args::text(c, "method");
  std::string path = args::text(c, "path");
  json query = args::any(c, "query");
  json body = args::any(c, "body");
  try {
    return hub_call(hub, method, path, query, body);
  } catch (const std::exception& e) {
    return {{"success", false}, {"error", e.what()}};
  }
}

json hub_status(Hub& hub, const Call& c) {
  if (args::opt_boolean(c, "reload").value_or(false)) {
    hub.replace_settings(load_hub_config(std::nullopt));
    hub.clear_token();
  }
  HubSettings s = hub.settings_copy();
  return {{"configured", !s.api_url.empty() && !s.client_id.empty() && !s.client_secret.empty()},
          {"apiUrl", s.api_url},
          {"baseUrl", s.base_url},
          {"appSlug", s.app_slug}};
}

json hub_device_seed(const Call&) {
  std::string host;
  if (auto out = hostname_output()) {
    std::u32string cps = decode(*out);
    size_t a = 0, b = cps.size();
    while (a < b && white_space(cps[a])) ++a;
    while (b > a && white_space(cps[b - 1])) --b;
    host = encode(cps.substr(a, b - a));
  }
  if (host.empty()) host = env_text("COMPUTERNAME").value_or("");
  std::string user = env_text("USER").value_or(env_text("USERNAME").value_or(""));
  return {{"hostname", host}, {"user", user}, {"platform", "linux"}, {"arch", node_arch()}};
}
