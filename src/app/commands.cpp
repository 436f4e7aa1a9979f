// The one place where commands are named. A command whose back end has not landed is absent
// and answers the not-found text.
#include "app/app_commands.h"
#include "app/dispatcher.h"
#include "app/outputs.h"
#include "app/secure_store.h"
#include "app/update_check.h"
#include "hub/hub_commands.h"
#include "midi/midi.h"
#include "ndi/ndi.h"
#include "web/web.h"

namespace {

Hub& hub_of(AppState& app) {
  auto h = app.hub();
  if (!h) throw CommandError("online service settings are not loaded yet");
  return *h;
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"app_info", Runs::EventLoop, app_info},
      {"app_quit", Runs::EventLoop, app_quit},
      // the request and the dialog wait off the event loop and the task workers
      {"update_check", Runs::Blocking, update_check},
      {"open_external", Runs::EventLoop, open_external},
      {"save_file", Runs::Blocking, save_file},
      // the keyring answers over D-Bus and may ask to be unlocked
      {"secure_get", Runs::Blocking, [](AppState& a, const Call& c) -> CommandReply { return secure_get(a, c); }},
      {"secure_set", Runs::Blocking, [](AppState& a, const Call& c) -> CommandReply { return secure_set(a, c); }},
      {"web_start", Runs::Task, [](AppState& a, const Call& c) -> CommandReply { return web_start(a.web, c); }},
      {"web_stop", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return web_stop(a.web, c); }},
      {"web_status", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return web_status(a.web, c); }},
      {"web_set_passes", Runs::EventLoop,
       [](AppState& a, const Call& c) -> CommandReply { return web_set_passes(a.web, c); }},
      {"web_publish", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return web_publish(a.web, c); }},
      {"web_publish_blob", Runs::EventLoop,
       [](AppState& a, const Call& c) -> CommandReply { return web_publish_blob(a.web, c); }},
      {"midi_ports", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return midi_ports(a.midi, c); }},
      {"midi_set", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return midi_set(a.midi, c); }},
      {"midi_send", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return midi_send(a.midi, c); }},
      {"midi_sync", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return midi_sync(a.midi, c); }},
      {"ndi_status", Runs::EventLoop,
       [](AppState& a, const Call& c) -> CommandReply { return ndi_status(a.senders, c); }},
      // start and stop wait for sender threads, so they go to the blocking pool
      {"ndi_start", Runs::Blocking, [](AppState& a, const Call& c) -> CommandReply { return ndi_start(a.senders, c); }},
      {"ndi_stop", Runs::Blocking, [](AppState& a, const Call& c) -> CommandReply { return ndi_stop(a.senders, c); }},
      {"ndi_sources", Runs::Task, [](AppState&, const Call& c) -> CommandReply { return ndi_sources(c); }},
      {"ndi_frame", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return ndi_frame(a.senders, c); }},
      {"ndi_lyrics", Runs::EventLoop,
       [](AppState& a, const Call& c) -> CommandReply { return ndi_lyrics(a.lyrics_receivers, c); }},
      {"hub_status", Runs::EventLoop, [](AppState& a, const Call& c) -> CommandReply { return hub_status(hub_of(a), c); }},
      {"hub_request", Runs::Task,
       [](AppState& a, const Call& c) -> CommandReply { return hub_request(hub_of(a), a.runtime, c); }},
      {"list_monitors", Runs::EventLoop, list_monitors},
      {"open_output", Runs::EventLoop, open_output},
      {"open_outputs", Runs::EventLoop, open_outputs},
      {"close_output", Runs::EventLoop, close_output},
      {"close_all_outputs", Runs::EventLoop, close_all_outputs},
      {"toggle_fullscreen", Runs::EventLoop, toggle_fullscreen},
      {"exit_cover", Runs::EventLoop, exit_cover},
      {"print_window", Runs::EventLoop, print_window},
      {"hub_device_seed", Runs::EventLoop, [](AppState&, const Call& c) -> CommandReply { return hub_device_seed(c); }},
  };
  return table;
}

const std::vector<CommandSpec>& automation_command_table() {
  static const std::vector<CommandSpec> table = {
      {"debug_crash_page", Runs::EventLoop, debug_crash_page},
  };
  return table;
}
