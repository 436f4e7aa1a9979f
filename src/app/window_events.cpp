/*
 * Handles host window events and shuts the app's services down. A close request on the main window
 * is passed to the front end as an event and true is returned, unless quit_requested is set; then
 * services stop and false is returned.
 */
#include "app/dispatcher.h"

bool handle_window_event(AppState& app, const std::string& label, host::WindowEventKind kind) {
  switch (kind) {
    case host::WindowEventKind::CloseRequested:
      if (label != "main") return false;
      if (app.quit_requested.load()) {
        shutdown_services(app);
        return false;
      }
      app.host->emit("zq-close-requested", nullptr);
      return true;
    case host::WindowEventKind::Destroyed:
      app.host->emit("qv-output-closed", json(label));
      return false;
  }
  return false;
}

void shutdown_services(AppState& app) {
  // The tunnel, the server slot and the sender table, in this order, one lock at a time.
  stop_tunnel(app.web);
  stop_web_server(app.web);
  {
    std::lock_guard<std::mutex> lk(app.senders.mu);
    if (!app.senders.table.empty()) stop_all_senders(app.senders.table);
  }
  host::Application* h = app.host;
  host::Application::run_on_main([h] { h->exit(0); });
}

CommandReply app_quit(AppState& app, const Call&) {
  // Set before shutdown, so any later close request on the main window stops services instead of
  // asking the front end again.
  app.quit_requested.exchange(true);
  shutdown_services(app);
  return nullptr;
}
