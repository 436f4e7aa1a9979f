// The one place where commands are named. A command whose back end has not landed is absent
// and answers the not-found text.
#include "app/dispatcher.h"

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"app_quit", Runs::EventLoop, app_quit},
  };
  return table;
}
