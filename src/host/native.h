#pragma once
// The host's own view of GTK and WebKit: the native halves of Application and Window, the
// GObject owner, and what the host's files share. Included only inside src/host and by tests of
// the host itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <utility>

#include "host/host.h"

namespace host {

// Owns one reference of a GObject and drops it when it goes.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* adopted) : p_(adopted) {}  // takes over a reference the caller holds
  static GRef add(T* p) { return GRef(p ? static_cast<T*>(g_object_ref(p)) : nullptr); }
  GRef(GRef&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  ~GRef() { reset(); }
  void reset(T* p = nullptr) {
    if (p_) g_object_unref(p_);
    p_ = p;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct Window::Native {
  GtkWindow* window = nullptr;  // owned by GTK's window list until destroyed
  WebKitWebView* view = nullptr;  // owned by the window
  GRef<WebKitUserContentManager> content;
  // Ends of the page's web process: the address to reload, when each happened, and how many
  // times the host has brought the page back.
  std::string page;
  std::deque<gint64> ends;
  int restarts = 0;
};

struct Application::State {
  bool automation = false;
  std::string identifier;
  std::string key;  // per-process key of the command channel
  std::string media_base;  // HostApi.mediaBase of every page
  std::string raw_socket;  // the raw-body command socket of every page, or ""
  bool ring = false;  // the web-process extension is loaded: raw bodies go through its ring
  const AssetStore* assets = nullptr;
  CommandHandler command;
  RawBodyPool raw_body_pool;
  std::function<void()> setup;
  std::vector<WindowEventListener> listeners;
  std::vector<WindowConfig> startup;
  std::map<std::string, SyncSchemeHandler> sync_schemes;
  std::map<std::string, AsyncSchemeHandler> async_schemes;
  std::map<std::string, std::unique_ptr<Window>> windows;
  GRef<WebKitWebsiteDataManager> data_manager;
  GRef<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  bool shutting_down = false;  // the program's own end: a page that goes now stays gone

  Window* window_of(WebKitWebView* view) const;
  bool fire_close_request(const std::string& label);
};

// ---- application.cpp --------------------------------------------------------------------
// (Re)installs the window's user scripts; the page script carries the window's restart count.
void install_page_scripts(Application::State& s, Window& w);

// ---- recovery.cpp -----------------------------------------------------------------------
void watch_page_process(WebKitWebView* view);

// ---- schemes.cpp: the URI schemes, the command channel and events -------------------------
bool app_origin(const char* uri);
// Registers "app", "ipc" and the custom schemes on the context (all secure and CORS-enabled).
void register_schemes(Application::State& s);
// Connects the page messages (events, attention, dialogs, dropped files) of one window.
void connect_page_messages(Application::State& s, WebKitUserContentManager* content, WebKitWebView* view);
// Evaluates the dispatch of `event` in the window with `label`, or in every window for "".
void deliver(Application::State& s, const std::string& label, const std::string& event,
             const std::string& payload_text);
// Answers a script message with null.
void reply_null(WebKitScriptMessageReply* reply);

// ---- raw_ring.cpp: the raw-body road through the web-process extension ---------------------
// Looks the module up beside the executable and hands it to WebKit; before any web view exists.
void setup_web_extension(Application::State& s);
// Answers the page's ask for its ring.
void watch_ring_asks(WebKitWebView* view);

// ---- drop.cpp: files dropped from other programs -----------------------------------------
// The user script (document start, app pages) that dispatches such a drop again with Files.
std::string drop_script(const std::string& key);
void watch_drops(WebKitWebView* view);
// The files of the last drop on `view`, as JSON text, once.
std::string take_dropped_files(WebKitWebView* view);

// ---- dialogs.cpp ------------------------------------------------------------------------
// A modal message box; answers `reply` with true for OK.
void message_box(GtkWindow* parent, const std::string& text, bool with_cancel, WebKitScriptMessageReply* reply);

// ---- renderer.cpp -----------------------------------------------------------------------
void avoid_dmabuf_renderer();

}  // namespace host
