/*
 * Hosts the app's WebKitGTK windows and routes everything a page sends. The app scheme serves
 * packaged pages. The ipc scheme carries key-checked command calls to the command handler.
 * Registered custom schemes go to synchronous or asynchronous handlers. The zqhost script-message
 * channel handles events, alerts, attention and dropped files. Application::run must be called on
 * the thread that constructed the Application: it sets up the web context and schemes, opens the
 * startup windows, then blocks in the main loop. Responders may answer from any thread, because
 * each reply is posted to the main loop before its request is finished. g_labels mirrors the
 * window table under a mutex, so emit_to can check a label from any thread.
 */
#include "host/host.h"

#include <gdk/gdkx.h>
#include <libsoup/soup.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>

#include "base/random.h"
#include "base/report.h"
#include "base/text.h"

namespace host {

// Injected into every app page; page_script replaces its %KEY%, %LABEL% and %MEDIA_BASE%
// placeholders.
extern const char* const kPageScript;

namespace {

// Set by the constructor and cleared by the destructor. The C callbacks below reach the
// application only through this pointer.
Application* g_app = nullptr;
// on_main_thread compares against this id, so it must be the thread that later runs the loop.
std::thread::id g_main_thread;
// Held for every read and write of g_labels.
std::mutex g_labels_mu;
std::set<std::string> g_labels;  // mirror of the window table for emit_to from any thread

// Boxes a std::function so it can pass through GLib as a plain pointer; free_closure deletes it
// when the source is done.
struct Closure {
  std::function<void()> fn;
};

// Exceptions are caught here so they never unwind through the C main loop. G_SOURCE_REMOVE makes
// each task run once.
gboolean run_closure(gpointer data) {
  auto* c = static_cast<Closure*>(data);
  try {
    c->fn();
  } catch (...) {
    report_caught_once("main loop: a queued task failed");
  }
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

// The cast to unsigned char keeps tolower defined for bytes above 127; "Content-Type" becomes
// "content-type".
std::string lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names are lower-cased so lookups such as "x-zq-key" match any spelling. A header that repeats
// keeps only its last value, and a request without headers gives an empty map.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out[lower(name)] = value ? value : "";
  return out;
}

// Reads the body with blocking reads, 64 KiB at a time, until end of stream (0) or an error (-1).
// After an error it returns whatever was read before it.
std::string request_body(WebKitURISchemeRequest* req) {
  std::string out;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
  if (!in) return out;
  char buf[65536];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  g_object_unref(in);
  return out;
}

// Finishes req with the reply's status, headers and body. A header named content-type in any case
// also sets the response type; default_type is used only when no such header exists.
void finish(WebKitURISchemeRequest* req, const HttpReply& reply, const char* default_type = nullptr) {
  // The stream keeps its own hold on the bytes, so the local reference is dropped at once; the
  // same holds for the stream handed to the response.
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, gint64(reply.body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(resp, guint(reply.status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  for (auto& [k, v] : reply.headers) {
    if (lower(k) == "content-type") {
      typed = true;
      webkit_uri_scheme_response_set_content_type(resp, v.c_str());
    }
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  if (!typed && default_type) webkit_uri_scheme_response_set_content_type(resp, default_type);
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
}

SchemeRequest to_scheme_request(WebKitURISchemeRequest* req) {
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  const char* p = webkit_uri_scheme_request_get_path(req);
  r.path = p ? p : "";
  if (auto q = r.uri.find('?'); q != std::string::npos) {
    r.query = r.uri.substr(q + 1);
    if (auto h = r.query.find('#'); h != std::string::npos) r.query.resize(h);
  }
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  r.method = m ? m : "GET";
  r.headers = request_headers(req);
  if (r.method == "POST" || r.method == "PUT") r.body = request_body(req);
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req);
  if (v && webkit_web_view_get_uri(v)) r.page_uri = webkit_web_view_get_uri(v);
  return r;
}

// Keeps the request alive until answered; answering from another thread goes via the main loop.
class IpcResponder : public Responder {
 public:
  // Holds its own reference, so the request outlives the WebKit callback that created it.
  explicit IpcResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  // The destructor can run on any thread, so the last unref is posted to the main loop. A reply
  // queued by send holds a separate reference, so the request stays alive until that reply has
  // finished it.
  ~IpcResponder() override {
    if (!done_.exchange(true)) {
      // never answered: fail rather than leave the page's promise hanging
      send(R"({"ok":false,"error":"command was dropped without an answer"})");
    }
    auto* r = req_;
    Application::run_on_main([r] { g_object_unref(r); });
  }
  // The strict dump throws on invalid UTF-8; the call is then rejected with the exception text
  // instead of sending a broken envelope. A value of 5 gives {"ok":true,"value":5}.
  void resolve(const json& value) override {
    std::string text;
    try {
      text = "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, json::error_handler_t::strict) + "}";
    } catch (const std::exception& e) {
      reject(e.what());
      return;
    }
    answer(std::move(text));
  }
  // json_text is inserted unchecked, so the caller must pass valid JSON.
  void resolve_text(std::string json_text) override { answer("{\"ok\":true,\"value\":" + json_text + "}"); }
  // The message is escaped into a JSON string: a"b becomes "a\"b".
  void reject(const std::string& message) override {
    answer("{\"ok\":false,\"error\":" + dump_safe(json(message)) + "}");
  }

 private:
  void answer(std::string text) {
    if (done_.exchange(true)) return;  // a second answer is dropped
    send(std::move(text));
  }
  void send(std::string text) {
    WebKitURISchemeRequest* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
    Application::run_on_main([r, text = std::move(text)] {
      HttpReply reply{200, {{"Content-Type", "application/json"}, {"Access-Control-Allow-Origin", "app://localhost"}}, text};
      finish(r, reply);
      g_object_unref(r);
    });
  }
  WebKitURISchemeRequest* req_;
  std::atomic<bool> done_{false};
};

// Gives custom-scheme handlers the same answer-once, answer-from-any-thread behaviour; a request
// that is never answered ends as a 500 "no answer".
class AsyncSchemeResponder : public SchemeResponder {
 public:
  explicit AsyncSchemeResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~AsyncSchemeResponder() override {
    if (!done_.exchange(true)) deliver(HttpReply{500, {{"Content-Type", "text/plain"}}, "no answer"});
    auto* r = req_;
    Application::run_on_main([r] { g_object_unref(r); });
  }
  // A second finish is ignored.
  void finish(HttpReply reply) override {
    if (done_.exchange(true)) return;
    deliver(std::move(reply));
  }

 private:
  void deliver(HttpReply reply) {
    WebKitURISchemeRequest* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
    Application::run_on_main([r, reply = std::move(reply)] {
      // The qualified name reaches the free function, which the member finish hides.
      host::finish(r, reply);
      g_object_unref(r);
    });
  }
  WebKitURISchemeRequest* req_;
  std::atomic<bool> done_{false};
};

// Plain C trampolines that forward WebKit's scheme callbacks to the single application through
// g_app.
void on_app_scheme(WebKitURISchemeRequest* req, gpointer) { g_app->handle_app_scheme(req); }
void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer) { g_app->handle_ipc(req); }
void on_custom_scheme(WebKitURISchemeRequest* req, gpointer name) {
  g_app->handle_custom_scheme(static_cast<const char*>(name), req);
}

// The value is converted to text and handled. Returning TRUE tells WebKit the reply is owned here,
// so it may be given later, as message_box does.
gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  g_app->handle_page_message(WEBKIT_WEB_VIEW(view), "zqhost", s, reply);
  return TRUE;
}

// TRUE stops GTK from destroying the window, so any listener that asks to prevent the close keeps
// the window open.
gboolean on_delete(GtkWidget* w, GdkEvent*, gpointer) {
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "zq-label"));
  return g_app->fire_close_request(label ? label : "") ? TRUE : FALSE;
}

