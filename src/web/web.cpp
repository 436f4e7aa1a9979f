/*
 * Holds the application's side of the sharing server: thread-safe stores for published text, the
 * server slot guarded by server_mu, the tunnel stop, and the web_* commands that read their
 * arguments and drive these. web_start copies the environment, stops any running server, builds a
 * fresh ServerState that points at the shared stores, opens and starts a ServerRun, and only then
 * stores its handle. read_web_status holds server_mu while it takes the tunnel status lock, so
 * code that takes both should take them in that order. It also reads the passes JSON strictly,
 * refusing duplicate keys and wrong types with the path of the offending value.
 */
#include "web/web.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "base/runtime.h"
#include "web/access.h"
#include "web/server.h"

// ---- stores ----------------------------------------------------------------------------

void BlobStore::put(const std::string& key, std::string text) {
  // The string is moved into its shared block before the lock is taken, so the lock covers only
  // the map assignment; a reader still holding the previous pointer from get keeps that text alive
  // after it is replaced.
  auto t = std::make_shared<const std::string>(std::move(text));
  std::lock_guard<std::mutex> lk(mu_);
  blobs_[key] = std::move(t);
}

// Returns the shared text itself, not a copy, or nullptr when the key was never put, so callers
// must check before dereferencing.
BlobStore::Text BlobStore::get(const std::string& key) const {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = blobs_.find(key);
  return it == blobs_.end() ? nullptr : it->second;
}

// Starts with the JSON text null, so a reader that comes before the first send still gets valid
// JSON.
SnapshotChannel::SnapshotChannel() : value_(std::make_shared<const std::string>("null")) {}

void SnapshotChannel::send(std::string text) {
  // scanned here once, not by every stream that sends it
  bool multiline = std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size());
  // Built outside the lock so the exclusive hold covers only the swap; after the swap t holds the
  // previous text.
  auto t = std::make_shared<const std::string>(std::move(text));
  {
    std::unique_lock<std::shared_mutex> lk(mu_);
    value_.swap(t);
    multiline_ = multiline;
    // current() hands this number out, so a caller can tell whether a send happened since its last
    // read; it rises by one per send even when the text is the same.
    ++version_;
  }
  // the old text goes when its last reader lets go; wake-ups happen outside the value lock
  std::vector<std::shared_ptr<Waiter>> alive;
  {
    std::lock_guard<std::mutex> lk(waiters_mu_);
    alive.reserve(waiters_.size());
    // Compacts the list in place: live waiters slide down to index keep and expired weak pointers
    // are dropped, e.g. [live, dead, live] becomes [live, live] with keep 2.
    size_t keep = 0;
    for (size_t i = 0; i < waiters_.size(); ++i)
      if (auto w = waiters_[i].lock()) {
        alive.push_back(std::move(w));
        waiters_[keep++] = waiters_[i];
      }
    waiters_.resize(keep);
  }
  // The strong references taken above keep each waiter alive through its wake call even if its
  // owner drops it meanwhile; a waiter with an empty wake function is kept but not called.
  for (auto& w : alive)
    if (w->wake) w->wake();
}

// Both out-parameters may be null; all three values are read under one shared hold, so the version
// and multiline flag always describe the returned text.
SnapshotChannel::Text SnapshotChannel::current(uint64_t* version, bool* multiline) const {
  std::shared_lock<std::shared_mutex> lk(mu_);
  if (version) *version = version_;
  if (multiline) *multiline = multiline_;
  return value_;
}

// Only a weak reference is kept, so the caller must hold its shared_ptr to keep being woken; there
// is no duplicate check, so a waiter subscribed twice is woken twice per send.
void SnapshotChannel::subscribe(const std::shared_ptr<Waiter>& w) {
  std::lock_guard<std::mutex> lk(waiters_mu_);
  waiters_.push_back(w);
}

// ---- Web -------------------------------------------------------------------------------

