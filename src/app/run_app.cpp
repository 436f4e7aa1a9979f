#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "app/app_state.h"
#include "app/build_info.h"
#include "app/dispatcher.h"
#include "app/media_listener.h"
#include "app/media_scheme.h"
#include "app/media_store.h"
#include "app/raw_socket.h"
#include "base/report.h"

namespace {

AppState* g_state = nullptr;

struct ContextJob {
  const AssetStore* store = nullptr;
  std::string error;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->store = &AssetStore::embedded();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

[[noreturn]] void fatal(const std::string& message) {
  std::cerr << message << std::endl;
  std::_Exit(101);
}

// Each request reads its file on a thread of its own; the web view is answered from there.
void spawn_media_request(host::SchemeRequest req, std::shared_ptr<host::SchemeResponder> responder) {
  host::Application* h = app_state().host;
  try {
    std::thread([h, req = std::move(req), responder] {
      responder->finish(serve_media_request(h->data_dir(), req.method, req.path, req.headers));
    }).detach();
  } catch (const std::system_error&) {
    // no thread to be had: this request fails, the process (and every screen) stays up
    responder->finish(HttpReply{500, {{"Access-Control-Allow-Origin", "*"}}, {}});
  }
}

HttpReply ndisrc_protocol_entry(const host::SchemeRequest& req) {
  return serve_ndisrc_uri(&app_state().receivers, req.uri);
}

}  // namespace

AppState& app_state() { return *g_state; }

void run_app(int argc, char** argv, std::shared_ptr<Hub> hub, std::shared_ptr<MidiPortLib> midi_ports) {
  host::Application application(argc, argv);
  // Dialog service and link opener: the host's page script carries both (native alert and
  // confirm; new-window links open nothing).
  static AppState state;  // Senders, Receivers, LyricsReceivers, Web, Midi, in that order
  g_state = &state;
  state.host = &application;
  if (hub) state.register_hub(std::move(hub));  // the first registration stays
  if (midi_ports) state.midi.ports = std::move(midi_ports);  // before any command can list a port

  // Media elements play from the loopback listener; it is bound before any page loads, since
  // every page's script carries its address.
  state.media_listener = std::make_shared<MediaListener>(state.runtime.io(), [h = &application] { return h->data_dir(); });
  if (std::string err = state.media_listener->open(); !err.empty())
    std::cerr << "media listener not started: " << err << std::endl;
  application.set_media_base(state.media_listener->base());
  media_sweep_partial(application.data_dir());  // copies cut off when the app last stopped

  application.register_scheme("ndisrc", ndisrc_protocol_entry);
  application.register_scheme_async("zqmedia", spawn_media_request);
  auto command = [](Call call, host::ResponderPtr r) { return dispatch(app_state(), std::move(call), std::move(r)); };
  host::RawBodyPool pool = [](const std::string& command, const std::map<std::string, std::string>& headers)
      -> std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>> {
    if (command == "ndi_frame") return ndi_frame_pool(app_state().senders, headers);
    return std::nullopt;
  };
  application.set_command_handler(command);
  application.set_raw_body_pool(pool);
  // Raw bodies (the NDI frames above all) reach the dispatcher over a loopback WebSocket read on
  // the task runtime; without it the pages keep using the "ipc" scheme.
  // ZQ_RAW_SOCKET=0 keeps them on the scheme (for comparing the two roads).
  const char* use_socket = std::getenv("ZQ_RAW_SOCKET");
  if (!use_socket || std::string(use_socket) != "0") {
    state.raw_socket = std::make_shared<RawSocket>(state.runtime.io(), command, pool);
    if (std::string err = state.raw_socket->open(); !err.empty())
      std::cerr << "command socket not started: " << err << std::endl;
    application.set_raw_socket(state.raw_socket->base());
  }
  application.set_setup([] { setup_app(app_state()); });
  application.add_window_event_listener(
      [](const std::string& label, host::WindowEventKind kind) { return handle_window_event(app_state(), label, kind); });

  // The context (configuration and the embedded front end) is built on its own thread.
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t th;
  int rc = pthread_create(&th, &attr, build_context, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal("unable to create thread with 8MiB stack: " + std::string(std::strerror(rc)) + " (os error " +
          std::to_string(rc) + ")");
  pthread_join(th, nullptr);
  if (!job.store) fatal("failed to create the generated context: " + job.error);
  state.assets = job.store;
  application.set_assets(job.store);

  host::WindowConfig main_window;
  main_window.label = "main";
  main_window.title = ZQ_NAME;
  main_window.path = "splash.html";
  main_window.width = 1280;
  main_window.height = 820;
  main_window.min_width = 900;
  main_window.min_height = 600;
  application.add_startup_window(main_window);

  std::string error;
  if (!application.run(error)) fatal(std::string("error while running ") + ZQ_NAME + ": " + error);
}

void setup_app(AppState& app) {
  host::Application* h = app.host;
  Receivers* receivers = &app.receivers;
  app.web.set_env(WebEnv{&app.runtime, app.assets,
                         [h](const std::string& label, const std::string& event, const json& payload) {
                           return h->emit_to(label, event, payload);
                         },
                         [receivers](const std::string& name, const std::map<std::string, std::string>& query) {
                           return ndi_preview_http(*receivers, name, query);
                         }});
  auto dir = app.host->data_dir();
  app.register_hub(std::make_shared<Hub>(load_hub_config(dir)));
  // Loads the NDI runtime and starts the source finder early; the answer is not needed.
  std::thread([] {
    try {
      (void)list_ndi_sources();
    } catch (...) {
      report_caught_once("start-up: the NDI source finder");
    }
  }).detach();
}
