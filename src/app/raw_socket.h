#pragma once
// Raw-body commands over a WebSocket on 127.0.0.1, opened by the pages' host script. An 8 MB body
// POSTed to the "ipc" scheme crosses WebKit's IPC slowly and holds the GTK main loop while it
// arrives; a WebSocket frame goes from the network process straight to this socket, read on the
// task runtime. The commands and their answers are those of the "ipc" channel.
//
// The page connects to "ws://127.0.0.1:PORT/KEY/LABEL" (KEY: 128 random bits in hex, LABEL: the
// window's label, URL-encoded); the key is checked first, then the app origin, before the
// upgrade is accepted. Per call the page sends a text message {"id", "name", "headers",
// "length"} and then one binary message of exactly `length` bytes; the answer is a text message
// {"id", "ok": true, "value"} or {"id", "ok": false, "error"}, in whatever order calls finish.
// The body is read once, into a buffer of the command's pool when the headers announce its
// length (the same hook as the "ipc" channel's), else into a fresh one.
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/host.h"

class LoopbackListener;

class RawSocket {
 public:
  using Dispatch = std::function<bool(Call call, host::ResponderPtr responder)>;
  RawSocket(boost::asio::io_context& io, Dispatch dispatch, host::RawBodyPool pool);
  ~RawSocket();

  // Binds an ephemeral port on 127.0.0.1 and starts accepting; answers the failure's text or "".
  std::string open();
  void close();

  struct Conn;  // one page's connection (defined in the source file)

  uint16_t port() const;
  // "ws://127.0.0.1:PORT/KEY/", empty until open() succeeded.
  std::string base() const;

 private:
  std::shared_ptr<LoopbackListener> listener_;
};
