// The one place where commands are named. A command whose back end has not landed is absent
// and answers the not-found text.
#include <utility>

#include "app/app_commands.h"
#include "app/dispatcher.h"
#include "app/media_store.h"
#include "app/outputs.h"
#include "app/secure_store.h"
#include "app/update_check.h"
#include "hub/hub_commands.h"
#include "midi/midi.h"
#include "ndi/ndi.h"
#include "web/tunnel.h"
#include "web/web.h"

namespace {

Hub& hub_of(AppState& app) {
  auto h = app.hub();
  if (!h) throw CommandError("online service settings are not loaded yet");
  return *h;
}

// Row adapters: each hands a back end's command the part of the application it works on.
// The call is passed on as an rvalue, so a command that takes it by value (ndi_frame's
// bytes) moves it instead of copying.
template <auto Fn>
CommandReply whole_app(AppState& a, Call& c) {
  return Fn(a, std::move(c));
}
template <auto Part, auto Fn>
CommandReply part_of(AppState& a, Call& c) {
  return Fn(a.*Part, std::move(c));
}
template <auto Fn>
CommandReply online(AppState& a, Call& c) {
  return Fn(hub_of(a), std::move(c));
}
template <auto Fn>
CommandReply call_only(AppState&, Call& c) {
  return Fn(std::move(c));
}

std::optional<std::filesystem::path> data_dir_of(AppState& app) {
  if (!app.host) return std::nullopt;
  return app.host->data_dir();
}

CommandReply media_put_cmd(AppState& a, Call& c) { return json(media_put(data_dir_of(a), c)); }

CommandReply media_delete_cmd(AppState& a, Call& c) {
  media_delete(data_dir_of(a), c);
  return nullptr;
}

CommandReply tunnel_start_cmd(AppState& a, Call& c) { return tunnel_start(a.web, data_dir_of(a), c); }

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
      {"secure_get", Runs::Blocking, whole_app<secure_get>},
      {"secure_set", Runs::Blocking, whole_app<secure_set>},
      {"data_status", Runs::Blocking, whole_app<data_status>},
      {"web_start", Runs::Task, part_of<&AppState::web, web_start>},
      {"web_stop", Runs::EventLoop, part_of<&AppState::web, web_stop>},
      {"web_status", Runs::EventLoop, part_of<&AppState::web, web_status>},
      {"web_set_passes", Runs::EventLoop, part_of<&AppState::web, web_set_passes>},
      {"web_publish", Runs::EventLoop, part_of<&AppState::web, web_publish>},
      {"web_publish_blob", Runs::EventLoop, part_of<&AppState::web, web_publish_blob>},
      {"tunnel_start", Runs::EventLoop, tunnel_start_cmd},
      {"tunnel_stop", Runs::EventLoop, part_of<&AppState::web, tunnel_stop>},
      {"midi_ports", Runs::EventLoop, part_of<&AppState::midi, midi_ports>},
      {"midi_set", Runs::EventLoop, part_of<&AppState::midi, midi_set>},
      {"midi_send", Runs::EventLoop, part_of<&AppState::midi, midi_send>},
      {"midi_sync", Runs::EventLoop, part_of<&AppState::midi, midi_sync>},
      {"ndi_status", Runs::EventLoop, part_of<&AppState::senders, ndi_status>},
      // start and stop wait for sender threads, so they go to the blocking pool
      {"ndi_start", Runs::Blocking, part_of<&AppState::senders, ndi_start>},
      {"ndi_stop", Runs::Blocking, part_of<&AppState::senders, ndi_stop>},
      {"ndi_sources", Runs::Task, call_only<ndi_sources>},
      {"ndi_frame", Runs::Task, part_of<&AppState::senders, ndi_frame>},
      {"ndi_lyrics", Runs::EventLoop, part_of<&AppState::lyrics_receivers, ndi_lyrics>},
      {"hub_status", Runs::EventLoop, online<hub_status>},
      // the service may take its time: the wait holds a pool thread, never a task worker that
      // phones' streams and logins need
      {"hub_request", Runs::Blocking, online<hub_request>},
      {"list_monitors", Runs::EventLoop, list_monitors},
      {"open_output", Runs::EventLoop, open_output},
      {"open_outputs", Runs::EventLoop, open_outputs},
      {"close_output", Runs::EventLoop, close_output},
      {"close_all_outputs", Runs::EventLoop, close_all_outputs},
      {"toggle_fullscreen", Runs::EventLoop, toggle_fullscreen},
      {"exit_cover", Runs::EventLoop, exit_cover},
      {"print_window", Runs::EventLoop, print_window},
      // an 8 MiB write took up to 145 ms on a busy machine, too long for the desk's main loop; the
      // page awaits each chunk before the next, so the pool keeps them in order
      {"media_put", Runs::Blocking, media_put_cmd},
      // removing a large file frees all its blocks
      {"media_delete", Runs::Blocking, media_delete_cmd},
      {"hub_device_seed", Runs::EventLoop, call_only<hub_device_seed>},
  };
  return table;
}

const std::vector<CommandSpec>& automation_command_table() {
  static const std::vector<CommandSpec> table = {
      {"debug_crash_page", Runs::EventLoop, debug_crash_page},
  };
  return table;
}