void on_destroy(GtkWidget* w, gpointer) { g_app->fire_destroyed(w); }

// Returning null refuses every request for a new web view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

bool app_origin(const char* uri) { return uri && std::strncmp(uri, "app://localhost/", 16) == 0; }

// New-window actions are always refused. Navigations are allowed only to the app origin or
// about:blank. Other decision types return FALSE and get WebKit's default handling.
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

// Only user-media requests from a page on the app origin are allowed; every other permission
// request is denied.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) && app_origin(webkit_web_view_get_uri(view)))
    webkit_permission_request_allow(req);
  else
    webkit_permission_request_deny(req);
  return TRUE;
}

// Hands the automation session an existing window's view instead of creating one.
WebKitWebView* on_automation_create(WebKitAutomationSession*, gpointer) {
  if (std::getenv("ZQ_DEBUG")) std::fprintf(stderr, "automation view %p\n", (void*)g_app->automation_view());
  return g_app->automation_view();
}

// Describes the app to the automation client and routes its requests for new views to
// on_automation_create.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  if (std::getenv("ZQ_DEBUG")) std::fprintf(stderr, "automation started\n");
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Halvicor Zivoridor");
  webkit_application_info_set_version(info, 1, 3, 15);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create), nullptr);
}

// Generates the key that pages must present on the ipc scheme and the script-message channel.
std::string random_key() {
  std::string k = random_hex(24);
  // no random source is a broken system; refuse to run with a guessable key
  if (k.empty()) std::abort();
  return k;
}

