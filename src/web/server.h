#pragma once
// One run of the HTTP server: the listening socket, its connections and the graceful stop.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/net.h"
#include "web/access.h"
#include "web/router.h"

// What a route handler sees of one request.
struct Request {
  std::string method;
  std::string path;   // raw, without the query
  std::string query;  // raw, without "?"
  std::string authorization;  // first Authorization value
  std::string content_type;
  std::string body;
  std::optional<uint32_t> peer;  // the client's IPv4 address, host order
  std::string connecting_ip;     // the first CF-Connecting-IP value: whom the tunnel tool relays
};

// The chat blob as one viewer may read it: the operator gets it whole, a pass holder the
// public messages and those to or from the pass, anyone else the public ones.
std::string filter_chat_for_viewer(const std::string& text, bool operator_viewer,
                                   const std::optional<std::string>& pass);

// The timeline blob as one viewer may read it: department-only cues reach the operator and
// passes holding the cue's department (`pass_depts`, null for callers without a pass).
std::string filter_timeline_for_viewer(const std::string& text, bool operator_viewer,
                                       const std::vector<std::string>* pass_depts);
// The activity list as one viewer may read it: entries about department-only cues (marked
// "internal", with the "depts" they name) reach the operator and passes holding every one.
std::string filter_activity_for_viewer(const std::string& text, bool operator_viewer,
                                       const std::vector<std::string>* pass_depts);
// A typed sender name: bidi and other control characters skipped, at most 40 characters, trimmed.
std::string clean_sender_name(const std::string& raw);

// Who a login attempt comes from, for its count of failures: the client's address, or while the
// tunnel runs and the connection comes from the loopback, the address the tunnel tool names
// (an IPv6 address by its /64, which one subscriber holds whole); such a connection that names
// none counts with every other one that names none.
std::string login_sender(ServerState& st, const Request& req);

// "localhost", this machine's host name and its ".local" name, lower case.
std::vector<std::string> machine_host_names();

namespace webroutes {
// Hands a sync message to the control window; the failure text, or empty on success.
boost::asio::awaitable<std::string> emit_sync_to_main(const ServerState& st, json msg);
boost::asio::awaitable<Reply> handle_timeline(const Request& req, std::shared_ptr<ServerState> st);
// Every route but the event stream; the stream is served by the connection itself.
boost::asio::awaitable<Reply> handle(const RouteMatch& m, const Request& req, std::shared_ptr<ServerState> st);
// Runs `fn` on the blocking pool and resumes on the caller's executor.
boost::asio::awaitable<HttpReply> offload(Runtime& rt, std::function<HttpReply()> fn);
// The live reply text {"now":<ms>,"snap":<text>}.
std::string fmt_snapshot_text(const std::string& snap);
}  // namespace webroutes

class ServerRun : public std::enable_shared_from_this<ServerRun> {
 public:
  ServerRun(boost::asio::io_context& io, std::shared_ptr<ServerState> state);
  ~ServerRun();

  // Binds 0.0.0.0 (lan) or 127.0.0.1; answers the system's error text, empty on success.
  std::string open(bool lan, uint16_t port);
  void start();
  // Graceful stop: no new connections, idle ones close at once, busy ones after their
  // request, event streams end. Waits for nothing.
  void stop();
  const std::shared_ptr<ServerState>& state() const { return state_; }

  struct Conn;

 private:
  // Coroutines hold their run by a shared reference taken when they are created.
  static boost::asio::awaitable<void> accept_loop(std::shared_ptr<ServerRun> self);
  static boost::asio::awaitable<void> serve(std::shared_ptr<ServerRun> self, std::shared_ptr<Conn> c);
  static boost::asio::awaitable<void> stream(std::shared_ptr<ServerRun> self, std::shared_ptr<Conn> c,
                                             std::string token, bool head);

  boost::asio::io_context& io_;
  std::shared_ptr<ServerState> state_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> listen_fd_{-1};

  std::unique_ptr<ConnSlots> own_slots_;  // a fixed cap set for this run, else the shared one
  std::mutex conns_mu_;
  std::vector<std::weak_ptr<Conn>> conns_;
};
