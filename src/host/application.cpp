// The application and its windows: start-up, the web context, the main-thread helpers, window
// creation and the window events, automation, and the end of the process.
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "base/random.h"
#include "host/host_build.h"
#include "host/native.h"

namespace host {

// The page script text whose %KEY%, %LABEL%, %MEDIA_BASE%, %RESTARTS% and %RAW_SOCKET%
// placeholders page_script fills.
extern const char* const kPageScript;

namespace {

// Set by the constructor and cleared by the destructor; the GTK and WebKit callbacks below have no
// user data and reach the state through it.
Application* g_app = nullptr;
// The constructing thread; on_main_thread compares against it, so run_or_queue_on_main runs a
// function at once only there.
std::thread::id g_main_thread;
std::mutex g_labels_mu;
// The window table is touched on the main thread, while emit_to may run anywhere, so it checks
// labels here under g_labels_mu; create_window and on_destroy keep the two in step.
std::set<std::string> g_labels;  // mirror of the window table for emit_to from any thread

// Boxes a std::function for GLib's C callbacks; free_closure deletes it when its source is
// removed.
struct Closure {
  std::function<void()> fn;
};

// Exceptions stop here so none unwinds through GLib's C frames; G_SOURCE_REMOVE makes every
// closure run once, timers included.
gboolean run_closure(gpointer data) {
  auto* c = static_cast<Closure*>(data);
  try {
    c->fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

std::string random_key() {
  // 24 random bytes give a 48-character key.
  std::string k = random_hex(24);
  // no random source is a broken system; refuse to run with a guessable key
  if (k.empty()) std::abort();
  return k;
}

// The control window's 200 ms tick keeps time while the window is hidden or covered.
void disable_throttling(WebKitSettings* s) {
  // Features are matched by identifier; a name this WebKit does not list is simply not found.
  static const char* off[] = {"HiddenPageDOMTimerThrottling", "DOMTimersThrottling",
                              "HiddenPageCSSAnimationSuspension"};
  WebKitFeatureList* list = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(list); ++i) {
    WebKitFeature* f = webkit_feature_list_get(list, i);
    const char* id = webkit_feature_get_identifier(f);
    for (const char* name : off)
      if (id && std::strcmp(id, name) == 0) webkit_settings_set_feature_enabled(s, f, FALSE);
  }
  webkit_feature_list_unref(list);
}

// True while any child process (WebKit's web and network processes) is still running.
bool child_processes_alive() {
  for (;;) {
    int status = 0;
    // WNOHANG never blocks; each finished child is reaped on the way, which is why r > 0 loops.
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r > 0) continue;  // reaped one, look again
    return r == 0;        // 0: children left; -1 (ECHILD): none
  }
}

// Each placeholder is replaced at its first occurrence only. The key and restart count go in as
// they are; the label, media base and socket go in as JSON string literals, so quotes and
// backslashes are escaped and invalid UTF-8 is replaced.
std::string page_script(const std::string& key, const std::string& label, const std::string& media_base,
                        int restarts, const std::string& raw_socket) {
  std::string s = kPageScript;
  auto put = [&s](const std::string& what, const std::string& with) {
    auto p = s.find(what);
    if (p != std::string::npos) s.replace(p, what.size(), with);
  };
  put("%KEY%", key);
  put("%LABEL%", dump_safe(json(label)));
  put("%MEDIA_BASE%", dump_safe(json(media_base)));
  put("%RESTARTS%", std::to_string(restarts));
  put("%RAW_SOCKET%", dump_safe(json(raw_socket)));
  return s;
}

void add_app_script(WebKitUserContentManager* content, const std::string& source) {
  static const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void add_window_css(GtkWidget* w, const char* css_text, guint priority) {
  GRef<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), css_text, -1, nullptr);
  // set_black_background adds a second provider one priority higher, which then wins over this
  // one.
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css.get()), priority);
}

// Answering null creates no view, so window.open and target links never open a window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// New-window requests are ignored; other decision types (responses) return FALSE and get WebKit's
// default handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* a = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* r = webkit_navigation_action_get_request(a);
    const char* uri = webkit_uri_request_get_uri(r);
    // Only the app's own pages; a dropped file or a stray link never replaces the page.
    if (app_origin(uri) || (uri && std::strcmp(uri, "about:blank") == 0)) {
      webkit_policy_decision_use(d);
    } else {
      webkit_policy_decision_ignore(d);
    }
    return TRUE;
  }
  return FALSE;
}

// Only camera and microphone requests from the app's own pages are allowed; every other request is
// denied, and TRUE marks it handled.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) && app_origin(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(req);
  else
    webkit_permission_request_deny(req);
  return TRUE;
}

