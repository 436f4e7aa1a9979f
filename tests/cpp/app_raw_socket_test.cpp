// The loopback command socket on 127.0.0.1 against a real WebSocket client (Beast): refusals
// before any dispatch, a call's way to the dispatcher and its answer, the body read into the
// command's pool, and a body longer or shorter than announced.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <mutex>
#include <thread>
#include <vector>

#include "app/raw_socket.h"
#include "base/buffer_pool.h"
#include "../fixtures/descriptors.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct Server {
  asio::io_context io;
  std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();
  size_t pool_length = 0;  // the body length the pool hook announces; 0: no pool
  std::mutex mu;
  std::vector<Call> calls;
  std::vector<host::ResponderPtr> held;  // answered later by the test
  std::shared_ptr<RawSocket> sock;
  std::thread th;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;

  Server() {
    sock = std::make_shared<RawSocket>(
        io,
        [this](Call c, host::ResponderPtr r) {
          std::lock_guard<std::mutex> l(mu);
          if (c.name == "unknown") return false;
          calls.push_back(c);
          if (c.name == "later") held.push_back(r);
          else if (c.name == "fail") r->reject("boom");
          else r->resolve(json{{"bytes", c.body.size()}});
          return true;
        },
        [this](const std::string&, const std::map<std::string, std::string>&)
            -> std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>> {
          if (!pool_length) return std::nullopt;
          return std::make_pair(pool, pool_length);
        });
    EXPECT_EQ(sock->open(), "");
    work.emplace(io.get_executor());
    th = std::thread([this] { io.run(); });
  }
  ~Server() {
    sock->close();
    work.reset();
    io.stop();
    th.join();
  }
  std::string key() const {  // from "ws://127.0.0.1:PORT/KEY/"
    std::string b = sock->base();
    b.pop_back();
    return b.substr(b.rfind('/') + 1);
  }
  size_t ncalls() {
    std::lock_guard<std::mutex> l(mu);
    return calls.size();
  }
};

struct Client {
  asio::io_context io;
  websocket::stream<tcp::socket> ws{io};
  // Connects and asks for the upgrade; answers the HTTP status the server gave (101: upgraded).
  unsigned connect(uint16_t port, const std::string& target, const std::string& origin) {
    ws.next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    beast::error_code ec;
    ws.handshake("127.0.0.1", target, ec);
    if (!ec) return 101;
    if (ec != websocket::error::upgrade_declined) return 0;
    // declined: ask once more by hand to read the status line
    tcp::socket raw(io);
    raw.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    beast::http::request<beast::http::empty_body> req{beast::http::verb::get, target, 11};
    req.set(beast::http::field::host, "127.0.0.1");
    req.set(beast::http::field::upgrade, "websocket");
    req.set(beast::http::field::connection, "Upgrade");
    req.set(beast::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    req.set(beast::http::field::sec_websocket_version, "13");
    if (!origin.empty()) req.set(beast::http::field::origin, origin);
    beast::http::write(raw, req);
    beast::flat_buffer b;
    beast::http::response<beast::http::string_body> res;
    beast::http::read(raw, b, res, ec);
    return ec ? 0 : res.result_int();
  }
  void call(const std::string& head, const std::string& body) {
    beast::error_code ec;  // the server may close while a refused body is still being written
    ws.text(true);
    ws.write(asio::buffer(head), ec);
    ws.binary(true);
    if (!ec) ws.write(asio::buffer(body), ec);
  }
  // The next answer, or "" once the server closed the connection.
  std::string answer() {
    beast::flat_buffer b;
    beast::error_code ec;
    ws.read(b, ec);
    return ec ? "" : beast::buffers_to_string(b.data());
  }
};

}  // namespace

TEST(RawSocket, RefusesBeforeAnyDispatch) {
  Server s;
  const std::string key = s.key();
  struct Row {
    std::string target, origin;
  } rows[] = {
      {"/" + std::string(32, '0') + "/main", "app://localhost"},  // wrong key
      {"/" + key.substr(0, 31) + "/main", "app://localhost"},      // key cut short
      {"/" + key, "app://localhost"},                               // no label part
      {"/" + key + "/main", "http://127.0.0.1:8080"},               // another origin
      {"/" + key + "/main", ""},                                    // no origin
  };
  for (const auto& r : rows) {
    Client c;
    EXPECT_EQ(c.connect(s.sock->port(), r.target, r.origin), 403u) << r.target << " " << r.origin;
  }
  EXPECT_EQ(s.ncalls(), 0u);
}

