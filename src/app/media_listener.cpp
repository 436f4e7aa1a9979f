#include "app/media_listener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <vector>

#include "app/loopback.h"
#include "app/media_scheme.h"
#include "web/access.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Only the app's own pages may read the answers: any other page on this machine could reach
// the port, and the key is all that guards the files.
constexpr std::string_view kAppOrigin = "app://localhost";

// An idle keep-alive connection, or a client that stops reading, is dropped after this.
constexpr auto kIdle = std::chrono::seconds(60);

auto on_error(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

asio::awaitable<void> serve(beast::tcp_stream stream, std::string key, MediaListener::DataDir data_dir) {
  beast::flat_buffer buf;
  const std::string prefix = "/" + key + "/";
  std::vector<char> chunk;
  for (;;) {
    error_code ec;
    http::request_parser<http::empty_body> parser;
    parser.header_limit(16 * 1024);
    stream.expires_after(kIdle);
    co_await http::async_read(stream, buf, parser, on_error(ec));
    if (ec) break;
    const auto& req = parser.get();
    const std::string method(req.method_string());
    std::string target(req.target());
    if (size_t q = target.find_first_of("?#"); q != std::string::npos) target.resize(q);
    std::map<std::string, std::string> headers;
    for (const auto& f : req) headers[lower(std::string(f.name_string()))] = std::string(f.value());

    // the key is a secret: compared in constant time, and a wrong one looks like any other path
    const bool keyed =
        target.size() > prefix.size() && ct_equal(std::string_view(target).substr(0, prefix.size()), prefix);
    MediaPlan plan = keyed ? plan_media_request(data_dir(), method, std::string_view(target).substr(prefix.size()),
                                                headers, UINT64_MAX, kAppOrigin)
                           : MediaPlan();
    if (!keyed) plan.reply = HttpReply{404, {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}}, {}};

    http::response<http::empty_body> res{static_cast<http::status>(plan.reply.status), req.version()};
    for (auto& [k, v] : plan.reply.headers) res.insert(k, v);
    if (!plan.has_data && plan.reply.status != 204) res.content_length(0);
    res.keep_alive(req.keep_alive());
    http::response_serializer<http::empty_body> sr{res};
    co_await http::async_write_header(stream, sr, on_error(ec));
    if (ec) break;
    if (plan.has_data && method != "HEAD") {
      // a range is sent to its end, one slice of at most 4 MiB in memory at a time
      uint64_t at = plan.slice.start, left = plan.slice.size();
      chunk.resize(size_t(std::min<uint64_t>(left, kMediaSliceMax)));
      while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, chunk.size());
        // the file shrank under us: the promised length cannot be kept, so the connection goes
        if (!read_exact_at(plan.fd, chunk.data(), n, at)) co_return;
        stream.expires_after(kIdle);
        co_await asio::async_write(stream, asio::buffer(chunk.data(), size_t(n)), on_error(ec));
        if (ec) co_return;
        at += n;
        left -= n;
      }
      if (chunk.capacity() > kMediaSliceMax / 4) std::vector<char>().swap(chunk);
    }
    if (!req.keep_alive()) break;
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace

MediaListener::MediaListener(asio::io_context& io, DataDir data_dir)
    : io_(io), data_dir_(std::move(data_dir)), acceptor_(asio::make_strand(io)) {}

MediaListener::~MediaListener() = default;

std::string MediaListener::open() {
  key_ = random_hex(16);
  if (key_.size() != 32) return "no random source for the media key";
  if (std::string failed = listen_on_loopback(acceptor_, port_); !failed.empty()) return failed;
  accept_next();
  return "";
}

void MediaListener::close() {
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
  });
}

std::string MediaListener::base() const {
  if (port_ == 0) return "";
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + key_ + "/";
}

void MediaListener::accept_next() {
  acceptor_.async_accept(asio::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket sock) {
    if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
    if (ec) {
      // out of descriptors or the like: try again shortly instead of spinning
      auto timer = std::make_shared<asio::steady_timer>(self->acceptor_.get_executor(), std::chrono::milliseconds(50));
      timer->async_wait([self, timer](error_code) { self->accept_next(); });
      return;
    }
    keep_from_children(sock);
    error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    auto exec = sock.get_executor();
    asio::co_spawn(exec, serve(beast::tcp_stream(std::move(sock)), self->key_, self->data_dir_), asio::detached);
    self->accept_next();
  });
}
