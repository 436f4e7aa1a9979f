#include "app/raw_socket.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>

#include "app/loopback.h"
#include "base/json.h"
#include "base/text.h"
#include "web/access.h"
#include "web/conn.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr size_t kHeadMax = 64 * 1024;             // one call's text message
constexpr uint64_t kBodyMax = uint64_t(1) << 30;   // one call's body
constexpr auto kHandshake = std::chrono::seconds(30);
constexpr auto kWriteStall = std::chrono::seconds(30);  // an answer that moves nothing this long

using webconn::on_error;

}  // namespace

// After the upgrade (done by Beast) the frames are read and written here on the plain socket:
// Beast's own reader takes a large message in small steps (8 MB took 100-300 ms), while here a
// body frame is read straight into its buffer in one go and unmasked in place.
struct RawSocket::Conn : std::enable_shared_from_this<Conn> {
  Conn(tcp::socket s, ConnSlots::Slot sl) : ws(std::move(s)), stall(sock().get_executor()), slot(std::move(sl)) {}
  tcp::socket& sock() { return beast::get_lowest_layer(ws).socket(); }

  // Queues one frame (unmasked, as a server sends); frames go out one after another on the
  // connection's strand.
  void send_frame(int op, std::string payload) {
    std::string f;
    f.reserve(payload.size() + 10);
    f.push_back(char(0x80 | op));
    const uint64_t n = payload.size();
    if (n < 126) {
      f.push_back(char(n));
    } else if (n < 65536) {
      f.push_back(char(126));
      f.push_back(char(n >> 8));
      f.push_back(char(n & 0xff));
    } else {
      f.push_back(char(127));
      for (int i = 7; i >= 0; --i) f.push_back(char((n >> (8 * i)) & 0xff));
    }
    f += payload;
    asio::post(sock().get_executor(), [self = shared_from_this(), t = std::move(f)]() mutable {
      if (!self->open) return;
      self->out.push_back(std::move(t));
      if (!self->writing) self->write_next();
    });
  }
  void send(std::string text) { send_frame(0x1, std::move(text)); }
  // A page that stops reading its answers is given up once nothing has moved for kWriteStall.
  void arm_stall() {
    const uint64_t gen = ++stall_gen;
    stall.expires_after(kWriteStall);
    stall.async_wait([weak = weak_from_this(), gen](error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->stall_gen != gen) return;
      error_code ignored;
      self->sock().close(ignored);
    });
  }
  void write_next() {
    writing = true;
    asio::async_write(sock(), asio::buffer(out.front()),
                      [self = shared_from_this()](const error_code& e, size_t) -> size_t {
                        if (e) return 0;
                        self->arm_stall();
                        return 65536;
                      },
                      [self = shared_from_this()](error_code ec, size_t) {
      ++self->stall_gen;
      self->stall.cancel();
      self->out.pop_front();
      if (ec) {
        self->out.clear();
        self->writing = false;
        return;
      }
      if (self->out.empty())
        self->writing = false;
      else
        self->write_next();
    });
  }

  websocket::stream<beast::tcp_stream> ws;  // used for the upgrade only
  asio::steady_timer stall;
  uint64_t stall_gen = 0;
  ConnSlots::Slot slot;  // this connection's place among the open ones
  std::deque<std::string> out;
  bool writing = false;
  bool open = true;
};

namespace {

// The answer envelope of the "ipc" channel with the call's id in front.
class SocketResponder : public host::Responder {
 public:
  SocketResponder(std::weak_ptr<RawSocket::Conn> conn, std::string id) : conn_(std::move(conn)), id_(std::move(id)) {}
  ~SocketResponder() override {
    if (!done_.exchange(true)) send(R"("ok":false,"error":"command was dropped without an answer")");
  }
  void resolve(const json& value) override {
    std::string text;
    try {
      text = "\"ok\":true,\"value\":" + value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
      reject(e.what());
      return;
    }
    answer(std::move(text));
  }
  void resolve_text(std::string json_text) override { answer("\"ok\":true,\"value\":" + json_text); }
  void reject(const std::string& message) override { answer("\"ok\":false,\"error\":" + dump_safe(json(message))); }