TEST(RawSocket, CallsReachTheDispatcherAndAnswersComeBackById) {
  Server s;
  Client c;
  ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/out%201", "app://localhost"), 101u);
  c.call(R"({"id":1,"name":"later","headers":{"X-Id":"a b","x-zq-key":"k","x-zq-raw":"1"},"length":3})", "abc");
  c.call(R"({"id":"two","name":"fail","length":0})", "");
  c.call(R"({"id":3,"name":"unknown","length":1})", "x");
  // the first call is still waiting: the later ones answer first
  EXPECT_EQ(c.answer(), R"({"id":"two","ok":false,"error":"boom"})");
  EXPECT_EQ(c.answer(), R"({"id":3,"ok":false,"error":"Command unknown not found"})");
  {
    std::lock_guard<std::mutex> l(s.mu);
    ASSERT_EQ(s.calls.size(), 2u);
    const Call& a = s.calls[0];
    EXPECT_EQ(a.name, "later");
    EXPECT_TRUE(a.raw);
    EXPECT_EQ(a.body, "abc");
    EXPECT_EQ(a.label, "out 1");
    EXPECT_EQ(a.headers, (std::map<std::string, std::string>{{"x-id", "a b"}}));
    s.held[0]->resolve(nullptr);
  }
  EXPECT_EQ(c.answer(), R"({"id":1,"ok":true,"value":null})");
}

TEST(RawSocket, BodyLandsInThePoolAndAWrongLengthClosesTheConnection) {
  Server s;
  const size_t n = 300000;  // more than one frame from this client
  s.pool_length = n;
  s.pool->give(std::string(n, 'w'));
  {
    Client c;
    ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/main", "app://localhost"), 101u);
    c.ws.auto_fragment(true);
    c.ws.write_buffer_bytes(8192);
    c.call(R"({"id":1,"name":"ndi_frame","length":300000})", std::string(n, 'p'));
    EXPECT_EQ(c.answer(), R"({"id":1,"ok":true,"value":{"bytes":300000}})");
    EXPECT_EQ(s.pool->reused(), 1u);
    std::lock_guard<std::mutex> l(s.mu);
    EXPECT_EQ(s.calls.back().body, std::string(n, 'p'));
  }
  for (size_t sent : {n - 1, n + 1}) {
    Client c;
    ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/main", "app://localhost"), 101u);
    c.call(R"({"id":2,"name":"ndi_frame","length":300000})", std::string(sent, 'q'));
    EXPECT_EQ(c.answer(), "") << sent;
  }
  EXPECT_EQ(s.ncalls(), 1u);
  {
    // a text message that is not a call closes it too
    Client c;
    ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/main", "app://localhost"), 101u);
    c.ws.text(true);
    c.ws.write(asio::buffer(std::string("{\"name\":1}")));
    EXPECT_EQ(c.answer(), "");
  }
  EXPECT_EQ(s.ncalls(), 1u);
}

TEST(RawSocket, DeepHeadsCloseTheConnectionAndNoDescriptorReachesAChild) {
  Server s;
  {
    Client c;
    ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/main", "app://localhost"), 101u);
    auto fds = descriptors_on_port(s.sock->port());
    EXPECT_GE(fds.size(), 2u);  // the listener and the accepted connection
    for (auto [fd, inherited] : fds) EXPECT_FALSE(inherited) << "descriptor " << fd;
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    c.call(R"({"id":1,"name":"x","length":0,"headers":{"a":)" + deep + "}}", "");
    EXPECT_EQ(c.answer(), "");
  }
  Client c;
  ASSERT_EQ(c.connect(s.sock->port(), "/" + s.key() + "/main", "app://localhost"), 101u);
  c.call(R"({"id":2,"name":"ok","length":1})", "z");
  EXPECT_EQ(c.answer(), R"({"id":2,"ok":true,"value":{"bytes":1}})");
  EXPECT_EQ(s.ncalls(), 1u);
}