// Disables each feature whose identifier matches one of the three names; names that this WebKit
// build does not list are skipped.
void disable_throttling(WebKitSettings* s) {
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

// Same flow as the alert and confirm box: the reply is kept until a button is pressed, and only OK
// answers true.
void message_box(GtkWindow* parent, const std::string& text, bool with_cancel, WebKitScriptMessageReply* reply) {
  GtkWidget* dlg = gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT,
                                          with_cancel ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                          with_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), "Halvicor Zivoridor");
  gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
  webkit_script_message_reply_ref(reply);
  g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkDialog* d, gint resp, gpointer data) {
                     auto* r = static_cast<WebKitScriptMessageReply*>(data);
                     JSCContext* ctx = jsc_context_new();
                     JSCValue* v = jsc_value_new_boolean(ctx, resp == GTK_RESPONSE_OK);
                     webkit_script_message_reply_return_value(r, v);
                     g_object_unref(v);
                     g_object_unref(ctx);
                     webkit_script_message_reply_unref(r);
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   reply);
  gtk_widget_show(dlg);
}

// True while any child process (WebKit's web and network processes) is still running.
bool child_processes_alive() {
  for (;;) {
    int status = 0;
    // WNOHANG makes each call non-blocking. waitpid(-1) reaps any child of this process, not only
    // WebKit's, and clears zombies as it goes.
    pid_t r = waitpid(-1, &status, WNOHANG);
    if (r > 0) continue;    // reaped one, look again
    return r == 0;          // 0: children left; -1 (ECHILD): none
  }
}

// Answers script messages that return nothing with a JavaScript null, built in a short-lived
// context.
void reply_null(WebKitScriptMessageReply* reply) {
  JSCContext* ctx = jsc_context_new();
  JSCValue* v = jsc_value_new_null(ctx);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  g_object_unref(ctx);
}

// WebKitGTK hands a page no File for a file dropped from another program, only its URI list. The
// host keeps the local paths of such a drop (never of a drag started inside this process, whose
// URI list a page may have written) and gives their contents to the page once, for that drop.
struct PendingDrop {
  GdkDragContext* context = nullptr;  // identity only, never dereferenced
  // Local paths of regular files from the latest drag that came from outside this process.
  std::vector<std::string> paths;
  // Set only by the emission hook, when the drop belongs to the same drag whose data was stored.
  bool dropped = false;
};

// Created on first use and attached to the view with a destroy notify, so it is freed with the
// view. The "zq-drop" key also marks the view as watched for on_any_drag_drop.
PendingDrop& pending_drop(WebKitWebView* view) {
  auto* p = static_cast<PendingDrop*>(g_object_get_data(G_OBJECT(view), "zq-drop"));
  if (!p) {
    p = new PendingDrop;
    g_object_set_data_full(G_OBJECT(view), "zq-drop", p, [](gpointer d) { delete static_cast<PendingDrop*>(d); });
  }
  return *p;
}

void on_drag_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return;  // a drag from one of our own pages
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  auto& p = pending_drop(WEBKIT_WEB_VIEW(view));
  p = PendingDrop{ctx, {}, false};
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);  // null for anything but a local file
    if (file && g_file_test(file, G_FILE_TEST_IS_REGULAR)) p.paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
}