 private:
  void answer(std::string members) {
    if (done_.exchange(true)) return;  // a second answer is dropped
    send(members);
  }
  void send(const std::string& members) {
    if (auto c = conn_.lock()) c->send("{\"id\":" + id_ + "," + members + "}");
  }
  std::weak_ptr<RawSocket::Conn> conn_;
  std::string id_;
  std::atomic<bool> done_{false};
};

struct Head {
  std::string id;  // the id as JSON text, echoed in the answer
  Call call;
  uint64_t length = 0;
};

// One call's text message; false for anything that is not one (the connection is then closed).
bool parse_head(std::string_view text, Head& h) {
  json j = parse_json_bounded(text, false);
  if (!j.is_object() || !j.contains("id") || !j["name"].is_string() || !j["length"].is_number_unsigned()) return false;
  if (!(j["id"].is_number_integer() || j["id"].is_string())) return false;
  h.id = j["id"].dump();
  h.call.name = j["name"].get<std::string>();
  h.call.raw = true;
  h.length = j["length"].get<uint64_t>();
  if (h.length > kBodyMax) return false;
  if (j.contains("headers")) {
    if (!j["headers"].is_object()) return false;
    for (auto& [k, v] : j["headers"].items()) {
      if (!v.is_string()) return false;
      std::string name = ascii_lower(k);
      if (name != "x-zq-key" && name != "x-zq-raw") h.call.headers[name] = v.get<std::string>();
    }
  }
  return true;
}

void unmask(char* p, size_t n, const uint8_t key[4]) {
  uint64_t k8;
  uint8_t rep[8];
  for (int i = 0; i < 8; ++i) rep[i] = key[i & 3];
  std::memcpy(&k8, rep, 8);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    w ^= k8;
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i) p[i] = char(p[i] ^ key[i & 3]);
}

enum class Msg { Text, Binary, Closed, Bad };

// Reads one data message, frame by frame, each payload straight into the place `room(n)` gives
// (nullptr: too long, the message is refused). Pings are answered, pongs skipped.
template <class Room>
asio::awaitable<Msg> read_message(RawSocket::Conn& c, Room room) {
  error_code ec;
  int kind = -1;
  for (;;) {
    uint8_t h[2];
    co_await asio::async_read(c.sock(), asio::buffer(h, 2), on_error(ec));
    if (ec) co_return Msg::Closed;
    const bool fin = h[0] & 0x80;
    const int op = h[0] & 0x0f;
    if ((h[0] & 0x70) || !(h[1] & 0x80)) co_return Msg::Bad;  // no extensions; clients mask
    uint64_t len = h[1] & 0x7f;
    if (len >= 126) {
      uint8_t e[8];
      const size_t k = len == 126 ? 2 : 8;
      co_await asio::async_read(c.sock(), asio::buffer(e, k), on_error(ec));
      if (ec) co_return Msg::Closed;
      len = 0;
      for (size_t i = 0; i < k; ++i) len = (len << 8) | e[i];
    }
    uint8_t key[4];
    co_await asio::async_read(c.sock(), asio::buffer(key, 4), on_error(ec));
    if (ec) co_return Msg::Closed;
    if (op >= 0x8) {  // control frames: short, never fragmented
      if (len > 125 || !fin) co_return Msg::Bad;
      std::string p(size_t(len), '\0');
      co_await asio::async_read(c.sock(), asio::buffer(p), on_error(ec));
      if (ec) co_return Msg::Closed;
      unmask(p.data(), p.size(), key);
      if (op == 0x8) co_return Msg::Closed;
      if (op == 0x9) c.send_frame(0xA, std::move(p));
      continue;
    }
    if (kind < 0 ? (op != 0x1 && op != 0x2) : op != 0x0) co_return Msg::Bad;
    if (kind < 0) kind = op;
    if (len > kBodyMax) co_return Msg::Bad;
    if (len > 0) {
      char* at = room(len);
      if (!at) co_return Msg::Bad;
      // each step takes all that has arrived (asio's default would stop at 64 KB a step)
      co_await asio::async_read(c.sock(), asio::buffer(at, size_t(len)),
                                [len](const error_code& e, size_t done) { return e ? 0 : size_t(len) - done; },
                                on_error(ec));
      if (ec) co_return Msg::Closed;
      unmask(at, size_t(len), key);
    }
    if (fin) co_return kind == 0x1 ? Msg::Text : Msg::Binary;
  }
}

