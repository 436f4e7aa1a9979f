/*
 * Runs one HTTP server over a listening IPv4 socket. `open` binds and listens, and `start` spawns
 * `accept_loop` on the acceptor's strand. That loop admits each accepted descriptor against a
 * connection cap, records it weakly in `conns_` and spawns `serve` on a strand of its own. `serve`
 * reads requests with Beast under a request deadline, refuses foreign Host names, sends each route
 * to `webroutes::handle` or to `stream`, and writes paced replies. `stop` may come from any
 * thread: it sets `stopping_`, drops the listener, and posts a stop to every live connection's
 * executor.
 */
#include "web/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/http_client.h"
#include "base/text.h"
#include "base/time.h"
#include "web/conn.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using webconn::on_error;
using webconn::http_date;
using webconn::arm_deadline;
using webconn::disarm_deadline;

namespace {

// Request bodies may hold at most 2 MiB (2097152 bytes); a larger one makes the parser fail with
// body_limit, and the client gets `body_too_large()` before the close.
constexpr size_t kBodyLimit = 2 * 1024 * 1024;

// Headers are inserted rather than set, so repeated names in `r.headers` all go out; Date is set
// afterwards and replaces any given one. `prepare_payload` fills in the length from the body, and
// a failed write is left in `ec` for the caller.
asio::awaitable<void> write_reply(const std::shared_ptr<ServerRun::Conn>& c, std::chrono::milliseconds limit, Reply r,
                                  bool head, bool keep, error_code& ec) {
  http::response<http::string_body> res{static_cast<http::status>(r.status), 11};
  for (auto& [k, v] : r.headers) res.insert(k, v);
  res.set(http::field::date, http_date());
  res.body() = std::move(r.body);
  res.keep_alive(keep);
  res.prepare_payload();
  http::response_serializer<http::string_body> sr{res};
  co_await webconn::write_message_paced(c, sr, head, limit, ec);
}

// The sharing server's runs together, drained ones included.
ConnSlots& shared_slots() {
  // A function-local static: built once on first use, and shared by every run that has no cap of
  // its own, so a stopped run and its successor count against one pool.
  static ConnSlots slots(0.75);
  return slots;
}

// The tunnel is running, or coming up; called with its lock held.
bool tunnel_running(const TunnelStatus& t) { return t.state == "starting" || t.state == "on"; }

// While the tunnel runs every phone that comes through it comes from this machine: the loopback
// address is then many clients and is not held to one client's share.
bool loopback_is_many(ServerState& st, uint32_t addr) {
  if ((addr >> 24) != 127 || !st.tunnel) return false;
  std::lock_guard<std::mutex> lk(st.tunnel->mu);
  return tunnel_running(*st.tunnel);
}

std::vector<std::string> host_names(ServerState& st) {
  std::vector<std::string> names = st.own_names;
  if (st.tunnel) {
    std::lock_guard<std::mutex> lk(st.tunnel->mu);
    if (tunnel_running(*st.tunnel) && !st.tunnel->url.empty())
      // a fixed address may be given as a bare host name
      if (auto u = parse_url(st.tunnel->url); u || (u = parse_url("https://" + st.tunnel->url))) names.push_back(u->host);
  }
  return names;
}

}  // namespace

std::string login_sender(ServerState& st, const Request& req) {
  if (!req.peer) return "";
  if (loopback_is_many(st, *req.peer)) {
    const std::string& named = req.connecting_ip;
    in_addr a4{};
    in6_addr a6{};
    char buf[INET6_ADDRSTRLEN] = {};
    if (inet_pton(AF_INET, named.c_str(), &a4) == 1 && inet_ntop(AF_INET, &a4, buf, sizeof buf))
      return std::string("relayed ") + buf;
    if (inet_pton(AF_INET6, named.c_str(), &a6) == 1) {
      if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        std::memcpy(&a4, a6.s6_addr + 12, 4);
        if (inet_ntop(AF_INET, &a4, buf, sizeof buf)) return std::string("relayed ") + buf;
      }
      std::memset(a6.s6_addr + 8, 0, 8);
      if (inet_ntop(AF_INET6, &a6, buf, sizeof buf)) return std::string("relayed ") + buf + "/64";
    }
    return "relayed, unnamed";
  }
  // `peer` is kept in host order, so it is turned back to network order for `inet_ntop`.
  in_addr a{htonl(*req.peer)};
  char buf[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &a, buf, sizeof buf) ? buf : "";
}

std::vector<std::string> machine_host_names() {
  std::vector<std::string> names = {"localhost"};
  char buf[256] = {};
  // Passing one byte less than the buffer keeps a terminating zero even when the name is
  // truncated. "Box.lan." yields "box.lan" and "box.local"; a name without a dot gets ".local"
  // appended whole, because `find` returns npos.
  if (gethostname(buf, sizeof buf - 1) == 0 && buf[0]) {
    std::string host = buf;
    for (char& ch : host) ch = char(std::tolower(uint8_t(ch)));
    if (!host.empty() && host.back() == '.') host.pop_back();
    names.push_back(host);
    names.push_back(host.substr(0, host.find('.')) + ".local");
  }
  return names;
}