// WebKit's own drag-drop handler ends the emission, so the drop is seen from an emission hook.
gboolean on_any_drag_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  // The hook sees drag-drop on every widget in the process, so it needs both parameters and checks
  // for a watched web view. Returning TRUE keeps the hook installed.
  if (n < 2) return TRUE;
  auto* widget = g_value_get_object(&params[0]);
  if (!WEBKIT_IS_WEB_VIEW(widget) || !g_object_get_data(G_OBJECT(widget), "zq-drop")) return TRUE;
  auto& p = pending_drop(WEBKIT_WEB_VIEW(widget));
  // Matching the context identity keeps a drop of some other drag from releasing the stored paths.
  if (p.context == g_value_get_object(&params[1])) p.dropped = true;
  return TRUE;
}

// The idle task holds a view reference until it runs. A real drop sets dropped before then, so its
// paths survive, while a drag that only passed over the view is cleared.
void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer) {
  // GTK leaves before it drops; a drag that only passed over the window is forgotten afterwards.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer v) -> gboolean {
    auto& p = pending_drop(WEBKIT_WEB_VIEW(v));
    if (!p.dropped) p = PendingDrop{};
    g_object_unref(v);
    return G_SOURCE_REMOVE;
  }, g_object_ref(view), nullptr);
}

// The files of the last drop, each {name, type, data (base64)}, once; an empty list otherwise.
std::string take_dropped_files(WebKitWebView* view) {
  auto& p = pending_drop(view);
  json out = json::array();
  // Unreadable files are skipped without notice. The name is made displayable, and the type is
  // guessed from the file name alone; it stays empty when the guess gives nothing.
  if (p.dropped) {
    for (auto& path : p.paths) {
      gchar* bytes = nullptr;
      gsize len = 0;
      if (!g_file_get_contents(path.c_str(), &bytes, &len, nullptr)) continue;
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), len);
      g_free(bytes);
      gchar* base = g_path_get_basename(path.c_str());
      gchar* name = g_filename_display_name(base);
      gchar* guess = g_content_type_guess(base, nullptr, 0, nullptr);
      gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
      out.push_back({{"name", name}, {"type", mime ? mime : ""}, {"data", b64}});
      g_free(mime);
      g_free(guess);
      g_free(name);
      g_free(base);
      g_free(b64);
    }
  }
  // Cleared on every call, so asking a second time for the same drop returns [].
  p = PendingDrop{};
  return dump_safe(out);
}

}  // namespace

// g_main_context_invoke_full on the default context runs fn at once when the calling thread owns
// that context; otherwise it queues fn for the loop.
void run_on_main_impl(std::function<void()> fn) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure, new Closure{std::move(fn)}, free_closure);
}

void Application::run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    // still go through the loop so callers never re-enter themselves
    g_idle_add_full(G_PRIORITY_DEFAULT, run_closure, new Closure{std::move(fn)}, free_closure);
    return;
  }
  run_on_main_impl(std::move(fn));
}

bool Application::on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

// Any argument equal to --automation enables automation. The key is made once here and shared by
// page_script and both channel checks.
Application::Application(int argc, char** argv) {
  g_app = this;
  g_main_thread = std::this_thread::get_id();
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) automation_ = true;
  key_ = random_key();
}

Application::~Application() { g_app = nullptr; }

Application* Application::instance() { return g_app; }

void Application::register_scheme(const std::string& name, SyncSchemeHandler h) { sync_schemes_[name] = std::move(h); }
void Application::register_scheme_async(const std::string& name, AsyncSchemeHandler h) {
  async_schemes_[name] = std::move(h);
}

// Returns the user data directory joined with identifier_, or nullopt when there is none. Errors
// from creating the directory are ignored, so the path may not exist.
std::optional<std::filesystem::path> Application::data_dir() const {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return std::nullopt;
  std::filesystem::path p = std::filesystem::path(base) / identifier_;
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  return p;
}

