// The URI schemes ("app" for the asset store, "ipc" for commands, and the registered custom
// schemes), the page messages (events, attention, message boxes), and events to pages.
#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstring>

#include "base/text.h"
#include "host/envelope.h"
#include "host/native.h"

namespace host {

namespace {

Application::State& state() { return Application::instance()->state(); }

// Header names are lowercased so the lookups below ("content-length", "x-zq-key", "x-zq-raw")
// match however the page cased them. A repeated header keeps only its last value, a null value
// becomes empty, and a request without a header object gives an empty map.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* req) {
  std::map<std::string, std::string> out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (!h) return out;
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) out[ascii_lower(name)] = value ? value : "";
  return out;
}

// Appends the rest of `in` to `out`, growing it in large steps.
void read_rest(GInputStream* in, std::string& out) {
  for (;;) {
    const size_t at = out.size();
    // Each round offers at least 64 KiB, or half of what is already held. For example, at 100 000
    // bytes the next read may add 65 536, and at 200 000 bytes it may add 100 000.
    out.resize(at + std::max<size_t>(65536, at / 2));
    gssize n = g_input_stream_read(in, out.data() + at, out.size() - at, nullptr, nullptr);
    // Clamping n at zero keeps the trim from underflowing when the read fails with -1. A failed
    // read therefore simply ends the body where it stands, exactly as end of stream does.
    out.resize(at + size_t(std::max<gssize>(n, 0)));
    if (n <= 0) break;
  }
}

// A request with no body stream yields an empty string, which on_ipc_scheme takes as an empty JSON
// object.
std::string request_body(WebKitURISchemeRequest* req) {
  std::string out;
  GRef<GInputStream> in(webkit_uri_scheme_request_get_http_body(req));
  if (in) read_rest(in.get(), out);
  return out;
}

// The body's length before reading, where the request tells it: a Content-Length, or the end
// of a seekable stream.
std::optional<size_t> known_body_length(GInputStream* in, const std::map<std::string, std::string>& headers) {
  if (auto it = headers.find("content-length"); it != headers.end()) {
    const std::string& v = it->second;
    // Only a plain run of 1 to 18 digits is accepted, so stoull can neither throw nor overflow. A
    // signed, spaced or longer value falls through to the seek test.
    if (!v.empty() && v.size() < 19 && v.find_first_not_of("0123456789") == std::string::npos) return size_t(std::stoull(v));
  }
  if (G_IS_SEEKABLE(in) && g_seekable_can_seek(G_SEEKABLE(in))) {
    GSeekable* sk = G_SEEKABLE(in);
    // The current position is restored after measuring, so later reads still start where they
    // would have. If restoring fails, or the end lies before that position, no length is given.
    const goffset here = g_seekable_tell(sk);
    if (g_seekable_seek(sk, 0, G_SEEK_END, nullptr, nullptr)) {
      const goffset end = g_seekable_tell(sk);
      if (g_seekable_seek(sk, here, G_SEEK_SET, nullptr, nullptr) && end >= here) return size_t(end - here);
    }
  }
  return std::nullopt;
}

// A raw body read once into a buffer of the length its headers announce, taken from the
// command's pool; a body of another length never keeps a pool buffer (it is read into a fresh one
// and the command refuses it).
std::string raw_request_body(WebKitURISchemeRequest* req, const std::string& command,
                             const std::map<std::string, std::string>& headers) {
  std::string out;
  GRef<GInputStream> in(webkit_uri_scheme_request_get_http_body(req));
  if (!in) return out;
  auto& hook = state().raw_body_pool;
  // Without a hook, or when the hook gives nothing for this command, there is no pooled target and
  // the body is read plainly.
  auto target = hook ? hook(command, headers) : std::nullopt;
  const auto known = known_body_length(in.get(), headers);
  // An unknown length still tries the pool, and only a known length that differs from the target
  // skips it. In that case the plain string is reserved to the known size up front.
  if (!target || (known && *known != target->second)) {
    if (known) out.reserve(*known);
    read_rest(in.get(), out);
    return out;
  }
  auto& [pool, length] = *target;
  std::string buf = pool->take(length);
  gsize got = 0;
  g_input_stream_read_all(in.get(), buf.data(), buf.size(), &got, nullptr, nullptr);
  char extra = 0;
  // The pooled buffer is returned only if the body filled it and one more read finds nothing. For
  // a 4096-byte target, 4096 bytes are accepted, while 4000 or 4097 bytes take the path below.
  if (got == buf.size() && g_input_stream_read(in.get(), &extra, 1, nullptr, nullptr) <= 0) return buf;
  // not the announced length after all: hand the pool its buffer back, keep the bytes in a fresh one
  out.assign(buf.data(), got);
  // When the buffer was filled, the probe byte is real, so it is appended and the rest is read
  // after it. A short read has already reached the end.
  if (got == buf.size()) {
    out.push_back(extra);
    read_rest(in.get(), out);
  }
  pool->give(std::move(buf));
  return out;
}

