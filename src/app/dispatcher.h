#pragma once
// The command dispatcher: the one table of command names, where each runs, and the handlers.
#include <functional>
#include <string>

#include "app/app_state.h"
#include "base/command.h"

enum class Runs { EventLoop, Task, Blocking };

// A handler's success value, already written as JSON text (key order kept for ordered replies).
struct CommandReply {
  std::string text = "null";
  // Set by a handler whose answer comes later (a main-loop timer): called with the responder
  // instead of answering `text`.
  std::function<void(host::ResponderPtr)> later;
  CommandReply() = default;
  static CommandReply deferred(std::function<void(host::ResponderPtr)> fn) {
    CommandReply r;
    r.later = std::move(fn);
    return r;
  }
  CommandReply(std::nullptr_t) {}
  CommandReply(const json& j) : text(dump_safe(j)) {}
  CommandReply(const ojson& j) : text(dump_safe(j)) {}
};

struct CommandSpec {
  const char* name;
  Runs runs;
  // The call is the handler's own: it may move parts out of it.
  std::function<CommandReply(AppState&, Call&)> fn;
};

// The command table; names not in it answer "Command NAME not found".
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(const std::string& name);
// Commands for tests that drive the real app; they exist only in a run with --automation.
const std::vector<CommandSpec>& automation_command_table();

// Installed as the host's command handler.
bool dispatch(AppState& app, Call call, host::ResponderPtr responder);

// Window events, quit and shutdown.
bool handle_window_event(AppState& app, const std::string& label, host::WindowEventKind kind);
void shutdown_services(AppState& app);
CommandReply app_quit(AppState& app, const Call&);