const char* label_of(GtkWidget* w) {
  // create_window stores the label under "zq-label"; a widget without one reads as "".
  const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zq-label"));
  return l ? l : "";
}

gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  // TRUE keeps GTK from destroying the window when any listener asked to prevent the close.
  return g_app->state().fire_close_request(label_of(w)) ? TRUE : FALSE;
}

void on_destroy(GtkWidget* widget, gpointer) {
  Application::State& s = g_app->state();
  std::string label = label_of(widget);
  auto it = s.windows.find(label);
  // The entry is erased only when it still holds this widget, so a stale destroy cannot remove
  // another window under the same label; the listeners hear Destroyed either way.
  if (it != s.windows.end() && GTK_WIDGET(it->second->native().window) == widget) {
    s.windows.erase(it);
    std::lock_guard<std::mutex> lk(g_labels_mu);
    g_labels.erase(label);
  }
  for (auto& li : s.listeners) li(label, WindowEventKind::Destroyed);
}

// The window labelled "main" if there is one, else whichever the table lists first; null with no
// windows.
WebKitWebView* automation_view(Application::State& s) {
  Window* w = g_app->window("main");
  if (!w && !s.windows.empty()) w = s.windows.begin()->second.get();
  return w ? w->native().view : nullptr;
}

// WebKit's create-web-view signal is answered with an existing view, so the automation client
// drives the app's own window rather than a new one.
WebKitWebView* on_automation_create(WebKitAutomationSession*, gpointer) {
  WebKitWebView* v = automation_view(g_app->state());
  if (std::getenv("ZQ_DEBUG")) std::fprintf(stderr, "automation view %p\n", static_cast<void*>(v));
  return v;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  if (std::getenv("ZQ_DEBUG")) std::fprintf(stderr, "automation started\n");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, ZQ_HOST_APP_NAME);
  webkit_application_info_set_version(info, ZQ_HOST_VERSION_MAJOR, ZQ_HOST_VERSION_MINOR, ZQ_HOST_VERSION_PATCH);
  // Gives the automation session the app's name and version from the build constants.
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create), nullptr);
}

void set_default_icon(const AssetStore* assets) {
  // No asset store or no icon entry leaves GTK's default icon.
  const AssetEntry* e = assets ? assets->find("/icon.png") : nullptr;
  if (!e) return;
  std::string png = assets->read(*e);
  GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  // The pixbuf is read only after write and close both succeed; a PNG that does not decode sets no
  // icon.
  if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(pb);
  }
}

// Tearing the views and the context down makes WebKit write local storage out; give the
// storage process a moment to finish before the process ends.
void flush_storage(Application::State& s) {
  std::vector<GtkWidget*> ws;
  // Widgets are gathered first because each destroy runs on_destroy, which erases from s.windows
  // while it would be iterated.
  for (auto& [l, w] : s.windows) ws.push_back(GTK_WIDGET(w->native().window));
  // Cleared before the destroys, so no listener hears Destroyed or answers close requests during
  // teardown.
  s.listeners.clear();
  for (auto* w : ws) gtk_widget_destroy(w);
  // The context and data manager go after the views that use them.
  s.context.reset();
  s.data_manager.reset();
  // WebKit's helper processes are our children; the storage process writes out and ends once
  // its session is gone. Wait for that, within reason.
  gint64 until = g_get_monotonic_time() + 5000 * 1000;
  while (g_get_monotonic_time() < until && child_processes_alive()) {
    // Pending main-context work runs without blocking so WebKit's messages are handled; with none
    // pending it sleeps 5 ms rather than spin.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  if (std::getenv("ZQ_DEBUG")) std::fprintf(stderr, "storage flush: children alive=%d\n", int(child_processes_alive()));
}

}  // namespace

void install_page_scripts(Application::State& s, Window& w) {
  WebKitUserContentManager* content = w.native().content.get();
  // All scripts are removed first, so calling this again for the same window replaces its scripts
  // rather than adding a second set.
  webkit_user_content_manager_remove_all_scripts(content);
  add_app_script(content, page_script(s.key, w.label(), s.media_base, w.native().restarts, s.raw_socket));
  add_app_script(content, drop_script(s.key));
}

// ---- main-thread helpers ------------------------------------------------------------------

void Application::run_on_main(std::function<void()> fn) {
  // Runs once on the default main context, which run() drives; GLib lets idle sources be added
  // from any thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure{std::move(fn)}, free_closure);
}

void Application::run_or_queue_on_main(std::function<void()> fn) {
  // On the main thread the function runs before this returns; elsewhere it is queued.
  if (on_main_thread())
    fn();
  else
    run_on_main(std::move(fn));
}

