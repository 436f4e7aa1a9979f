#pragma once
// One accepted connection of a server run, shared by the request loop and the event stream.
#include <utility>  // before Boost 1.74's awaitable.hpp, which needs std::exchange

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/net.h"
#include "web/server.h"

struct ServerRun::Conn {
  explicit Conn(boost::asio::ip::tcp::socket s)
      : sock(std::move(s)), timer(sock.get_executor()), deadline(sock.get_executor()) {}
  boost::asio::ip::tcp::socket sock;
  boost::asio::steady_timer timer;     // the event stream's wait
  boost::asio::steady_timer deadline;  // the limit on reading one request
  // touched only on the connection's strand
  bool idle = false;
  bool streaming = false;
  bool stop = false;
  uint64_t deadline_gen = 0;
  bool late = false;  // the request or write deadline passed
  ConnSlots::Slot slot;  // this connection's place among the open ones
  std::optional<uint32_t> peer;  // the client's IPv4 address, host order
};

namespace webconn {

// The Date header's text for now.
std::string http_date();

inline auto on_error(boost::system::error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

// The connection's deadline: when it runs out the pending read or write is cancelled and the
// connection closes. Expiries of an earlier arming are told apart by the generation number.
inline void arm_deadline(const std::shared_ptr<ServerRun::Conn>& c, std::chrono::milliseconds limit) {
  uint64_t gen = ++c->deadline_gen;
  c->deadline.expires_after(limit);
  c->deadline.async_wait([weak = std::weak_ptr<ServerRun::Conn>(c), gen](boost::system::error_code ec) {
    auto cc = weak.lock();
    if (ec || !cc || cc->deadline_gen != gen) return;
    cc->late = true;  // for an operation that had already finished but not yet resumed
    boost::system::error_code ignored;
    cc->sock.cancel(ignored);
  });
}

inline void disarm_deadline(ServerRun::Conn& c) {
  ++c.deadline_gen;
  c.deadline.cancel();
}

// Writes all of `buffers`, with the deadline armed afresh at every step: only a write that
// moves nothing for the whole limit is given up (a slow phone may still take its time).
template <class Buffers>
boost::asio::awaitable<void> write_paced(const std::shared_ptr<ServerRun::Conn>& c, const Buffers& buffers,
                                         std::chrono::milliseconds limit, boost::system::error_code& ec) {
  co_await boost::asio::async_write(
      c->sock, buffers,
      [&c, limit](const boost::system::error_code& e, size_t) -> size_t {
        if (e) return 0;
        arm_deadline(c, limit);
        return 65536;
      },
      on_error(ec));
  disarm_deadline(*c);
  if (c->late && !ec) ec = boost::asio::error::timed_out;
}

// The same for an HTTP message: its head only, or the whole of it.
template <class Serializer>
boost::asio::awaitable<void> write_message_paced(const std::shared_ptr<ServerRun::Conn>& c, Serializer& sr,
                                                 bool head_only, std::chrono::milliseconds limit,
                                                 boost::system::error_code& ec) {
  if (head_only) sr.split(true);
  while (!(head_only ? sr.is_header_done() : sr.is_done())) {
    arm_deadline(c, limit);
    co_await boost::beast::http::async_write_some(c->sock, sr, on_error(ec));
    if (ec) break;
  }
  disarm_deadline(*c);
  if (c->late && !ec) ec = boost::asio::error::timed_out;
}

}  // namespace webconn
