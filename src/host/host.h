#pragma once
// The web-view application layer over GTK 3 and WebKitGTK: windows with labels, the asset
// scheme, the command channel, events between pages and the back end, custom schemes, and the
// end of the event loop. Everything that touches GTK runs on the main thread; this header names
// no GTK or WebKit type, so the rest of the program never sees them (the host's own files reach
// the native objects through host/native.h).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/assets.h"
#include "base/buffer_pool.h"
#include "base/command.h"
#include "base/http_reply.h"
#include "base/json.h"

namespace host {

// One-shot answer channel of a command call; usable from any thread, finished on the main thread.
class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const json& value) = 0;
  virtual void reject(const std::string& message) = 0;
  // Resolves with a pre-serialised JSON value (for replies whose key order is fixed).
  virtual void resolve_text(std::string json_text) = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;

// Answers true when the name was handled; false makes the host answer "Command NAME not found".
using CommandHandler = std::function<bool(Call call, ResponderPtr responder)>;

// For a raw-body call: a pool of reusable buffers and the body length the call's headers
// announce, so the body is read once into a warm buffer of that size. None: a fresh buffer.
using RawBodyPool = std::function<std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>>(
    const std::string& command, const std::map<std::string, std::string>& headers)>;

enum class WindowEventKind { CloseRequested, Destroyed };
// For CloseRequested, returning true keeps the window open.
using WindowEventListener = std::function<bool(const std::string& label, WindowEventKind kind)>;

struct SchemeRequest {
  std::string uri;
  std::string path;   // path part without query
  std::string query;  // text after "?", may be empty
  std::string method;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string page_uri;  // URI of the requesting web view, may be empty
};

class SchemeResponder {
 public:
  virtual ~SchemeResponder() = default;
  // Callable from any thread, once.
  virtual void finish(HttpReply reply) = 0;
};

using SyncSchemeHandler = std::function<HttpReply(const SchemeRequest&)>;
using AsyncSchemeHandler = std::function<void(SchemeRequest, std::shared_ptr<SchemeResponder>)>;

struct SaveDialogOptions {
  std::string name;         // suggested file name
  std::string filter_name;  // label of the one file-type filter
  std::vector<std::string> extensions;  // without the dot
};
// The chosen path (file-system encoding), nullopt when cancelled; `error` set when the chosen
// location is not a local path.
using SaveDialogDone = std::function<void(std::optional<std::string> path, std::string error)>;

struct WindowConfig {
  std::string label;
  std::string title;
  std::string path = "index.html";  // page of the asset store, may carry a query
  int width = 1280, height = 820;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool focus = true;
};

// A monitor as the window system reports it, in physical pixels.
struct MonitorDesc {
  std::optional<std::string> name;
  int32_t x = 0, y = 0;
  uint32_t width = 0, height = 0;
  double scale = 1.0;
};

// A window's place in logical pixels (what the window system moves and sizes by).
struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};

// The monitors in the window system's order, and the position of the primary one when the
// window system names one. Main thread only.
std::vector<MonitorDesc> monitors();
std::optional<std::pair<int32_t, int32_t>> primary_monitor_position();

// A top-level window and its page. Main thread only; a Window lives until its window is
// destroyed, so callers look it up by label for each step.
class Window {
 public:
  ~Window();
  const std::string& label() const { return label_; }

  void set_title(const std::string& title);
  void show();
  void move(int x, int y);  // logical pixels
  void place(const Rect& r);  // move, then size (at least 1 x 1)
  void resize(int width, int height);
  bool framed() const;
  void set_framed(bool framed);
  void set_keep_above(bool above);
  void unfullscreen();
  // The monitor showing most of the window; none before the window is realised.
  std::optional<MonitorDesc> monitor() const;
  // Black page and window background (output windows: nothing light shows while loading).
  void set_black_background();
  // The print dialog for the page; it answers through its own signal, no nested main loop.
  void print();
  // Ends the page's web process (for tests of the recovery, which reloads the page).
  void end_page_process();

  struct Native;  // the GTK window and the web view, host/native.h
  Native& native() const { return *native_; }

 private:
  friend class Application;
  std::string label_;
  std::unique_ptr<Native> native_;
};

class Application {
 public:
  // Reads only "--automation" from the arguments. Draws the per-process command key.
  Application(int argc, char** argv);
  ~Application();
  static Application* instance();

  bool automation() const;
  const std::string& identifier() const;

  void set_assets(const AssetStore* store);
  void set_command_handler(CommandHandler h);
  void set_raw_body_pool(RawBodyPool p);
  void set_setup(std::function<void()> fn);
  void add_window_event_listener(WindowEventListener l);
  void register_scheme(const std::string& name, SyncSchemeHandler h);
  void register_scheme_async(const std::string& name, AsyncSchemeHandler h);
  void add_startup_window(WindowConfig cfg);
  // Base address of the media listener, given to pages as HostApi.mediaBase.
  void set_media_base(std::string base);
  // Address of the raw-body command socket ("ws://127.0.0.1:PORT/KEY/"), or "" for none: pages
  // then send raw-body commands there instead of the "ipc" scheme.
  void set_raw_socket(std::string base);

  // Opens GTK (X11 backend), builds the web context and the start-up windows, runs the setup
  // step, and runs the event loop until exit() is called. Returns only on a failure to start,
  // with its message in `error`.
  bool run(std::string& error);

  // Ends run() without ending the process (for programs embedding the host, such as tests).
  void stop_loop();

  // Ends the event loop with `code`: local storage is flushed, then the process ends.
  [[noreturn]] void exit(int code);

  // Main-thread work from any thread:
  // queue: always through the event loop, so a caller never re-enters itself;
  static void run_on_main(std::function<void()> fn);
  // run now or queue: at once on the main thread (keeps event-loop commands in their order);
  static void run_or_queue_on_main(std::function<void()> fn);
  // wait: runs on the main thread and answers its result (directly when called there).
  template <class F>
  static auto run_on_main_wait(F fn) -> decltype(fn());
  static bool on_main_thread();
  // A main-loop timer: `fn` runs once on the main thread after `ms` milliseconds.
  static void start_timer(unsigned ms, std::function<void()> fn);

  // Windows (main thread only).
  Window* create_window(const WindowConfig& cfg);
  Window* window(const std::string& label);
  std::vector<std::string> labels();
  void close_window(const std::string& label);    // like the user's close, goes through listeners
  void destroy_window(const std::string& label);  // no close request

  // Events to pages, from any thread. emit_to answers false when no window has that label.
  void emit(const std::string& event, const json& payload);
  bool emit_to(const std::string& label, const std::string& event, const json& payload);

  // Native dialogs and links (main thread only). The save dialog returns at once and answers
  // through `done` from its response signal: no nested main loop.
  void show_save_dialog(const SaveDialogOptions& options, SaveDialogDone done);
  // Opens a link with the desktop's default handler; false with the message when it fails.
  bool open_uri(const std::string& label, const std::string& uri, std::string& error);

  // Application data folder ($XDG_DATA_HOME/identifier); created on demand.
  std::optional<std::filesystem::path> data_dir() const;

  struct State;  // host/native.h
  State& state() { return *state_; }

 private:
  std::unique_ptr<State> state_;
};

template <class F>
auto Application::run_on_main_wait(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (on_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto fut = task->get_future();
  run_on_main([task] { (*task)(); });
  return fut.get();
}

}  // namespace host
