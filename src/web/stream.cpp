// The event stream of "/api/stream": the snapshot at once and on every change, the time every
// 2 s, a keep-alive comment after 15 quiet seconds; it ends with the run or the token's access.
#include "web/conn.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <random>

#include "base/time.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;
using webconn::http_date;
using webconn::on_error;

namespace {

// One Server-Sent Events frame; the shared snapshot text is sent from its own buffer.
std::string frame_lines(const std::string& event, const std::string& data) {
  std::string out = "event: " + event + "\n";
  size_t i = 0;
  for (;;) {
    size_t j = data.find_first_of("\r\n", i);
    out += "data: ";
    out.append(data, i, j == std::string::npos ? std::string::npos : j - i);
    out += '\n';
    if (j == std::string::npos) break;
    i = j + 1;
    if (data[j] == '\r' && i < data.size() && data[i] == '\n') ++i;
  }
  out += '\n';
  return out;
}

// A stream whose client stops reading is noticed by its own backlog: the bytes handed to the
// system and not yet taken by the client. The write deadline alone would wait until the system's
// buffer (megabytes on a fast link) is full before it even starts.
class Backlog {
 public:
  Backlog(size_t max, std::chrono::milliseconds stall) : max_(max), stall_(stall), moved_at_(clock::now()) {}
  // Before each write: false when the stream must close (past the bound, or nothing taken for
  // the stall limit while something waits).
  bool fine(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return true;  // not a TCP socket: nothing to measure
    const auto q = size_t(std::max(queued, 0));
    const auto now = clock::now();
    // the client took something when less waits than what waited before plus what came since
    if (q == 0 || q < last_ + written_) moved_at_ = now;
    last_ = q;
    written_ = 0;
    // a client may be two of the largest frames behind, so a large snapshot on a slow link is
    // no reason to close
    return q < std::max(max_, 2 * largest_) && now - moved_at_ < stall_;
  }
  void wrote(size_t n) {
    written_ += n;
    largest_ = std::max(largest_, n);
  }

 private:
  using clock = std::chrono::steady_clock;
  size_t max_;
  std::chrono::milliseconds stall_;
  clock::time_point moved_at_;
  size_t last_ = 0, written_ = 0, largest_ = 0;
};

struct ClientCount {
  explicit ClientCount(std::shared_ptr<ServerState> s) : st(std::move(s)) { ++st->clients; }
  ~ClientCount() { --st->clients; }
  std::shared_ptr<ServerState> st;
};

}  // namespace

asio::awaitable<void> ServerRun::stream(std::shared_ptr<ServerRun> self, std::shared_ptr<Conn> c,
                                        std::string token, bool head) {
  ServerState& st = *self->state_;
  ClientCount counted(self->state_);
  error_code ec;
  const auto wlimit = st.env.write_deadline;

  http::response<http::empty_body> res{http::status::ok, 11};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache, no-transform");
  res.set("X-Accel-Buffering", "no");
  res.set(http::field::date, http_date());
  if (head) {
    res.keep_alive(false);
    http::response_serializer<http::empty_body> sr{res};
    co_await webconn::write_message_paced(c, sr, true, wlimit, ec);
    co_return;
  }
  res.chunked(true);
  {
    http::response_serializer<http::empty_body> sr{res};
    co_await webconn::write_message_paced(c, sr, true, wlimit, ec);
    if (ec) co_return;
  }
  c->streaming = true;

  SnapshotReceiver rx = st.snapshot;
  auto waiter = std::make_shared<SnapshotChannel::Waiter>();
  std::weak_ptr<Conn> weak = c;
  waiter->wake = [weak] {
    if (auto cc = weak.lock()) asio::post(cc->sock.get_executor(), [cc] { cc->timer.cancel(); });
  };
  rx.channel().subscribe(waiter);

  // A client that goes away is noticed at once, not at the next write.
  asio::co_spawn(
      c->sock.get_executor(),
      [c]() -> asio::awaitable<void> {
        std::array<char, 512> b;
        error_code rec;
        for (;;) {
          co_await c->sock.async_read_some(asio::buffer(b), on_error(rec));
          if (rec) break;
        }
        c->stop = true;
        c->timer.cancel();
      },
      asio::detached);

  static const std::string state_suffix = "}\n\n";
  static const std::string keep_alive = ":\n\n";
  Backlog backlog(st.env.stream_backlog_max, wlimit);
  // every write of the loop: refused (and the connection reset, which frees what it queued)
  // once the client has stopped taking what it was sent
  auto send = [&](const auto& chunk, size_t bytes) -> asio::awaitable<void> {
    if (!backlog.fine(c->sock.native_handle())) {
      c->late = true;
      ec = asio::error::timed_out;
      co_return;
    }
    co_await webconn::write_paced(c, chunk, wlimit, ec);
    backlog.wrote(bytes);
  };
  auto send_state = [&]() -> asio::awaitable<void> {
    bool multiline = false;
    SnapshotChannel::Text text = rx.take(&multiline);
    if (multiline) {
      std::string f = frame_lines("state", webroutes::fmt_snapshot_text(*text));
      co_await send(http::make_chunk(asio::buffer(f)), f.size());
    } else {
      std::string prefix = "event: state\ndata: {\"now\":" + std::to_string(now_ms()) + ",\"snap\":";
      std::array<asio::const_buffer, 3> parts{asio::buffer(prefix), asio::buffer(*text), asio::buffer(state_suffix)};
      co_await send(http::make_chunk(parts), prefix.size() + text->size() + state_suffix.size());
    }
  };

  using clock = std::chrono::steady_clock;
  thread_local std::minstd_rand coin{std::random_device{}()};
  co_await send_state();
  auto next_tick = clock::now();
  auto last_event = clock::now();
  while (!ec && !c->stop) {
    auto now = clock::now();
    bool changed = rx.changed();
    bool due = now >= next_tick;
    if (changed && due) (coin() & 1 ? changed : due) = false;
    if (changed) {
      co_await send_state();
      last_event = clock::now();
      continue;
    }
    if (due) {
      if (!token_has_perm(st, token, PERM_VIEW | PERM_REMOTE | PERM_CREW)) break;
      std::string f = "event: time\ndata: " + std::to_string(now_ms()) + "\n\n";
      co_await send(http::make_chunk(asio::buffer(f)), f.size());
      next_tick += std::chrono::seconds(2);
      last_event = clock::now();
      continue;
    }
    auto quiet_until = last_event + std::chrono::seconds(15);
    if (now >= quiet_until) {
      co_await send(http::make_chunk(asio::buffer(keep_alive)), keep_alive.size());
      last_event = clock::now();
      continue;
    }
    c->timer.expires_at(std::min(next_tick, quiet_until));
    error_code wec;
    co_await c->timer.async_wait(on_error(wec));
  }
  c->streaming = false;
  if (!ec) co_await webconn::write_paced(c, http::make_chunk_last(), wlimit, ec);
}
