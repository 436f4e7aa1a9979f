#pragma once
// The web-view application layer over GTK 3 and WebKitGTK: windows with labels, the asset
// scheme, the command channel, events between pages and the back end, custom schemes, and the
// end of the event loop. Everything that touches GTK runs on the main thread.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/assets.h"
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

class Window {
 public:
  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_; }
  WebKitWebView* view() const { return view_; }

 private:
  friend class Application;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* ucm_ = nullptr;
};

class Application {
 public:
  // Reads only "--automation" from the arguments. Draws the per-process command key.
  Application(int argc, char** argv);
  ~Application();
  static Application* instance();

  bool automation() const { return automation_; }
  const std::string& identifier() const { return identifier_; }

  void set_assets(const AssetStore* store) { assets_ = store; }
  void set_command_handler(CommandHandler h) { command_ = std::move(h); }
  void set_setup(std::function<void()> fn) { setup_ = std::move(fn); }
  void add_window_event_listener(WindowEventListener l) { listeners_.push_back(std::move(l)); }
  void register_scheme(const std::string& name, SyncSchemeHandler h);
  void register_scheme_async(const std::string& name, AsyncSchemeHandler h);
  void add_startup_window(WindowConfig cfg) { startup_.push_back(std::move(cfg)); }
  // Base address of the media listener, given to pages as HostApi.mediaBase.
  void set_media_base(std::string base) { media_base_ = std::move(base); }

  // Opens GTK (X11 backend), builds the web context and the start-up windows, runs the setup
  // step, and runs the event loop until exit() is called. Returns only on a failure to start,
  // with its message in `error`.
  bool run(std::string& error);

  // Ends run() without ending the process (for programs embedding the host, such as tests).
  void stop_loop();

  // Ends the event loop with `code`: local storage is flushed, then the process ends.
  [[noreturn]] void exit(int code);

  // Main-thread work from any thread.
  static void run_on_main(std::function<void()> fn);
  template <class F>
  static auto run_on_main_wait(F fn) -> decltype(fn());
  static bool on_main_thread();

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

  // Internal, used by the GObject callbacks.
  void handle_ipc(WebKitURISchemeRequest* req);
  void handle_app_scheme(WebKitURISchemeRequest* req);
  void handle_custom_scheme(const std::string& name, WebKitURISchemeRequest* req);
  void handle_page_message(WebKitWebView* view, const std::string& kind, const std::string& text,
                           WebKitScriptMessageReply* reply);
  bool fire_close_request(const std::string& label);
  void fire_destroyed(GtkWidget* widget);
  WebKitWebView* automation_view();

 private:
  void deliver(const std::string& label_or_empty, const std::string& event, const std::string& payload_text);
  std::string page_script(const std::string& label) const;
  bool trusted_page(WebKitWebView* view) const;
  void flush_storage();
  void set_default_icon();

  bool automation_ = false;
  std::string identifier_ = "com.tarnquist.countdown";
  std::string key_;
  std::string media_base_;
  const AssetStore* assets_ = nullptr;
  CommandHandler command_;
  std::function<void()> setup_;
  std::vector<WindowEventListener> listeners_;
  std::vector<WindowConfig> startup_;
  std::map<std::string, SyncSchemeHandler> sync_schemes_;
  std::map<std::string, AsyncSchemeHandler> async_schemes_;
  std::map<std::string, std::unique_ptr<Window>> windows_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

void run_on_main_impl(std::function<void()> fn);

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
