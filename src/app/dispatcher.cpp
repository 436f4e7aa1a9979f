/*
 * Finds a command by name, in the automation table only when the host runs with automation, and
 * runs its handler on the event loop, a task worker or the blocking pool; answer turns the
 * handler's reply or exception into one responder call.
 */
#include "app/dispatcher.h"

#include <exception>

namespace {

void answer(AppState& app, const CommandSpec& spec, Call& call, const host::ResponderPtr& r) {
  try {
    CommandReply reply = spec.fn(app, call);
    // A deferred reply hands the responder to `later` and answers nothing here.
    if (reply.later) return reply.later(r);
    r->resolve_text(std::move(reply.text));
  } catch (const CommandError& e) {
    r->reject(e.what());
  } catch (const std::exception& e) {
    r->reject(e.what());
  } catch (...) {
    r->reject("the command failed");
  }
}

}  // namespace

const CommandSpec* find_command(const std::string& name) {
  for (const auto& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

bool dispatch(AppState& app, Call call, host::ResponderPtr responder) {
  const CommandSpec* spec = find_command(call.name);
  if (!spec && app.host && app.host->automation())
    for (const auto& c : automation_command_table())
      if (call.name == c.name) spec = &c;
  // False tells the host the name is unknown.
  if (!spec) return false;
  switch (spec->runs) {
    case Runs::EventLoop:
      answer(app, *spec, call, responder);
      break;
    case Runs::Task:
      // The call is moved into the task so the handler owns it on the worker; `app` is captured by
      // reference and must outlive every task.
      app.runtime.spawn(
          [&app, spec, call = std::move(call), responder]() mutable { answer(app, *spec, call, responder); });
      break;
    case Runs::Blocking:
      app.runtime.spawn_blocking(
          [&app, spec, call = std::move(call), responder]() mutable { answer(app, *spec, call, responder); });
      break;
  }
  return true;
}