std::string webconn::http_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // `gmtime_r` fills a local `tm`, so concurrent callers do not share a static result.
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// The acceptor is bound to `strand_`, so its waits and the close posted by `stop` never run at
// once. A cap of zero in `env.max_connections` leaves this run on the shared slots.
ServerRun::ServerRun(asio::io_context& io, std::shared_ptr<ServerState> state)
    : io_(io), state_(std::move(state)), strand_(asio::make_strand(io)), acceptor_(strand_) {
  if (state_->env.max_connections) own_slots_ = std::make_unique<ConnSlots>(1.0, state_->env.max_connections);
}

ServerRun::~ServerRun() = default;

// The socket is made by hand so that non-blocking and close-on-exec are set at creation. `errno`
// is saved before `close` can overwrite it. `listen_fd_` is published only after the acceptor owns
// the descriptor, so `stop` never shuts down one that is about to be closed here.
std::string ServerRun::open(bool lan, uint16_t port) {
  // close-on-exec, so the tunnel's child process never holds the listener
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return os_error_text(errno);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(lan ? INADDR_ANY : INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 128) != 0) {
    int e = errno;
    ::close(fd);
    return os_error_text(e);
  }
  error_code ec;
  acceptor_.assign(tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec.message();
  }
  listen_fd_ = fd;
  return "";
}

// The coroutine holds a shared reference, so this run lives as long as its accept loop does;
// `open` must have succeeded first.
void ServerRun::start() { asio::co_spawn(strand_, accept_loop(shared_from_this()), asio::detached); }

void ServerRun::stop() {
  // `exchange` makes a second call return at once.
  if (stopping_.exchange(true)) return;
  // Leaving the listening state at once frees the port for a restart, from any thread; the
  // descriptor itself is closed on the acceptor's strand.
  if (int fd = listen_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
  auto self = shared_from_this();
  asio::post(strand_, [self] {
    error_code ec;
    self->acceptor_.close(ec);
  });
  // Live connections are gathered under the lock, then stopped outside it on each one's own
  // executor.
  std::vector<std::shared_ptr<Conn>> live;
  {
    std::lock_guard<std::mutex> lk(conns_mu_);
    for (auto& w : conns_)
      if (auto c = w.lock()) live.push_back(std::move(c));
  }
  for (auto& c : live)
    asio::post(c->sock.get_executor(), [c] {
      c->stop = true;
      error_code ec;
      // Only a connection waiting for a new request, or one in an event stream, has its read
      // cancelled. One in the middle of a request sees `stop`, answers without keep-alive and
      // closes.
      if (c->idle || c->streaming) c->sock.cancel(ec);
      c->timer.cancel();
    });
}

asio::awaitable<void> ServerRun::accept_loop(std::shared_ptr<ServerRun> self) {
  for (;;) {
    error_code ec;
    co_await self->acceptor_.async_wait(tcp::acceptor::wait_read, on_error(ec));
    // The shutdown in `stop` wakes this wait, so the stop flag is checked before any accept.
    if (self->stopping_ || !self->acceptor_.is_open()) break;
    sockaddr_in peer{};
    int fd = ec ? -1 : accept_cloexec(self->acceptor_.native_handle(), &peer);
    if (fd < 0) {
      // `errno` is read only when the wait itself succeeded; these four errors leave the listener
      // usable, so the accept is retried at once.
      if (!ec && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) continue;
      // out of descriptors or the like: try again shortly instead of spinning
      asio::steady_timer t(self->strand_);
      t.expires_after(std::chrono::milliseconds(50));
      co_await t.async_wait(on_error(ec));
      continue;
    }
    // Past the cap, or past its address's share of it, a connection is closed at once: the
    // descriptors left belong to the rest of the program (the store, the media copies, WebKit).
    ConnSlots& group = self->own_slots_ ? *self->own_slots_ : shared_slots();
    std::optional<uint32_t> from;
    if (peer.sin_family == AF_INET) from = ntohl(peer.sin_addr.s_addr);
    // `from` stays with the connection, while `addr` is what the slot is counted under: loopback
    // while the tunnel runs goes uncounted per address.
    std::optional<uint32_t> addr = from;
    if (addr && loopback_is_many(*self->state_, *addr)) addr.reset();
    ConnSlots::Slot slot = group.take(addr);
    if (!slot) {
      ::close(fd);
      continue;
    }
    // Each connection gets its own strand, so connections run in parallel with each other and with
    // the acceptor.
    tcp::socket s(asio::make_strand(self->io_));
    s.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      continue;
    }
    s.set_option(tcp::no_delay(true), ec);
    auto c = std::make_shared<Conn>(std::move(s));
    c->slot = std::move(slot);
    c->peer = from;
    {
      std::lock_guard<std::mutex> lk(self->conns_mu_);
      // Expired entries are pruned on each accept, so `conns_` does not grow with closed
      // connections.
      std::erase_if(self->conns_, [](const std::weak_ptr<Conn>& w) { return w.expired(); });
      self->conns_.push_back(c);
    }
    asio::co_spawn(c->sock.get_executor(), serve(self, c), asio::detached);
  }
}

