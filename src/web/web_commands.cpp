/*
 * Runs the sharing server's lifecycle and the web_* commands against one Web object: it guards the
 * server slot with server_mu, stops and reaps the tunnel child, reports status, and forwards
 * published text and passes to the shared stores. web_start stops any running server, gives a
 * fresh ServerState the shared stores, the machine's host names and the tunnel status, and stores
 * the handle only after the run has opened and started. read_web_status takes server_mu before the
 * tunnel status lock; stop_tunnel takes the process lock and then the status lock, without nesting
 * them.
 */
#include "web/web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/runtime.h"
#include "web/access.h"
#include "web/server.h"

// ---- Web -------------------------------------------------------------------------------

Web::Web()
    : passes(std::make_shared<PassStore>()),
      blobs(std::make_shared<BlobStore>()),
      snapshot(std::make_shared<SnapshotChannel>()),
      snapshot_rx(snapshot),
      tunnel_status(std::make_shared<TunnelStatus>()),
      tunnel_process(std::make_shared<TunnelProcessSlot>()) {}

void Web::set_env(WebEnv env) {
  std::lock_guard<std::mutex> lk(env_mu_);
  env_ = std::move(env);
}

WebEnv Web::env() const {
  std::lock_guard<std::mutex> lk(env_mu_);
  return env_;
}

ServerHandle::~ServerHandle() { fire(); }

void ServerHandle::fire() {
  if (run) run->stop();
  run.reset();
  state.reset();
}

// ---- lifecycle -------------------------------------------------------------------------

namespace {

// Takes the running server out of its slot and signals it.
void take_and_stop(Web& web) {
  std::lock_guard<std::mutex> lk(web.server_mu);
  if (!web.server) return;
  // Moving the optional out leaves it engaged with a moved-from handle, hence the reset; h's
  // destructor fires again at the end of scope but finds run already null.
  std::optional<ServerHandle> h = std::move(web.server);
  web.server.reset();
  h->fire();
}

// Once per process the soft descriptor limit is lifted to the hard one; a failure leaves the old
// limit in place and raises no error.
void raise_open_file_limit() {
  static std::once_flag once;
  std::call_once(once, [] {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
      rl.rlim_cur = rl.rlim_max;
      setrlimit(RLIMIT_NOFILE, &rl);
    }
  });
}

}  // namespace

void stop_web_server(Web& web) { take_and_stop(web); }

void stop_tunnel(Web& web) {
  {
    std::lock_guard<std::mutex> lk(web.tunnel_process->mu);
    // The slot is emptied first, so a second stop finds nothing to kill; waitpid reaps the child
    // and blocks until it has ended.
    auto p = std::move(web.tunnel_process->process);
    web.tunnel_process->process.reset();
    if (p && p->pid > 0) {
      kill(p->pid, SIGKILL);  // a process that already ended counts as stopped
      waitpid(p->pid, nullptr, 0);
    }
    ++web.tunnel_status->run;  // inside this hold, so a runner cannot start its tool after the stop
  }
  // Reset even when no process ran, so status reads off after every stop.
  std::lock_guard<std::mutex> lk(web.tunnel_status->mu);
  web.tunnel_status->state = "off";
  web.tunnel_status->url.clear();
  web.tunnel_status->error.clear();
}

std::optional<std::string> probe_lan_address() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(9);
  inet_pton(AF_INET, "192.0.2.1", &dst.sin_addr);
  // a UDP connect only picks the route and the local address; nothing is sent
  if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
      uint32_t a = ntohl(local.sin_addr.s_addr);
      if (a != 0 && (a >> 24) != 127) {
        char buf[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, &local.sin_addr, buf, sizeof buf)) out = buf;
      }
    }
  }
  close(fd);
  return out;
}

ojson read_web_status(Web& web) {
  std::lock_guard<std::mutex> lk(web.server_mu);
  ojson tunnel = ojson::object();
  {
    std::lock_guard<std::mutex> tl(web.tunnel_status->mu);
    tunnel["state"] = web.tunnel_status->state;
    tunnel["url"] = web.tunnel_status->url;
    tunnel["error"] = web.tunnel_status->error;
  }
  ojson st = ojson::object();
  if (!web.server) {
    st["running"] = false;
    st["port"] = 0;
    st["lan"] = false;
    st["local_url"] = "";
    st["lan_urls"] = ojson::array();
    st["clients"] = 0;
  } else {
    const ServerHandle& h = *web.server;
    std::string port = std::to_string(h.port);
    st["running"] = true;
    st["port"] = h.port;
    st["lan"] = h.lan;
    st["local_url"] = "http://localhost:" + port;
    st["lan_urls"] = ojson::array();
    // At most one LAN URL, probed again on each read.
    if (h.lan)
      if (auto addr = probe_lan_address()) st["lan_urls"].push_back("http://" + *addr + ":" + port);
    st["clients"] = h.state ? h.state->clients.load() : 0;
  }
  st["tunnel"] = std::move(tunnel);
  return st;
}

ojson web_start(Web& web, const Call& c) {
  // Arguments are read before the old server is stopped, so a bad argument leaves it running.
  uint16_t port = args::port(c, "port");
  bool lan = args::boolean(c, "lan");
  std::string control = args::text(c, "controlPassword");
  std::string view = args::text(c, "viewPassword");
  std::string key = args::opt_text(c, "viewKey").value_or("");

  raise_open_file_limit();
  WebEnv env = web.env();
  if (!env.runtime) throw CommandError("The web server has no task runtime.");

  // The old run leaves the listening state as it is signalled, so a quick restart on the same
  // port can bind.
  take_and_stop(web);

  auto state = std::make_shared<ServerState>();
  state->env = env;
  state->control_password = control;
  state->view_password = view;
  state->view_token = derive_view_token(key, view);
  state->passes = web.passes;
  state->snapshot = web.snapshot_rx;
  state->blobs = web.blobs;
  state->own_names = machine_host_names();
  // The run shares the one tunnel status object, so it sees the same state, url and error that
  // stop_tunnel resets.
  state->tunnel = web.tunnel_status;

  auto run = std::make_shared<ServerRun>(env.runtime->io(), state);
  // An empty string means open; on failure the old server is already stopped and no handle is
  // stored.
  std::string err = run->open(lan, port);
  if (!err.empty())
    throw CommandError("Port " + std::to_string(port) + " is not available (" + err + "). Try another port.");
  run->start();

  {
    std::lock_guard<std::mutex> lk(web.server_mu);
    ServerHandle h;
    h.run = run;
    h.state = state;
    h.port = port;
    h.lan = lan;
    web.server = std::move(h);  // an overlapping start's handle is dropped, which stops it
  }
  // Called after server_mu is released, because read_web_status takes it and std::mutex is not
  // recursive.
  return read_web_status(web);
}

ojson web_stop(Web& web, const Call&) {
  stop_tunnel(web);
  stop_web_server(web);
  return read_web_status(web);
}

ojson web_status(Web& web, const Call&) { return read_web_status(web); }

json web_publish(Web& web, const Call& c) {
  web.snapshot->send(args::text(c, "json"));
  return nullptr;
}

json web_publish_blob(Web& web, const Call& c) {
  std::string key = args::text(c, "key");
  std::string text = args::text(c, "json");
  web.blobs->put(key, std::move(text));
  return nullptr;
}

json web_set_passes(Web& web, const Call& c) {
  std::string text = args::text(c, "json");
  PassesIn in;
  try {
    in = parse_passes(text);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  // replace is reached only after the whole text has parsed, so a bad text leaves the old passes
  // in place.
  web.passes->replace(std::move(in.passes), in.only);
  return nullptr;
}
