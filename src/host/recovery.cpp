// A window whose web process ends (a crash, the out-of-memory killer, a driver fault) gets its
// page back by itself: the host reloads the same address and the page restores its state from
// storage as it does at start. A page that keeps dying is not reloaded forever: after the third
// end within a minute the window shows a plain notice with a button that tries again.
#include <cstdio>

#include "host/native.h"

namespace host {

namespace {

constexpr gint64 kWindowUs = 60 * G_USEC_PER_SEC;
constexpr size_t kEndsBeforeNotice = 3;

const char* reason_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

// "app://localhost/PATH?QUERY" -> "/PATH?QUERY"; the page itself for anything else.
std::string page_path(const std::string& uri) {
  static const std::string origin = "app://localhost";
  if (uri.compare(0, origin.size() + 1, origin + "/") == 0) return uri.substr(origin.size());
  return "/index.html";
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  Application::State& s = Application::instance()->state();
  if (s.shutting_down) return;
  Window* w = s.window_of(view);
  if (!w) return;
  Window::Native& n = w->native();
  const char* uri = webkit_web_view_get_uri(view);
  std::string address = uri && app_origin(uri) ? uri : "app://localhost/index.html";
  if (address.find("/page-stopped.html") != std::string::npos) {
    // the notice itself died: its own address still carries the page to try again
  } else {
    n.page = address;
  }
  gint64 now = g_get_monotonic_time();
  while (!n.ends.empty() && now - n.ends.front() > kWindowUs) n.ends.pop_front();
  n.ends.push_back(now);
  ++n.restarts;
  const bool notice = n.ends.size() >= kEndsBeforeNotice;
  std::fprintf(stderr, "window \"%s\": its web process %s; %s (restart %d)\n", w->label().c_str(), reason_text(reason),
               notice ? "it ended 3 times within 60 s, so the window shows a notice instead" : "reloading its page",
               n.restarts);
  std::string target = n.page;
  if (notice) {
    char* page = g_uri_escape_string(page_path(n.page).c_str(), nullptr, FALSE);
    target = std::string("app://localhost/page-stopped.html?page=") + page;
    g_free(page);
  }
  // Loaded from the loop, not from inside WebKit's own signal; the window may be gone by then.
  std::string label = w->label();
  Application::run_on_main([label, target] {
    Application* app = Application::instance();
    if (!app || app->state().shutting_down) return;
    if (Window* again = app->window(label)) {
      install_page_scripts(app->state(), *again);
      webkit_web_view_load_uri(again->native().view, target.c_str());
    }
  });
}

}  // namespace

void watch_page_process(WebKitWebView* view) {
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

void Window::end_page_process() { webkit_web_view_terminate_web_process(native_->view); }

}  // namespace host