Web::Web()
    : passes(std::make_shared<PassStore>()),
      blobs(std::make_shared<BlobStore>()),
      snapshot(std::make_shared<SnapshotChannel>()),
      snapshot_rx(snapshot),
      tunnel_status(std::make_shared<TunnelStatus>()),
      tunnel_process(std::make_shared<TunnelProcessSlot>()) {}

// env() returns a copy, and web_start copies it into the run's state, so a new env affects only
// later starts.
void Web::set_env(WebEnv env) {
  std::lock_guard<std::mutex> lk(env_mu_);
  env_ = std::move(env);
}

WebEnv Web::env() const {
  std::lock_guard<std::mutex> lk(env_mu_);
  return env_;
}

// A moved-from handle has null run and state, since moving a shared_ptr empties it, so its
// destructor does nothing.
ServerHandle::~ServerHandle() { fire(); }

void ServerHandle::fire() {
  // After the resets a second fire finds run empty and does nothing; the ServerRun itself lives on
  // while anything else still shares it.
  if (run) run->stop();
  run.reset();
  state.reset();
}

// ---- lifecycle -------------------------------------------------------------------------

namespace {

// Takes the running server out of its slot and signals it.
void take_and_stop(Web& web) {
  // server_mu is held across the fire, so a concurrent status read never sees a handle whose run
  // is being stopped.
  std::lock_guard<std::mutex> lk(web.server_mu);
  if (!web.server) return;
  // Moving out of an optional leaves it engaged with a moved-from handle, hence the reset; h is
  // destroyed at the end of scope and its destructor's second fire finds null members.
  std::optional<ServerHandle> h = std::move(web.server);
  web.server.reset();
  h->fire();
}

// Raises the soft descriptor limit to the hard limit once per process; if getrlimit or setrlimit
// fails, the failure is ignored and the old limit stays.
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
    // The process lock is released before the status lock is taken, so the two are never held
    // together here.
    std::lock_guard<std::mutex> lk(web.tunnel_process->mu);
    // The slot is emptied before the kill, so a second stop finds nothing; waitpid reaps the
    // killed child and blocks until it has ended.
    auto p = std::move(web.tunnel_process->process);
    web.tunnel_process->process.reset();
    if (p && p->pid > 0) {
      kill(p->pid, SIGKILL);  // a process that already ended counts as stopped
      waitpid(p->pid, nullptr, 0);
    }
  }
  // Reset to off with an empty url and error whether or not a process was running.
  std::lock_guard<std::mutex> lk(web.tunnel_status->mu);
  web.tunnel_status->state = "off";
  web.tunnel_status->url.clear();
  web.tunnel_status->error.clear();
}

// Finds the IPv4 address this machine would use to reach an outside host by reading the local end
// of a connected UDP socket; returns nullopt if any step fails.
std::optional<std::string> probe_lan_address() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  sockaddr_in any{};
  // Zeroed, so the bind asks for any local address and any free port.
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
  // Closed on every path once the socket exists; out stays nullopt unless every step succeeded.
  close(fd);
  return out;
}

// Both branches fill the same keys, so the caller gets one shape whether or not a server runs.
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
    if (h.lan)
      if (auto addr = probe_lan_address()) st["lan_urls"].push_back("http://" + *addr + ":" + port);
    // clients is atomic and is read without the run's own locks; a handle without state reports 0.
    st["clients"] = h.state ? h.state->clients.load() : 0;
  }
  st["tunnel"] = std::move(tunnel);
  return st;
}