void Application::start_timer(unsigned ms, std::function<void()> fn) {
  // Fires once after ms milliseconds, since run_closure removes the source.
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_closure, new Closure{std::move(fn)}, free_closure);
}

bool Application::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// ---- the application ----------------------------------------------------------------------

Window* Application::State::window_of(WebKitWebView* view) const {
  // A linear scan of the table; null for a view no window owns.
  for (auto& [l, w] : windows)
    if (w->native().view == view) return w.get();
  return nullptr;
}

bool Application::State::fire_close_request(const std::string& label) {
  bool prevent = false;
  // Every listener is asked, even after one has prevented the close; any true prevents it.
  for (auto& l : listeners)
    if (l(label, WindowEventKind::CloseRequested)) prevent = true;
  return prevent;
}

Application::Application(int argc, char** argv) : state_(std::make_unique<State>()) {
  g_app = this;
  g_main_thread = std::this_thread::get_id();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) state_->automation = true;
  state_->identifier = ZQ_HOST_APP_ID;
  // One key per process, generated before any window needs it.
  state_->key = random_key();
}

Application::~Application() { g_app = nullptr; }

Application* Application::instance() { return g_app; }

bool Application::automation() const { return state_->automation; }
const std::string& Application::identifier() const { return state_->identifier; }
void Application::set_assets(const AssetStore* store) { state_->assets = store; }
void Application::set_command_handler(CommandHandler h) { state_->command = std::move(h); }
void Application::set_raw_body_pool(RawBodyPool p) { state_->raw_body_pool = std::move(p); }
void Application::set_setup(std::function<void()> fn) { state_->setup = std::move(fn); }
void Application::add_window_event_listener(WindowEventListener l) { state_->listeners.push_back(std::move(l)); }
void Application::add_startup_window(WindowConfig cfg) { state_->startup.push_back(std::move(cfg)); }
void Application::set_media_base(std::string base) { state_->media_base = std::move(base); }
void Application::set_raw_socket(std::string base) { state_->raw_socket = std::move(base); }
void Application::register_scheme(const std::string& name, SyncSchemeHandler h) {
  state_->sync_schemes[name] = std::move(h);
}
void Application::register_scheme_async(const std::string& name, AsyncSchemeHandler h) {
  state_->async_schemes[name] = std::move(h);
}

std::optional<std::filesystem::path> Application::data_dir() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::nullopt;
  std::filesystem::path p = std::filesystem::path(base) / state_->identifier;
  std::error_code ec;
  // Creates the directory when needed; the path is answered whether or not that succeeded.
  std::filesystem::create_directories(p, ec);
  return p;
}

