#pragma once
// The loopback listeners' common start: an ephemeral port on 127.0.0.1 whose descriptors are
// close-on-exec, so WebKit's helper processes and the tunnel tool never inherit them.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <string>
#include <system_error>

// Binds and listens; answers the failure's text or "" (and the port in `port`).
inline std::string listen_on_loopback(boost::asio::ip::tcp::acceptor& acceptor, uint16_t& port) {
  namespace asio = boost::asio;
  const asio::ip::tcp::endpoint ep(asio::ip::address_v4::loopback(), 0);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Accepted sockets come without the flag (the acceptor does not use accept4).
inline void keep_from_children(boost::asio::ip::tcp::socket& sock) {
  ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
}