// All arguments are read before anything is stopped, so a call with a bad argument leaves the
// running server untouched.
ojson web_start(Web& web, const Call& c) {
  uint16_t port = args::port(c, "port");
  bool lan = args::boolean(c, "lan");
  std::string control = args::text(c, "controlPassword");
  std::string view = args::text(c, "viewPassword");
  std::string key = args::opt_text(c, "viewKey").value_or("");

  raise_open_file_limit();
  WebEnv env = web.env();
  // Thrown before the old server is stopped, so a missing runtime also leaves it running.
  if (!env.runtime) throw CommandError("The web server has no task runtime.");

  // The old run leaves the listening state as it is signalled, so a quick restart on the same
  // port can bind.
  take_and_stop(web);

  // Each run gets its own state, but the passes, snapshot receiver and blob store are the shared
  // ones, so data published before the start is served by the new run.
  auto state = std::make_shared<ServerState>();
  state->env = env;
  state->control_password = control;
  state->view_password = view;
  state->view_token = derive_view_token(key, view);
  state->passes = web.passes;
  state->snapshot = web.snapshot_rx;
  state->blobs = web.blobs;

  auto run = std::make_shared<ServerRun>(env.runtime->io(), state);
  // An empty string means the listener is open; on failure the old server is already stopped and
  // nothing is stored, so status then reports not running.
  std::string err = run->open(lan, port);
  if (!err.empty())
    throw CommandError("Port " + std::to_string(port) + " is not available (" + err + "). Try another port.");
  run->start();

  {
    std::lock_guard<std::mutex> lk(web.server_mu);
    ServerHandle h;
    // The handle is stored only after start, so read_web_status never reports a run that failed to
    // open.
    h.run = run;
    h.state = state;
    h.port = port;
    h.lan = lan;
    web.server = std::move(h);  // an overlapping start's handle is dropped, which stops it
  }
  // Called after server_mu is released, because read_web_status takes it itself and std::mutex is
  // not recursive.
  return read_web_status(web);
}

ojson web_stop(Web& web, const Call&) {
  // Each stop does nothing when nothing runs, so web_stop can be called at any time; its reply is
  // the status after both.
  stop_tunnel(web);
  stop_web_server(web);
  return read_web_status(web);
}

ojson web_status(Web& web, const Call&) { return read_web_status(web); }

json web_publish(Web& web, const Call& c) {
  // Replaces the whole snapshot; the text is not parsed here, so subscribers get exactly what was
  // sent.
  web.snapshot->send(args::text(c, "json"));
  return nullptr;
}

json web_publish_blob(Web& web, const Call& c) {
  std::string key = args::text(c, "key");
  std::string text = args::text(c, "json");
  // Replaces any earlier text under the same key; the text is not checked as JSON.
  web.blobs->put(key, std::move(text));
  return nullptr;
}

json web_set_passes(Web& web, const Call& c) {
  std::string text = args::text(c, "json");
  PassesIn in;
  // Parse errors, duplicate keys included, reach the caller as a CommandError carrying the
  // parser's message.
  try {
    in = parse_passes(text);
  } catch (const std::exception& e) {
    throw CommandError(e.what());
  }
  std::lock_guard<std::mutex> lk(web.passes->mu);
  // A used code is kept only if a pass with the same id still has the same code: with used
  // {"p1:111"}, p1 still coded 111 keeps it, while p1 recoded to 222 drops it, so the new code
  // starts unused.
  std::set<std::string> keep;
  for (const auto& p : in.passes) {
    std::string mark = p.id + ":" + p.code;
    if (web.passes->used_codes.count(mark)) keep.insert(mark);
  }
  // All three fields change under one hold of passes->mu, so readers never see new passes with
  // stale used codes.
  web.passes->used_codes = std::move(keep);
  web.passes->passes = std::move(in.passes);
  web.passes->only = in.only;
  return nullptr;
}

// ---- readers ---------------------------------------------------------------------------

json parse_json_strict(const std::string& text) {
  // One set of seen keys per open object, innermost last; a key is checked only against its own
  // object, so {"a":1,"b":{"a":2}} passes while {"a":1,"a":2} throws DuplicateKey.
  std::vector<std::set<std::string>> keys;
  json::parser_callback_t cb = [&keys](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start: keys.emplace_back(); break;
      case json::parse_event_t::key:
        if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second)
          throw DuplicateKey("duplicate field `" + parsed.get<std::string>() + "`");
        break;
      case json::parse_event_t::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
      default: break;
    }
    // Returning true keeps every value in the result; the callback only watches.
    return true;
  };
  return json::parse(text, cb);
}

