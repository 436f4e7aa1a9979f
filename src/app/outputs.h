#pragma once
// Output windows on the computer's monitors: the label rule, the monitor list, the choice of a
// target monitor, covering and windowed placement, and the window commands. The back end keeps no
// record of the output windows; every fact is read back from the window system.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "base/command.h"
#include "base/json.h"
#include "host/host.h"

using MonitorDesc = host::MonitorDesc;

// "out-" and the id's ASCII letters and digits, in order.
std::string output_label(const std::string& id);
// The text after "out-", or none for a label without that prefix.
std::optional<std::string> output_id_from_label(const std::string& label);
// Every byte except ASCII letters, digits and - _ . ! ~ * ' ( ) as "%XX".
std::string encode_query_component(const std::string& text);
// The page an output window loads for `id`.
std::string output_page(const std::string& id);

// The answer of list_monitors for a monitor list and the position of the primary monitor.
ojson monitor_infos(const std::vector<MonitorDesc>& monitors, std::optional<std::pair<int32_t, int32_t>> primary);

// Index of the monitor an output opens on, searched by position-and-name, name, "Display N",
// then position alone; none when nothing matches.
std::optional<size_t> choose_monitor(const std::vector<MonitorDesc>& monitors, const std::string& name, int32_t x,
                                     int32_t y);

// With fill on and a target other than the control window's monitor, the window covers it;
// otherwise it is an ordinary window at the monitor's corner plus 60.
enum class Placement { Windowed, Cover };
Placement place_output(bool fill, bool same_as_main);

// Result of a window step: none on success, else the message.
using StepResult = std::optional<std::string>;
using StepDone = std::function<void(StepResult)>;

// Main thread only. The window is found by label at each step, so a window closed meanwhile
// fails the step instead of touching freed memory.
StepResult fit_to_monitor(const std::string& label, const MonitorDesc& m);
// Full screen off, frame off, fit, and 150 ms later (a main-loop timer) fit again and keep on top.
void cover_monitor(const std::string& label, const MonitorDesc& m, StepDone done);
StepResult restore_windowed(const std::string& label);

// Commands.
CommandReply list_monitors(AppState& app, const Call& call);
CommandReply open_output(AppState& app, const Call& call);  // answers once the window is placed
CommandReply open_outputs(AppState& app, const Call& call);
CommandReply close_output(AppState& app, const Call& call);
CommandReply close_all_outputs(AppState& app, const Call& call);
CommandReply toggle_fullscreen(AppState& app, const Call& call);  // answers after the second fit
CommandReply exit_cover(AppState& app, const Call& call);
CommandReply print_window(AppState& app, const Call& call);
// Ends the web process of the window `label` (runs with --automation only), after answering.
CommandReply debug_crash_page(AppState& app, const Call& call);