asio::awaitable<void> serve(std::shared_ptr<RawSocket::Conn> c, std::string key, RawSocket::Dispatch dispatch,
                            host::RawBodyPool pool) {
  error_code ec;
  auto& tcp_layer = beast::get_lowest_layer(c->ws);
  beast::flat_buffer buf;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(16 * 1024);
  tcp_layer.expires_after(kHandshake);
  co_await http::async_read(tcp_layer, buf, parser, on_error(ec));
  if (ec) co_return;
  auto req = parser.release();
  const std::string target(req.target());
  const std::string prefix = "/" + key + "/";
  // The key first (in constant time), then the app origin, then whether it is an upgrade at all.
  const bool keyed = target.size() >= prefix.size() && ct_equal(std::string_view(target).substr(0, prefix.size()), prefix);
  if (!keyed || req[http::field::origin] != "app://localhost" || !websocket::is_upgrade(req)) {
    http::response<http::string_body> res{http::status::forbidden, req.version()};
    res.set(http::field::content_type, "text/plain");
    res.body() = "forbidden";
    res.prepare_payload();
    res.keep_alive(false);
    co_await http::async_write(tcp_layer, res, on_error(ec));
    tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ec);
    co_return;
  }
  const std::string label = percent_decode(std::string_view(target).substr(prefix.size())).value_or("");
  tcp_layer.expires_never();
  co_await c->ws.async_accept(req, on_error(ec));
  if (ec) co_return;

  for (;;) {
    std::string head;
    Msg m = co_await read_message(*c, [&](uint64_t n) -> char* {
      if (head.size() + n > kHeadMax) return nullptr;
      head.resize(size_t(head.size() + n));
      return head.data() + head.size() - n;
    });
    if (m != Msg::Text) break;
    Head h;
    if (!parse_head(head, h)) break;
    h.call.label = label;

    // The body, read once: into a warm buffer of the command's pool when the headers announce
    // this very length, else into a fresh one.
    auto target_pool = pool ? pool(h.call.name, h.call.headers) : std::nullopt;
    const bool pooled = target_pool && target_pool->second == h.length;
    std::string body = pooled ? target_pool->first->take(size_t(h.length)) : std::string(size_t(h.length), '\0');
    size_t got = 0;
    m = co_await read_message(*c, [&](uint64_t n) -> char* {
      if (n > body.size() - got) return nullptr;  // longer than announced
      got += size_t(n);
      return body.data() + got - n;
    });
    if (m != Msg::Binary || got != body.size()) {
      if (pooled) target_pool->first->give(std::move(body));
      break;
    }
    h.call.body = std::move(body);

    auto responder = std::make_shared<SocketResponder>(c, h.id);
    const std::string name = h.call.name;
    bool handled = false;
    try {
      handled = dispatch && dispatch(std::move(h.call), responder);
    } catch (const std::exception& e) {
      responder->reject(e.what());
      continue;
    }
    if (!handled) responder->reject("Command " + name + " not found");
  }
  asio::post(c->sock().get_executor(), [c] { c->open = false; });
  error_code ignored;
  tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

RawSocket::RawSocket(asio::io_context& io, Dispatch dispatch, host::RawBodyPool pool)
    : listener_(std::make_shared<LoopbackListener>(
          io, "ws",
          [dispatch = std::move(dispatch), pool = std::move(pool)](tcp::socket sock, const std::string& key,
                                                                   ConnSlots::Slot slot) {
            auto conn = std::make_shared<Conn>(std::move(sock), std::move(slot));
            auto exec = conn->ws.get_executor();
            asio::co_spawn(exec, serve(conn, key, dispatch, pool), asio::detached);
          })) {}

RawSocket::~RawSocket() = default;

std::string RawSocket::open() { return listener_->open("command socket"); }
void RawSocket::close() { listener_->close(); }
uint16_t RawSocket::port() const { return listener_->port(); }
std::string RawSocket::base() const { return listener_->base(); }