// The body is copied into GBytes, so `reply` may go away once this returns. Every header is passed
// on, a Content-Type also sets the response type, and default_type applies only when no
// Content-Type is present.
void finish(WebKitURISchemeRequest* req, const HttpReply& reply, const char* default_type = nullptr) {
  GBytes* bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> resp(webkit_uri_scheme_response_new(stream.get(), gint64(reply.body.size())));
  webkit_uri_scheme_response_set_status(resp.get(), guint(reply.status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool typed = false;
  for (auto& [k, v] : reply.headers) {
    if (ascii_lower(k) == "content-type") {
      typed = true;
      webkit_uri_scheme_response_set_content_type(resp.get(), v.c_str());
    }
    soup_message_headers_append(h, k.c_str(), v.c_str());
  }
  if (!typed && default_type) webkit_uri_scheme_response_set_content_type(resp.get(), default_type);
  webkit_uri_scheme_response_set_http_headers(resp.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

// Finishes `req` on the main thread, from any thread; a page that went away meanwhile is no crash.
void finish_later(WebKitURISchemeRequest* req, HttpReply reply) {
  // The extra reference sits in a shared_ptr so the lambda stays copyable, and it lasts until the
  // main thread has finished the request.
  auto held = std::make_shared<GRef<WebKitURISchemeRequest>>(GRef<WebKitURISchemeRequest>::add(req));
  Application::run_on_main([held, reply = std::move(reply)] { finish(held->get(), reply); });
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

// The request stays referenced until it is answered; the reference goes on the main thread.
class HeldRequest {
 public:
  // The reference is taken on the calling thread, but the destructor only queues the unref, so a
  // HeldRequest may be destroyed on any thread.
  explicit HeldRequest(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
  ~HeldRequest() {
    auto* r = req_;
    Application::run_on_main([r] { g_object_unref(r); });
  }
  HeldRequest(const HeldRequest&) = delete;
  HeldRequest& operator=(const HeldRequest&) = delete;
  WebKitURISchemeRequest* get() const { return req_; }

 private:
  WebKitURISchemeRequest* req_;
};

class IpcResponder : public EnvelopeResponder {
 public:
  explicit IpcResponder(WebKitURISchemeRequest* req) : req_(req) {}
  ~IpcResponder() override { finish_unanswered(); }

 private:
  // Every envelope goes back as a 200 JSON reply, and success or failure is carried in the text.
  // Finishing is deferred, so a command may answer from a worker thread.
  void send(std::string text) override {
    finish_later(req_.get(), HttpReply{200,
                                       {{"Content-Type", "application/json"},
                                        {"Access-Control-Allow-Origin", "app://localhost"}},
                                       std::move(text)});
  }
  HeldRequest req_;
};

class AsyncSchemeResponder : public SchemeResponder {
 public:
  explicit AsyncSchemeResponder(WebKitURISchemeRequest* req) : req_(req) {}
  // done_ lets exactly one answer through. An explicit finish wins, and a responder dropped
  // without one answers 500 "no answer".
  ~AsyncSchemeResponder() override {
    if (!done_.exchange(true)) finish_later(req_.get(), HttpReply{500, {{"Content-Type", "text/plain"}}, "no answer"});
  }
  void finish(HttpReply reply) override {
    if (done_.exchange(true)) return;
    finish_later(req_.get(), std::move(reply));
  }

 private:
  HeldRequest req_;
  std::atomic<bool> done_{false};
};

// A null view, or one without a URI, fails here because app_origin refuses a null URI.
bool trusted_page(WebKitWebView* view) { return view && app_origin(webkit_web_view_get_uri(view)); }

void on_app_scheme(WebKitURISchemeRequest* req, gpointer) {
  const AssetStore* assets = state().assets;
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::optional<AssetStore::Hit> hit;
  // A lookup that throws is handled like a miss, so the request ends with a not-found error and no
  // exception leaves the handler.
  try {
    if (assets) hit = assets->lookup_page(p ? p : "");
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

// The command channel: a POST of the call to "ipc://localhost/NAME", checked before anything is
// read or dispatched.
void on_ipc_scheme(WebKitURISchemeRequest* req, gpointer) {
  Application::State& s = state();
  // A preflight carries no x-zq-key, so OPTIONS is answered with this 204 before the key check.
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
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  auto headers = request_headers(req);
  auto key = headers.find("x-zq-key");
  // Refuse before anything is read or dispatched: wrong key, or a page outside the app origin.
  if (method != "POST" || key == headers.end() || key->second != s.key || !trusted_page(view)) {
    finish(req, HttpReply{403, {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "app://localhost"}},
                          "forbidden"});
    return;
  }
  Call call;
  const char* p = webkit_uri_scheme_request_get_path(req);
  std::string path = p ? p : "";
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  call.name = percent_decode(path).value_or("");
  Window* win = s.window_of(view);
  call.label = win ? win->label() : "";
  // The mere presence of x-zq-raw picks the raw path, whatever its value. A raw call keeps the
  // body bytes and every header except the key and the raw marker.
  call.raw = headers.count("x-zq-raw") > 0;
  std::string body = call.raw ? raw_request_body(req, call.name, headers) : request_body(req);
  // The responder exists before parsing, so an invalid JSON body is also rejected through it.
  auto responder = std::make_shared<IpcResponder>(req);
  if (call.raw) {
    call.body = std::move(body);
    for (auto& [k, v] : headers)
      if (k != "x-zq-key" && k != "x-zq-raw") call.headers[k] = v;
  } else {
    try {
      call.args = body.empty() ? json::object() : parse_json_bounded(body);
    } catch (const std::exception&) {
      responder->reject("invalid JSON body");
      return;
    }
  }
  // The name is copied because `call` is moved into the command hook. Both a missing hook and a
  // false result lead to the not-found rejection.
  std::string cname = call.name;
  bool handled = false;
  try {
    handled = s.command && s.command(std::move(call), responder);
  } catch (const std::exception& e) {
    // A throwing command is answered with its exception message instead of letting the exception
    // leave the scheme handler.
    responder->reject(e.what());
    return;
  }
  if (!handled) responder->reject("Command " + cname + " not found");
}

void on_custom_scheme(WebKitURISchemeRequest* req, gpointer data) {
  Application::State& s = state();
  // `data` is the scheme name duplicated at registration. Synchronous handlers are checked first
  // and finished at once, with exceptions turned into 500. An asynchronous handler answers through
  // its responder later, and a name found in neither map gets 404.
  const std::string name = static_cast<const char*>(data);
  if (auto it = s.sync_schemes.find(name); it != s.sync_schemes.end()) {
    HttpReply r;
    try {
      r = it->second(to_scheme_request(req));
    } catch (const std::exception& e) {
      r = HttpReply{500, {{"Content-Type", "text/plain"}}, e.what()};
    }
    finish(req, r);
    return;
  }
  if (auto it = s.async_schemes.find(name); it != s.async_schemes.end()) {
    it->second(to_scheme_request(req), std::make_shared<AsyncSchemeResponder>(req));
    return;
  }
  finish(req, HttpReply{404, {{"Content-Type", "text/plain"}}, "not found"});
}

void reply_string(WebKitScriptMessageReply* reply, const std::string& text) {
  // A throwaway JSC context exists only to build the string value handed back to the page.
  GRef<JSCContext> ctx(jsc_context_new());
  GRef<JSCValue> v(jsc_value_new_string(ctx.get(), text.c_str()));
  webkit_script_message_reply_return_value(reply, v.get());
}

void handle_page_message(WebKitWebView* view, const std::string& text, WebKitScriptMessageReply* reply) {
  Application::State& s = state();
  json msg;
  try {
    msg = parse_json_bounded(text);
  } catch (...) {
    webkit_script_message_reply_return_error_message(reply, "bad message");
    return;
  }
  // Parsing happens before the key and origin checks, so malformed text gets "bad message" even
  // from a page that would be forbidden.
  if (!trusted_page(view) || !msg.is_object() || msg.value("key", "") != s.key) {
    webkit_script_message_reply_return_error_message(reply, "forbidden");
    return;
  }
  std::string op = msg.value("op", "");
  Window* win = s.window_of(view);
  if (op == "emit" && msg.contains("event") && msg["event"].is_string()) {
    // An empty label sends the event to every window, and a message without "payload" delivers
    // null.
    deliver(s, "", msg["event"].get<std::string>(), dump_safe(msg.value("payload", json(nullptr))));
    reply_null(reply);
  } else if (op == "attention") {
    // When the view has no window, attention does nothing and a message box opens without a
    // parent.
    if (win) gtk_window_set_urgency_hint(win->native().window, TRUE);
    reply_null(reply);
  } else if (op == "dropped-files") {
    reply_string(reply, take_dropped_files(view));
  } else if (op == "alert" || op == "confirm") {
    message_box(win ? win->native().window : nullptr, msg.value("text", ""), op == "confirm", reply);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown operation");
  }
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer view) {
  char* text = jsc_value_to_string(value);
  std::string s = text ? text : "";
  g_free(text);
  handle_page_message(WEBKIT_WEB_VIEW(view), s, reply);
  // TRUE tells WebKit the reply is taken care of. Every branch of handle_page_message either
  // answers the reply or hands it on.
  return TRUE;
}

}  // namespace

bool app_origin(const char* uri) { return uri && std::strncmp(uri, "app://localhost/", 16) == 0; }

// Every scheme, built-in or custom, is marked secure and CORS-enabled before any handler is
// attached. Each custom name gets on_custom_scheme with its own copy of the name, freed through
// g_free. Custom schemes named "app" or "ipc" keep the built-in handlers.
void register_schemes(Application::State& s) {
  WebKitWebContext* context = s.context.get();
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  std::vector<std::string> schemes = {"app", "ipc"};
  for (auto& [n, _] : s.sync_schemes) schemes.push_back(n);
  for (auto& [n, _] : s.async_schemes) schemes.push_back(n);
  for (auto& name : schemes) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, name.c_str());
  }
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_scheme, nullptr, nullptr);
  for (auto& name : schemes) {
    if (name == "app" || name == "ipc") continue;
    webkit_web_context_register_uri_scheme(context, name.c_str(), on_custom_scheme, g_strdup(name.c_str()), g_free);
  }
}

void connect_page_messages(Application::State&, WebKitUserContentManager* content, WebKitWebView* view) {
  // The view travels as user data, so each message is checked and answered against the view it
  // came from. The "zqhost" detail limits this to that one handler name.
  g_signal_connect(content, "script-message-with-reply-received::zqhost", G_CALLBACK(on_page_message), view);
}

void reply_null(WebKitScriptMessageReply* reply) {
  GRef<JSCContext> ctx(jsc_context_new());
  GRef<JSCValue> v(jsc_value_new_null(ctx.get()));
  webkit_script_message_reply_return_value(reply, v.get());
}

void deliver(Application::State& s, const std::string& label, const std::string& event,
             const std::string& payload_text) {
  // The event name is JSON-quoted, but payload_text is pasted in as given, so callers pass
  // serialized JSON. The guard keeps a page without __zqDispatch from throwing.
  std::string script = "window.__zqDispatch && window.__zqDispatch(" + dump_safe(json(event)) + "," + payload_text + ")";
  // label and script are copied into the task, but `s` is captured by reference, so the state must
  // outlive the queued call.
  Application::run_or_queue_on_main([&s, label, script] {
    for (auto& [l, w] : s.windows) {
      if (!label.empty() && l != label) continue;
      webkit_web_view_evaluate_javascript(w->native().view, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
}

}  // namespace host
