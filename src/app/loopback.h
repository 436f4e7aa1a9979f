#pragma once
// The loopback listeners' common part: an ephemeral port on 127.0.0.1 whose descriptors are
// close-on-exec, so WebKit's helper processes and the tunnel tool never inherit them, a
// per-process key for the paths, and the accept loop.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/net.h"

// Binds and listens; answers the failure's text or "" (and the port in `port`).
inline std::string listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, uint16_t& port) {
  namespace asio = boost::asio;
  const asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::system_category().message(errno);
  boost::system::error_code ec;
  acceptor.assign(ep.protocol(), fd, ec);
  if (ec) {
    ::close(fd);
    return ec.message();
  }
  acceptor.bind(ep, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) port = acceptor.local_endpoint(ec).port();
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return ec.message();
  }
  return "";
}

// Accepts on 127.0.0.1 and hands every connection, on a strand of its own, close-on-exec (set by
// accept4 itself) and without Nagle's delay, to `on_accept` with the listener's key and the
// connection's slot, which the connection keeps while it lives. The loopback listeners together
// hold at most a quarter of connection_cap(); past it a new connection is closed at once. A plain
// callback loop: the connections' own coroutines stay with their owners.
class LoopbackListener : public std::enable_shared_from_this<LoopbackListener> {
 public:
  using OnAccept =
      std::function<void(boost::asio::ip::tcp::socket sock, const std::string& key, ConnSlots::Slot slot)>;
  // `scheme` makes base(): "SCHEME://127.0.0.1:PORT/KEY/".
  LoopbackListener(boost::asio::io_context& io, std::string scheme, OnAccept on_accept);

  // Makes the key (128 random bits in hex), binds an ephemeral port and starts accepting;
  // answers the failure's text or "". `what` names the key in the failure without a random source.
  std::string open(std::string_view what);
  void close();

  uint16_t port() const { return port_; }
  const std::string& key() const { return key_; }
  // Empty until open() succeeded.
  std::string base() const;

 private:
  void accept_next();

  boost::asio::io_context& io_;
  std::string scheme_;
  OnAccept on_accept_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::string key_;
  uint16_t port_ = 0;
};