asio::awaitable<void> ServerRun::serve(std::shared_ptr<ServerRun> self, std::shared_ptr<Conn> c) {
  beast::flat_buffer buf;
  error_code ec;
  const auto wlimit = self->state_->env.write_deadline;
  for (;;) {
    if (c->stop || self->stopping_) break;
    http::request_parser<http::string_body> p;
    p.body_limit(kBodyLimit);
    // The buffer outlives each request, so pipelined bytes carry over. A connection counts as idle
    // only when nothing of a next request has arrived yet.
    c->idle = buf.size() == 0;
    arm_deadline(c, self->state_->env.request_deadline);
    co_await http::async_read_header(c->sock, buf, p, on_error(ec));
    c->idle = false;
    // `late` is checked after each read; once it is set, the loop ends and the socket is reset.
    if (c->late) break;
    if (ec == http::error::body_limit) {
      co_await write_reply(c, wlimit, body_too_large(), false, false, ec);
      break;
    }
    // a client told why it gets nothing more, rather than a silent close
    if (ec == http::error::header_limit) {
      co_await write_reply(c, wlimit, text_reply(431, "request header fields too large"), false, false, ec);
      break;
    }
    if (ec == http::error::bad_content_length || ec == http::error::bad_transfer_encoding) {
      co_await write_reply(c, wlimit, text_reply(400, "conflicting or invalid message length"), false, false, ec);
      break;
    }
    if (ec) break;

    const auto& h = p.get();
    // A page of another site whose name was pointed at this machine must read nothing here.
    const auto host = h[http::field::host];
    if (!host_is_own(std::string_view(host.data(), host.size()), host_names(*self->state_))) {
      co_await write_reply(c, wlimit, foreign_host(), h.method() == http::verb::head, false, ec);
      break;
    }
    Request req;
    req.method = std::string(h.method_string());
    std::string target(h.target());
    auto qpos = target.find('?');
    req.path = target.substr(0, qpos);
    if (qpos != std::string::npos) req.query = target.substr(qpos + 1);
    req.authorization = std::string(h[http::field::authorization]);
    req.content_type = std::string(h[http::field::content_type]);
    req.peer = c->peer;
    req.connecting_ip = std::string(h["CF-Connecting-IP"]);
    bool head = h.method() == http::verb::head;

    // If the headers asked for 100-continue, the interim line is written before the body is read,
    // since such a client may hold back its body until then.
    if (!p.is_done()) {
      if (beast::iequals(h[http::field::expect], "100-continue")) {
        static const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
        co_await asio::async_write(c->sock, asio::buffer(cont), on_error(ec));
        if (ec || c->late) break;
      }
      co_await http::async_read(c->sock, buf, p, on_error(ec));
      if (ec == http::error::body_limit) {
        co_await write_reply(c, wlimit, body_too_large(), false, false, ec);
        break;
      }
      if (ec) break;
    }
    if (c->late) break;
    // The deadline is lifted once the whole request is in, so time spent in the handler is not
    // charged to it.
    disarm_deadline(*c);
    bool keep = p.get().keep_alive();
    req.body = std::move(p.get().body());

    RouteMatch m = match_route(req.method, req.path);
    Reply r;
    switch (m.kind) {
      case RouteMatch::not_found: r = empty_reply(404); break;
      case RouteMatch::method_not_allowed: r = empty_reply(405); break;
      case RouteMatch::bad_path: r = text_reply(400, "Invalid URL: the path is not valid UTF-8"); break;
      case RouteMatch::found:
        // The event stream takes its token from the query and needs any one of view, remote or
        // crew. It runs on this connection and ends it, so the jump skips the reply write.
        if (m.id == RouteId::stream) {
          TokenQuery q = read_token_query(req.query);
          if (q.error) {
            r = *q.error;
          } else if (!token_has_perm(*self->state_, q.token, PERM_VIEW | PERM_REMOTE | PERM_CREW)) {
            r = text_reply(401, "login required");
          } else {
            co_await stream(self, c, q.token, head);
            keep = false;
            goto done;
          }
        } else {
          r = co_await webroutes::handle(m, req, self->state_);
        }
        break;
    }
    // Keep-alive is offered only when neither the connection nor the run is stopping.
    co_await write_reply(c, wlimit, std::move(r), head, keep && !c->stop && !self->stopping_, ec);
    if (ec || !keep) break;
  }
done:
  // A zero linger makes `close` send a reset and drop queued data; otherwise both directions are
  // shut down before the close.
  if (c->late) {
    // given up: reset at once rather than leave the unsent reply queued in the system
    c->sock.set_option(asio::socket_base::linger(true, 0), ec);
  } else {
    c->sock.shutdown(tcp::socket::shutdown_both, ec);
  }
  c->sock.close(ec);
}
