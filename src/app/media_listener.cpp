#include "app/media_listener.h"

// first: asio's awaitable.hpp uses std::exchange without including it
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <vector>

#include "app/loopback.h"
#include "app/media_scheme.h"
#include "base/text.h"
#include "web/access.h"
#include "web/conn.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Only the app's own pages may read the answers: any other page on this machine could reach
// the port, and the key is all that guards the files.
constexpr std::string_view kAppOrigin = "app://localhost";

// An idle keep-alive connection is dropped after this.
constexpr auto kIdle = std::chrono::seconds(60);
// A reply that moves nothing for this long is given up (a client that stops reading).
constexpr auto kWriteStall = std::chrono::seconds(30);

using webconn::on_error;

// g++ 12 takes the coroutine frame's own sized operator delete for a mismatch with its
// operator new (a false positive); the frame is allocated and freed by asio's awaitable_frame.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> serve(beast::tcp_stream stream, std::string key, MediaListener::DataDir data_dir,
                            [[maybe_unused]] ConnSlots::Slot slot) {  // held for the connection's life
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
    for (const auto& f : req) headers[ascii_lower(std::string(f.name_string()))] = std::string(f.value());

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
    stream.expires_after(kWriteStall);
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
        // the stall limit starts afresh at every step that moved something
        co_await asio::async_write(
            stream, asio::buffer(chunk.data(), size_t(n)),
            [&stream](const error_code& e, size_t) -> size_t {
              if (e) return 0;
              stream.expires_after(kWriteStall);
              return 65536;
            },
            on_error(ec));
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
#pragma GCC diagnostic pop

}  // namespace

MediaListener::MediaListener(asio::io_context& io, DataDir data_dir)
    : listener_(std::make_shared<LoopbackListener>(
          io, "http", [data_dir = std::move(data_dir)](tcp::socket sock, const std::string& key, ConnSlots::Slot slot) {
            auto exec = sock.get_executor();
            asio::co_spawn(exec, serve(beast::tcp_stream(std::move(sock)), key, data_dir, std::move(slot)),
                           asio::detached);
          })) {}

MediaListener::~MediaListener() = default;

std::string MediaListener::open() { return listener_->open("media"); }
void MediaListener::close() { listener_->close(); }
uint16_t MediaListener::port() const { return listener_->port(); }
const std::string& MediaListener::key() const { return listener_->key(); }
std::string MediaListener::base() const { return listener_->base(); }
