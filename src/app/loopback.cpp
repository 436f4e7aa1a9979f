/*
 * Runs a loopback listener: open() makes the key, binds an ephemeral port and starts a callback
 * loop that waits on the acceptor's strand and takes each connection itself. Each accepted
 * descriptor gets a connection slot, is wrapped in a socket on a strand of its own and handed to
 * the owner's callback with the key.
 */
#include "app/loopback.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "base/random.h"

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

LoopbackListener::LoopbackListener(asio::io_context& io, std::string scheme, OnAccept on_accept)
    : io_(io), scheme_(std::move(scheme)), on_accept_(std::move(on_accept)), acceptor_(asio::make_strand(io)) {}

std::string LoopbackListener::open(std::string_view what) {
  key_ = random_hex(16);
  // random_hex(16) should give 32 hex characters; any other length is treated as having no random
  // source.
  if (key_.size() != 32) return "no random source for the " + std::string(what) + " key";
  if (std::string failed = listen_on_loopback(acceptor_, port_); !failed.empty()) return failed;
  accept_next();
  return "";
}

void LoopbackListener::close() {
  // Posted to the acceptor's strand so it never races the accept handler; the shared pointer keeps
  // the listener alive until then, and the pending wait then ends with operation_aborted.
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
  });
}

std::string LoopbackListener::base() const {
  if (port_ == 0) return "";
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + "/" + key_ + "/";
}

namespace {

// Both loopback listeners together.
ConnSlots& loopback_slots() {
  // One static pool shared by every listener, holding a quarter of the connection cap.
  static ConnSlots slots(0.25);
  return slots;
}

}  // namespace

void LoopbackListener::accept_next() {
  acceptor_.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](error_code ec) {
    if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    const int fd = ec ? -1 : accept_cloexec(self->acceptor_.native_handle());
    if (fd < 0) {
      // A transient accept failure retries at once; other failures wait 50 ms.
      if (!ec && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)) {
        self->accept_next();
        return;
      }
      // out of descriptors or the like: try again shortly instead of spinning
      auto timer = std::make_shared<asio::steady_timer>(self->acceptor_.get_executor(), std::chrono::milliseconds(50));
      timer->async_wait([self, timer](error_code) { self->accept_next(); });
      return;
    }
    ConnSlots::Slot slot = loopback_slots().take();
    // With no slot free, the new connection is closed at once and the loop goes on.
    if (!slot) {
      ::close(fd);
      self->accept_next();
      return;
    }
    tcp::socket sock(asio::make_strand(self->io_));
    error_code ignored;
    sock.assign(tcp::v4(), fd, ignored);
    // A descriptor the socket cannot take is closed; in either case the loop keeps accepting.
    if (ignored) {
      ::close(fd);
    } else {
      sock.set_option(tcp::no_delay(true), ignored);
      self->on_accept_(std::move(sock), self->key_, std::move(slot));
    }
    self->accept_next();
  });
}
