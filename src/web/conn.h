#pragma once
// One accepted connection of a server run, shared by the request loop and the event stream.
#include <utility>  // before Boost 1.74's awaitable.hpp, which needs std::exchange

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <string>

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
  bool late = false;  // the request deadline passed
};

namespace webconn {

// The Date header's text for now.
std::string http_date();

inline auto on_error(boost::system::error_code& ec) {
  return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

}  // namespace webconn