bool Application::run(std::string& error) {
  State& s = *state_;
  // The renderer choice and the X11 backend must be set before gtk_init_check opens the display.
  avoid_dmabuf_renderer();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open an X11 display (set DISPLAY, or run under xvfb-run)";
    return false;
  }
  set_default_icon(s.assets);
  auto dir = data_dir();
  // Without a data directory, website data goes straight under the user data directory's app
  // folder rather than a webdata subfolder.
  std::string data = dir ? (*dir / "webdata").string() : std::string(g_get_user_data_dir()) + "/" + s.identifier;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + s.identifier;
  s.data_manager = GRef<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
                   cache.c_str(), nullptr)));
  s.context = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(s.data_manager.get()));
  register_schemes(s);
  if (s.automation) {
    webkit_web_context_set_automation_allowed(s.context.get(), TRUE);
    g_signal_connect(s.context.get(), "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  s.loop = g_main_loop_new(nullptr, FALSE);
  // Startup windows are made, then the setup callback runs, then the loop blocks until stop_loop
  // quits it.
  for (auto& cfg : s.startup) create_window(cfg);
  if (s.setup) s.setup();
  g_main_loop_run(s.loop);
  return true;
}

// ---- windows ------------------------------------------------------------------------------

Window* Application::create_window(const WindowConfig& cfg) {
  State& s = *state_;
  // A label already in the table returns that window and ignores cfg.
  if (auto* w = window(cfg.label)) return w;
  auto win = std::make_unique<Window>();
  win->label_ = cfg.label;
  win->native_ = std::make_unique<Window::Native>();
  Window::Native& n = *win->native_;
  n.content = GRef<WebKitUserContentManager>(webkit_user_content_manager_new());
  // The "zqhost" handler that replies to page messages, in the default script world;
  // connect_page_messages answers it.
  webkit_user_content_manager_register_script_message_handler_with_reply(n.content.get(), "zqhost", nullptr);

  GRef<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // Console messages reach stdout only while ZQ_CONSOLE is set, to any value.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), std::getenv("ZQ_CONSOLE") != nullptr);
  disable_throttling(settings.get());

  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);

  install_page_scripts(s, *win);
  // Our own pages start sound clips from the cue clock, not from a click; WebKit's default
  // policy would refuse that play() with NotAllowedError.
  GRef<WebKitWebsitePolicies> policies(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  n.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context.get(), "user-content-manager",
                                        n.content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                        s.automation ? TRUE : FALSE, "website-policies", policies.get(), nullptr));
  connect_page_messages(s, n.content.get(), n.view);
  // 15, 17 and 21 are 0x0f, 0x11 and 0x15, the same #0f1115 as the window CSS below, so view and
  // window show one colour before the page paints.
  GdkRGBA bg{15 / 255.0, 17 / 255.0, 21 / 255.0, 1.0};
  webkit_web_view_set_background_color(n.view, &bg);
  g_signal_connect(n.view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(n.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(n.view, "permission-request", G_CALLBACK(on_permission), nullptr);
  watch_drops(n.view);
  watch_page_process(n.view);
  // The page's process starts with its first load: ask for it before building the window
  // around the view, so the page is on its way while GTK does that.
  std::string path = cfg.path;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  webkit_web_view_load_uri(n.view, ("app://localhost/" + path).c_str());

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  n.window = GTK_WINDOW(w);
  gtk_window_set_title(n.window, cfg.title.c_str());
  gtk_window_set_default_size(n.window, cfg.width, cfg.height);
  // A size request is set only when a minimum is given.
  if (cfg.min_width > 0 || cfg.min_height > 0) gtk_widget_set_size_request(w, cfg.min_width, cfg.min_height);
  add_window_css(w, "window { background-color: #0f1115; }", GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The widget owns a copy of the label and frees it with g_free when destroyed.
  g_object_set_data_full(G_OBJECT(w), "zq-label", g_strdup(cfg.label.c_str()), g_free);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(n.view));
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);

  // The view is shown even for a hidden window, so it is ready when the window appears.
  gtk_widget_show(GTK_WIDGET(n.view));
  if (cfg.visible) {
    gtk_widget_show(w);
    if (cfg.focus) gtk_window_present(n.window);
  }
  Window* out = win.get();
  // The window joins the table and the label mirror only once it is fully built.
  s.windows[cfg.label] = std::move(win);
  {
    std::lock_guard<std::mutex> lk(g_labels_mu);
    g_labels.insert(cfg.label);
  }
  return out;
}

Window::~Window() = default;

void Window::set_black_background() {
  static const GdkRGBA black{0, 0, 0, 1};
  webkit_web_view_set_background_color(native_->view, &black);
  // One priority above create_window's provider, so black overrides the default dark colour.
  add_window_css(GTK_WIDGET(native_->window), "window { background-color: #000; }",
                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
}

Window* Application::window(const std::string& label) {
  auto it = state_->windows.find(label);
  return it == state_->windows.end() ? nullptr : it->second.get();
}

std::vector<std::string> Application::labels() {
  std::vector<std::string> out;
  for (auto& [l, _] : state_->windows) out.push_back(l);
  return out;
}

void Application::close_window(const std::string& label) {
  if (Window* w = window(label)) {
    // Listeners may keep the window, as for a user's close; destroy_window below destroys without
    // asking them.
    if (!state_->fire_close_request(label)) gtk_widget_destroy(GTK_WIDGET(w->native().window));
  }
}

void Application::destroy_window(const std::string& label) {
  if (Window* w = window(label)) gtk_widget_destroy(GTK_WIDGET(w->native().window));
}

// ---- events -------------------------------------------------------------------------------

void Application::emit(const std::string& event, const json& payload) {
  // No label check, unlike emit_to, which passes the window's label.
  deliver(*state_, "", event, dump_safe(payload));
}

bool Application::emit_to(const std::string& label, const std::string& event, const json& payload) {
  {
    std::lock_guard<std::mutex> lk(g_labels_mu);
    // Answers false when no window by that label is known; the mirror is read so this works off
    // the main thread.
    if (!g_labels.count(label)) return false;
  }
  deliver(*state_, label, event, dump_safe(payload));
  return true;
}

// ---- the end ------------------------------------------------------------------------------

void Application::stop_loop() {
  // Before run() there is no loop to quit.
  if (state_->loop) g_main_loop_quit(state_->loop);
}

void Application::exit(int code) {
  // The flag is set before teardown begins.
  state_->shutting_down = true;
  flush_storage(*state_);
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit runs no destructors or atexit handlers and flushes no streams, hence the explicit
  // flushes above.
  std::_Exit(code);
}

}  // namespace host