namespace {

// Describes a value for type errors; unsigned integers fall to the default branch and read like
// signed ones, e.g. 5 gives integer `5`.
std::string shown(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::string: return "string " + dump_safe(v);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::number_integer:
      return "integer `" + v.dump() + "`";
    default: return "integer `" + v.dump() + "`";
  }
}

// E.g. an id of 5 in the first pass gives: invalid type: integer `5`, expected a string at
// passes[0].id.
[[noreturn]] void bad(const json& v, const char* want, const std::string& where) {
  throw std::runtime_error("invalid type: " + shown(v) + ", expected " + want + " at " + where);
}

// A missing optional field reads as an empty string, the same as one given as ""; a present field
// of another type throws even when the field is optional.
std::string want_text(const json& o, const char* k, bool required, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) {
    if (required) throw std::runtime_error(std::string("missing field `") + k + "` at " + where);
    return "";
  }
  if (!it->is_string()) bad(*it, "a string", where + "." + k);
  return it->get<std::string>();
}

// A missing field gives an empty list; each element's path carries its index, e.g.
// passes[1].perms[2].
std::vector<std::string> want_texts(const json& o, const char* k, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) return {};
  if (!it->is_array()) bad(*it, "a sequence", where + "." + k);
  std::vector<std::string> out;
  for (size_t i = 0; i < it->size(); ++i) {
    const json& e = (*it)[i];
    if (!e.is_string()) bad(e, "a string", where + "." + k + "[" + std::to_string(i) + "]");
    out.push_back(e.get<std::string>());
  }
  return out;
}

// A missing field reads as false; null is not accepted in place of a boolean.
bool want_bool(const json& o, const char* k, const std::string& where) {
  auto it = o.find(k);
  if (it == o.end()) return false;
  if (!it->is_boolean()) bad(*it, "a boolean", where + "." + k);
  return it->get<bool>();
}

}  // namespace

PassesIn parse_passes(const std::string& text) {
  json j;
  try {
    j = parse_json_strict(text);
  } catch (const DuplicateKey&) {
    // Rethrown unchanged, so its message skips the prefix stripping below.
    throw;
  } catch (const json::exception& e) {
    std::string w = e.what();
    // Drops the library's bracketed id up to the first "] ", e.g.
    // "[json.exception.parse_error.101] parse error at ..." becomes "parse error at ...".
    if (!w.empty() && w[0] == '[' && w.find("] ") != std::string::npos) w = w.substr(w.find("] ") + 2);
    throw std::runtime_error(w);
  }
  // The top level must be an object; an array or a number fails with the path top level.
  if (!j.is_object()) bad(j, "struct In", "top level");
  PassesIn in;
  // only defaults to false when absent, and a missing passes field leaves an empty list, so {}
  // clears every pass.
  in.only = want_bool(j, "only", "In");
  auto it = j.find("passes");
  if (it != j.end()) {
    if (!it->is_array()) bad(*it, "a sequence", "In.passes");
    for (size_t i = 0; i < it->size(); ++i) {
      const json& p = (*it)[i];
      std::string where = "passes[" + std::to_string(i) + "]";
      if (!p.is_object()) bad(p, "struct Pass", where);
      Pass out;
      // id, name and token are required; code is optional and empty when absent.
      out.id = want_text(p, "id", true, where);
      out.name = want_text(p, "name", true, where);
      out.token = want_text(p, "token", true, where);
      out.code = want_text(p, "code", false, where);
      if (auto e = p.find("code_exp"); e != p.end()) {
        // Only a non-negative integer passes: -1 or 1.5 fail as u64, and an absent code_exp leaves
        // the Pass default.
        if (!e->is_number_unsigned()) bad(*e, "u64", where + ".code_exp");
        out.code_exp = e->get<uint64_t>();
      }
      out.perms = want_texts(p, "perms", where);
      out.revoked = want_bool(p, "revoked", where);
      out.screens = want_texts(p, "screens", where);
      out.depts = want_texts(p, "depts", where);
      in.passes.push_back(std::move(out));
    }
  }
  return in;
}