// Order matters. The renderer variable is set only when unset, and the backend is limited to X11
// before GTK starts. Every scheme is marked secure and CORS-enabled before any page loads. Windows
// open before setup_ runs. The call then blocks until stop_loop, and returns true once the loop
// ends.
bool Application::run(std::string& error) {
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open an X11 display (set DISPLAY, or run under xvfb-run)";
    return false;
  }
  set_default_icon();
  auto dir = data_dir();
  // Without a data directory, web data falls back to the user data directory plus identifier_,
  // without the webdata subfolder.
  std::string data = dir ? (*dir / "webdata").string() : std::string(g_get_user_data_dir()) + "/" + identifier_;
  std::string cache = std::string(g_get_user_cache_dir()) + "/" + identifier_;
  data_manager_ = WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(), "base-cache-directory",
                   cache.c_str(), nullptr));
  context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context_);
  std::vector<std::string> schemes = {"app", "ipc"};
  for (auto& [n, _] : sync_schemes_) schemes.push_back(n);
  for (auto& [n, _] : async_schemes_) schemes.push_back(n);
  for (auto& s : schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.c_str());
  }
  webkit_web_context_register_uri_scheme(context_, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context_, "ipc", on_ipc_scheme, nullptr, nullptr);
  for (auto& s : schemes) {
    if (s == "app" || s == "ipc") continue;
    // Each custom scheme receives its own name as callback data; the copy is freed with the
    // context.
    webkit_web_context_register_uri_scheme(context_, s.c_str(), on_custom_scheme, g_strdup(s.c_str()), g_free);
  }
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  loop_ = g_main_loop_new(nullptr, FALSE);
  for (auto& cfg : startup_) create_window(cfg);
  if (setup_) setup_();
  g_main_loop_run(loop_);
  return true;
}

// Prefers the window labelled "main", otherwise the first in windows_ order; null when no window
// exists.
WebKitWebView* Application::automation_view() {
  Window* w = window("main");
  if (!w && !windows_.empty()) w = windows_.begin()->second.get();
  return w ? w->view() : nullptr;
}

// Each placeholder is replaced once, at its first occurrence. The label and media base go in as
// JSON string literals, so main becomes "main"; the key goes in raw.
std::string Application::page_script(const std::string& label) const {
  std::string s = kPageScript;
  auto put = [&s](const std::string& what, const std::string& with) {
    auto p = s.find(what);
    if (p != std::string::npos) s.replace(p, what.size(), with);
  };
  put("%KEY%", key_);
  put("%LABEL%", dump_safe(json(label)));
  put("%MEDIA_BASE%", dump_safe(json(media_base_)));
  return s;
}

