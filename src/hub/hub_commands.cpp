/*
 * Implements the front end's service commands. hub_request unpacks the call's arguments and
 * forwards them to hub_call. hub_status optionally reloads the build-time settings and reports
 * them. hub_device_seed gathers host, user and platform facts, taking the host name from the
 * hostname program's output through a pipe, with COMPUTERNAME as the fallback.
 */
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

#include "base/text.h"
#include "hub/hub_call.h"

extern char** environ;

namespace {

// The output of the "hostname" program, or nothing when it cannot be started.
std::optional<std::string> hostname_output() {
  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 onto stdout gives the child its own
  // usable copy of the write end.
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
  // The parent closes its write end at once, so the read below sees end-of-file when the child
  // exits.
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
  // Reaps the child so it does not linger. Its exit status is not checked, so whatever it printed
  // is answered.
  while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  return out;
}

// An environment variable that is set and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  if (!valid_utf8(v)) return std::nullopt;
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
  // Other architectures fall back to the kernel's machine name, or "" when uname fails.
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
    // The token is dropped with the reload, so the next request logs in with the newly built
    // settings.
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
    host = trim_white_space(utf8_lossy(*out));
  }
  if (host.empty()) host = env_text("COMPUTERNAME").value_or("");
  // USER wins over USERNAME; each is used only when it is set and valid UTF-8.
  std::string user = env_text("USER").value_or(env_text("USERNAME").value_or(""));
  return {{"hostname", host}, {"user", user}, {"platform", "linux"}, {"arch", node_arch()}};
}