Window* Application::create_window(const WindowConfig& cfg) {
  if (auto* w = window(cfg.label)) return w;
  auto win = std::make_unique<Window>();
  win->label_ = cfg.label;
  win->ucm_ = webkit_user_content_manager_new();
  static const char* allow[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script = webkit_user_script_new(page_script(cfg.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(win->ucm_, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(win->ucm_, "zqhost", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("ZQ_CONSOLE") != nullptr);
  disable_throttling(settings);

  win->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            win->ucm_, "settings", settings, "is-controlled-by-automation",
                                            automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // The view is passed as data so that on_page_message knows which page sent the message.
  g_signal_connect(win->ucm_, "script-message-with-reply-received::zqhost", G_CALLBACK(on_page_message), win->view_);
  GdkRGBA bg{15 / 255.0, 17 / 255.0, 21 / 255.0, 1.0};
  webkit_web_view_set_background_color(win->view_, &bg);
  g_signal_connect(win->view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(win->view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(win->view_, "permission-request", G_CALLBACK(on_permission), nullptr);
  // Creating the drop state first sets the marker the emission hook checks.
  pending_drop(win->view_);
  g_signal_connect(win->view_, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(win->view_, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  // The hook covers drag-drop on every widget, so it is installed only once per process.
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, on_any_drag_drop, nullptr, nullptr);
  }

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window_ = GTK_WINDOW(w);
  gtk_window_set_title(win->window_, cfg.title.c_str());
  gtk_window_set_default_size(win->window_, cfg.width, cfg.height);
  // A minimum size is requested only when either bound is positive; the other bound then passes as
  // given.
  if (cfg.min_width > 0 || cfg.min_height > 0) gtk_widget_set_size_request(w, cfg.min_width, cfg.min_height);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0f1115; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(w), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  // The label is stored on the GTK window so on_delete and fire_destroyed can find its entry.
  g_object_set_data_full(G_OBJECT(w), "zq-label", g_strdup(cfg.label.c_str()), g_free);
  gtk_container_add(GTK_CONTAINER(w), GTK_WIDGET(win->view_));
  g_signal_connect(w, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(w, "destroy", G_CALLBACK(on_destroy), nullptr);

  std::string path = cfg.path;
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  webkit_web_view_load_uri(win->view_, ("app://localhost/" + path).c_str());
  // The view is shown even when its window starts hidden, so it appears as soon as the window is
  // shown.
  gtk_widget_show(GTK_WIDGET(win->view_));
  if (cfg.visible) {
    gtk_widget_show(w);
    if (cfg.focus) gtk_window_present(win->window_);
  }
  Window* out = win.get();
  windows_[cfg.label] = std::move(win);
  {
    std::lock_guard<std::mutex> lk(g_labels_mu);
    // g_labels is updated after windows_, under its mutex.
    g_labels.insert(cfg.label);
  }
  return out;
}

Window* Application::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> Application::labels() {
  std::vector<std::string> out;
  for (auto& [l, _] : windows_) out.push_back(l);
  return out;
}

// Goes through the same path as a user's close, so any listener can veto it; destroy_window skips
// the listeners.
void Application::close_window(const std::string& label) {
  if (Window* w = window(label)) {
    if (!fire_close_request(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
  }
}

void Application::destroy_window(const std::string& label) {
  if (Window* w = window(label)) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
}

// Every listener is called, even after one has asked to prevent the close.
bool Application::fire_close_request(const std::string& label) {
  bool prevent = false;
  for (auto& l : listeners_)
    if (l(label, WindowEventKind::CloseRequested)) prevent = true;
  return prevent;
}

// The entry is erased, and its content manager released, only when the stored window is this
// widget. Destroyed listeners run in every case, with an empty label when none was stored.
void Application::fire_destroyed(GtkWidget* widget) {
  const char* l = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "zq-label"));
  std::string label = l ? l : "";
  auto it = windows_.find(label);
  if (it != windows_.end() && GTK_WIDGET(it->second->gtk()) == widget) {
    g_object_unref(it->second->ucm_);
    windows_.erase(it);
    std::lock_guard<std::mutex> lk(g_labels_mu);
    g_labels.erase(label);
  }
  for (auto& li : listeners_) li(label, WindowEventKind::Destroyed);
}

bool Application::trusted_page(WebKitWebView* view) const { return view && app_origin(webkit_web_view_get_uri(view)); }

// A failed lookup, a lookup that throws and a missing asset store all finish with a not-found
// error.
void Application::handle_app_scheme(WebKitURISchemeRequest* req) {
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::optional<AssetStore::Hit> hit;
  try {
    if (assets_) hit = assets_->lookup_page(p ? p : "");
  } catch (const std::exception&) {
    hit.reset();
  }
  if (!hit) {
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(req, err);
    g_error_free(err);
    return;
  }
  finish(req, HttpReply{200, {{"Content-Type", hit->mime}}, std::move(hit->bytes)});
}

// An OPTIONS preflight is answered before any check. Every other request must be a POST that
// carries the key and comes from a page on the app origin. The command name is the percent-decoded
// path without leading slashes: "/save%20file" gives "save file", and an undecodable path gives
// "".
void Application::handle_ipc(WebKitURISchemeRequest* req) {
  const HttpReply cors{204,
                       {{"Access-Control-Allow-Origin", "app://localhost"},
                        {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                        {"Access-Control-Allow-Headers", "*"}},
                       ""};
  const char* m = webkit_uri_scheme_request_get_http_method(req);
  std::string method = m ? m : "";
  if (method == "OPTIONS") {
    finish(req, cors);
    return;
  }
  auto refuse = [&](int status, const char* text) {
    finish(req, HttpReply{status, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "app://localhost"}}, text});
  };
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  auto headers = request_headers(req);
  auto key = headers.find("x-zq-key");
  // Refuse before anything is read or dispatched: wrong key, or a page outside the app origin.
  if (method != "POST" || key == headers.end() || key->second != key_ || !trusted_page(view)) {
    refuse(403, "forbidden");
    return;
  }
  std::string label;
  for (auto& [l, w] : windows_)
    if (w->view() == view) label = l;
  Call call;
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p ? p : "";
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  call.name = percent_decode(path).value_or("");
  call.label = label;
  call.raw = headers.count("x-zq-raw") > 0;
  std::string body = request_body(req);
  // The responder is shared so a command can keep it and answer later from any thread; if every
  // holder drops it unanswered, its destructor fails the call.
  auto responder = std::make_shared<IpcResponder>(req);
  // A raw call passes the body unparsed, with every header except the two control headers.
  // Otherwise the body must be JSON, and an empty body becomes {}.
  if (call.raw) {
    call.body = std::move(body);
    for (auto& [k, v] : headers)
      if (k != "x-zq-key" && k != "x-zq-raw") call.headers[k] = v;
  } else {
    try {
      call.args = body.empty() ? json::object() : json::parse(body);
    } catch (const std::exception&) {
      responder->reject("invalid JSON body");
      return;
    }
  }
  // The name is copied because call is moved into the handler.
  std::string cname = call.name;
  bool handled = false;
  try {
    handled = command_ && command_(std::move(call), responder);
  } catch (const std::exception& e) {
    responder->reject(e.what());
    return;
  }
  // A handler that returns false leaves the call unhandled; the page then gets "Command NAME not
  // found".
  if (!handled) responder->reject("Command " + cname + " not found");
}

// Synchronous handlers take precedence; one that throws answers 500 with the exception text.
// Asynchronous handlers answer through a responder, and an unknown scheme gets 404.
void Application::handle_custom_scheme(const std::string& name, WebKitURISchemeRequest* req) {
  if (auto it = sync_schemes_.find(name); it != sync_schemes_.end()) {
    HttpReply r;
    try {
      r = it->second(to_scheme_request(req));
    } catch (const std::exception& e) {
      r = HttpReply{500, {{"Content-Type", "text/plain"}}, e.what()};
    }
    finish(req, r);
    return;
  }
  if (auto it = async_schemes_.find(name); it != async_schemes_.end()) {
    it->second(to_scheme_request(req), std::make_shared<AsyncSchemeResponder>(req));
    return;
  }
  finish(req, HttpReply{404, {{"Content-Type", "text/plain"}}, "not found"});
}

// Malformed JSON gets "bad message". Messages from a page off the app origin, non-objects and a
// wrong key get "forbidden" before any operation runs.
void Application::handle_page_message(WebKitWebView* view, const std::string&, const std::string& text,
                                      WebKitScriptMessageReply* reply) {
  json msg;
  try {
    msg = json::parse(text);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "bad message");
    return;
  }
  if (!trusted_page(view) || !msg.is_object() || msg.value("key", "") != key_) {
    webkit_script_message_reply_return_error_message(reply, "forbidden");
    return;
  }
  std::string op = msg.value("op", "");
  Window* win = nullptr;
  for (auto& [l, w] : windows_)
    if (w->view() == view) win = w.get();
  if (op == "emit" && msg.contains("event") && msg["event"].is_string()) {
    // emit broadcasts to every window, and a missing payload is sent as null.
    deliver("", msg["event"].get<std::string>(), dump_safe(msg.value("payload", json(nullptr))));
    reply_null(reply);
  } else if (op == "attention") {
    if (win) gtk_window_set_urgency_hint(win->gtk(), TRUE);
    reply_null(reply);
  } else if (op == "dropped-files") {
    // The file list goes back as a JSON string, which the page parses itself.
    std::string files = take_dropped_files(view);
    JSCContext* ctx = jsc_context_new();
    JSCValue* v = jsc_value_new_string(ctx, files.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    g_object_unref(ctx);
  } else if (op == "alert" || op == "confirm") {
    // The reply is deferred: message_box answers when the user presses a button.
    message_box(win ? win->gtk() : nullptr, msg.value("text", ""), op == "confirm", reply);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown operation");
  }
}

// The payload text is inserted verbatim, so it must already be JSON. Dispatch runs only if the
// page defines __zqDispatch, and an empty label reaches every window. Off the main thread, the
// copied script is queued to the loop.
void Application::deliver(const std::string& label, const std::string& event, const std::string& payload_text) {
  std::string script = "window.__zqDispatch && window.__zqDispatch(" + dump_safe(json(event)) + "," + payload_text + ")";
  auto send = [this, label, script] {
    for (auto& [l, w] : windows_) {
      if (!label.empty() && l != label) continue;
      webkit_web_view_evaluate_javascript(w->view(), script.c_str(), gssize(script.size()), nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  };
  if (on_main_thread())
    send();
  else
    run_on_main_impl(send);
}

void Application::emit(const std::string& event, const json& payload) { deliver("", event, dump_safe(payload)); }

// Safe to call from any thread because it checks g_labels under its mutex. It returns false for an
// unknown label; true means the event was queued, and the window may still close before it runs.
bool Application::emit_to(const std::string& label, const std::string& event, const json& payload) {
  {
    std::lock_guard<std::mutex> lk(g_labels_mu);
    if (!g_labels.count(label)) return false;
  }
  deliver(label, event, dump_safe(payload));
  return true;
}

struct SaveDialogState {
  GtkFileChooserNative* dialog;
  SaveDialogDone done;
};

// The state and the dialog reference are released before done runs.
void on_save_response(GtkNativeDialog* d, gint response, gpointer data) {
  auto* st = static_cast<SaveDialogState*>(data);
  std::optional<std::string> path;
  std::string error;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
    if (f) {
      path = f;
      g_free(f);
    } else {
      char* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(d));
      error = std::string("the chosen location is not a local file: ") + (uri ? uri : "");
      g_free(uri);
    }
  }
  SaveDialogDone done = std::move(st->done);
  g_object_unref(st->dialog);
  delete st;
  if (done) done(std::move(path), std::move(error));
}

void Application::show_save_dialog(const SaveDialogOptions& options, SaveDialogDone done) {
  GtkFileChooserNative* dlg =
      gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_current_name(fc, options.name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, options.filter_name.c_str());
  for (const auto& ext : options.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
  gtk_file_chooser_add_filter(fc, filter);  // takes the floating reference
  // The state holds the reference from gtk_file_chooser_native_new until the response.
  auto* st = new SaveDialogState{dlg, std::move(done)};
  g_signal_connect(dlg, "response", G_CALLBACK(on_save_response), st);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
}

bool Application::open_uri(const std::string& label, const std::string& uri, std::string& error) {
  Window* w = window(label);
  GError* err = nullptr;
  if (!gtk_show_uri_on_window(w ? w->gtk() : nullptr, uri.c_str(), GDK_CURRENT_TIME, &err)) {
    error = err ? err->message : "the link could not be opened";
    if (err) g_error_free(err);
    return false;
  }
  return true;
}

// The widgets are collected first because destroying one erases its entry from windows_. Clearing
// the listeners first means the teardown runs no close or destroy callbacks.
void Application::flush_storage() {
  // Tearing the views and the context down makes WebKit write local storage out; give the
  // storage process a moment to finish before the process ends.
  std::vector<GtkWidget*> ws;
  for (auto& [l, w] : windows_) ws.push_back(GTK_WIDGET(w->gtk()));
  listeners_.clear();
  for (auto* w : ws) gtk_widget_destroy(w);
  if (context_) {
    g_object_unref(context_);
    context_ = nullptr;
  }
  if (data_manager_) {
    g_object_unref(data_manager_);
    data_manager_ = nullptr;
  }
  // WebKit's helper processes are our children; the storage process writes out and ends once
  // its session is gone. Wait for that, within reason.
  gint64 until = g_get_monotonic_time() + 5000 * 1000;
  while (g_get_monotonic_time() < until && child_processes_alive()) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  if (std::getenv("ZQ_DEBUG"))
    std::fprintf(stderr, "storage flush: children alive=%d\n", int(child_processes_alive()));
}

// Uses /icon.png from the asset store as every window's default icon; a missing or undecodable
// image leaves the default unchanged.
void Application::set_default_icon() {
  const AssetEntry* e = assets_ ? assets_->find("/icon.png") : nullptr;
  if (!e) return;
  std::string png = assets_->read(*e);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_default_icon(pb);
  }
  g_object_unref(loader);
}

void Application::stop_loop() {
  if (loop_) g_main_loop_quit(loop_);
}

void Application::exit(int code) {
  flush_storage();
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips destructors and atexit handlers, so storage is flushed and stdio buffers are
  // written out first.
  std::_Exit(code);
}

}  // namespace host
