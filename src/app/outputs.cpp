/*
 * Commands that open, place, list and close output windows, each labelled "out-" plus the ASCII
 * letters and digits of its id and showing display.html for that id. Window work runs on the
 * host's main thread: some commands wait there for a result, others answer later through a
 * responder. Placing either moves a framed window near a monitor's corner or covers the monitor
 * with a borderless keep-above window, fitted twice across a 150 ms timer. A per-label queue holds
 * later commands for a window until its cover has finished.
 */
#include "app/outputs.h"

#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/report.h"
#include "host/host.h"

namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// A non-ASCII code point is all bytes >= 0x80 in UTF-8, so dropping bytes drops it whole.
std::string keep_alnum(const std::string& s) {
  std::string out;
  for (unsigned char c : s)
    if (ascii_alnum(c)) out.push_back(char(c));
  return out;
}

host::Application& app_host(AppState& app) {
  if (!app.host) throw CommandError("main window missing");
  return *app.host;
}

host::Window* window_of(const std::string& label) {
  auto* a = host::Application::instance();
  return a ? a->window(label) : nullptr;
}

const char* kWindowGone = "window not found";

// Divides by the monitor's scale, taking a scale of 0 or less as 1, and rounds to nearest: 3840
// physical pixels at scale 2 give 1920.
int to_logical(double physical, double scale) { return int(std::lround(physical / (scale > 0 ? scale : 1.0))); }

// A cover waits 150 ms on a timer instead of holding the loop, so a later command on the same
// window (Escape right after F) must wait for it, or the second fit would undo that command.
// Main thread only.
struct PendingCovers {
  std::set<std::string> covering;
  std::map<std::string, std::deque<std::function<void()>>> waiting;
};
PendingCovers& pending() {
  static PendingCovers p;
  return p;
}

// Runs fn at once when no cover is pending for the label; otherwise it waits in that label's queue
// for cover_finished.
void after_cover(const std::string& label, std::function<void()> fn) {
  auto& p = pending();
  if (!p.covering.count(label)) return fn();
  p.waiting[label].push_back(std::move(fn));
}

void cover_finished(const std::string& label) {
  auto& p = pending();
  p.covering.erase(label);
  // Rechecked on every turn because a queued step may start a new cover on the same label (a
  // toggle); the rest of the queue then waits for that cover's own cover_finished.
  while (!p.covering.count(label)) {
    auto it = p.waiting.find(label);
    if (it == p.waiting.end()) return;
    if (it->second.empty()) {
      p.waiting.erase(it);
      return;
    }
    auto fn = std::move(it->second.front());
    it->second.pop_front();
    fn();
  }
}

struct OpenArgs {
  std::string id, title, monitor_name;
  int32_t monitor_x = 0, monitor_y = 0;
  bool fill = false;
};

// The body of open_output, on the main thread; `done` gets the answer once the placement ends.
void open_output_on_main(const OpenArgs& a, StepDone done) {
  auto* h = host::Application::instance();
  if (!h) return done(std::string(kWindowGone));
  const std::string label = output_label(a.id);
  host::Window* win = h->window(label);
  // An existing window for the id is reused; a new one starts hidden at 1024 by 600 and gets a
  // black background before it is first shown.
  if (!win) {
    host::WindowConfig cfg;
    cfg.label = label;
    cfg.title = a.title;
    cfg.path = output_page(a.id);
    cfg.width = 1024;
    cfg.height = 600;
    cfg.visible = false;  // black first, then shown
    win = h->create_window(cfg);
    if (!win) return done(std::string("failed to create the window"));
    win->set_black_background();
  }
  win->set_title(a.title);
  win->show();
  host::Window* main = h->window("main");
  // Without a main window, or below without a matching monitor, the window stays shown where it is
  // and the open counts as done.
  if (!main) {
    win->show();
    return done(std::nullopt);
  }
  auto monitors = host::monitors();
  auto target = choose_monitor(monitors, a.monitor_name, a.monitor_x, a.monitor_y);
  if (!target) {
    win->show();
    return done(std::nullopt);
  }
  const MonitorDesc m = monitors[*target];
  bool same = false;
  // The monitors count as the same when their origins match; with no monitor for the main window,
  // same stays false.
  if (auto mm = main->monitor()) same = mm->x == m.x && mm->y == m.y;
  if (place_output(a.fill, same) == Placement::Windowed) {
    if (!win->framed()) (void)restore_windowed(label);
    // The offset of 60 is added in physical pixels before conversion: a monitor at x 1920 with
    // scale 1.5 gives (1920 + 60) / 1.5 = 1320.
    win->move(to_logical(double(m.x) + 60, m.scale), to_logical(double(m.y) + 60, m.scale));
    win->show();
    return done(std::nullopt);
  }
  cover_monitor(label, m, [label, done](StepResult r) {
    // On a failed cover the window is shown again if it still exists, and the failure is still
    // passed on.
    if (!r)
      if (host::Window* again = window_of(label)) again->show();
    done(r);
  });
}

}  // namespace

// Example: id "Stage 2!" becomes "out-Stage2", so ids that differ only in other characters map to
// one window.
std::string output_label(const std::string& id) { return "out-" + keep_alnum(id); }

std::optional<std::string> output_id_from_label(const std::string& label) {
  // Answers the text after "out-", the stripped form rather than the id the window was opened
  // with; a bare "out-" gives an empty id.
  if (label.size() > 3 && label.compare(0, 4, "out-") == 0) return label.substr(4);
  return std::nullopt;
}

std::string encode_query_component(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Keeps ASCII letters, digits and -_.!~*'() and writes every other byte as %XX in upper-case
    // hex, so "a b" gives "a%20b" and a multi-byte UTF-8 character is encoded byte by byte.
    if (ascii_alnum(c) || std::string_view("-_.!~*'()").find(char(c)) != std::string_view::npos) {
      out.push_back(char(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string output_page(const std::string& id) { return "display.html?output=" + encode_query_component(id); }

ojson monitor_infos(const std::vector<MonitorDesc>& monitors, std::optional<std::pair<int32_t, int32_t>> primary) {
  ojson out = ojson::array();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const MonitorDesc& m = monitors[i];
    ojson o;
    o["index"] = i;
    // An unnamed monitor is called "Display N", numbered from 1, which display_number_index maps
    // back to index N - 1.
    o["name"] = m.name ? *m.name : "Display " + std::to_string(i + 1);
    o["x"] = m.x;
    o["y"] = m.y;
    o["width"] = m.width;
    o["height"] = m.height;
    o["scale"] = m.scale;
    o["primary"] = primary ? (m.x == primary->first && m.y == primary->second) : i == 0;
    out.push_back(std::move(o));
  }
  return out;
}

namespace {

// "Display N": optional white space, one optional "+", digits only, within 64 bits.
std::optional<size_t> display_number_index(const std::string& name) {
  static const std::string prefix = "Display ";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string rest = name.substr(prefix.size());
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  size_t b = 0, e = rest.size();
  while (b < e && ws(rest[b])) ++b;
  while (e > b && ws(rest[e - 1])) --e;
  rest = rest.substr(b, e - b);
  if (!rest.empty() && rest[0] == '+') rest.erase(0, 1);
  if (rest.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t d = uint64_t(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  // Numbers count from 1, and "Display 0" is taken as the first too: "Display 2" gives 1, "Display
  // +3 " gives 2.
  return n == 0 ? 0 : size_t(n - 1);
}

}  // namespace

// Tries four rules in order: the given origin with a matching, absent or "Display N" name; the
// exact name anywhere; the "Display N" number; the origin alone. Example: "Display 2" at (1920, 0)
// picks the monitor at (1920, 0), and index 1 only when none is there.
std::optional<size_t> choose_monitor(const std::vector<MonitorDesc>& monitors, const std::string& name, int32_t x,
                                     int32_t y) {
  const bool display_form = name.compare(0, 8, "Display ") == 0;
  for (size_t i = 0; i < monitors.size(); ++i) {
    const auto& m = monitors[i];
    if (m.x == x && m.y == y && (!m.name || *m.name == name || display_form)) return i;
  }
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].name && *monitors[i].name == name) return i;
  if (auto idx = display_number_index(name); idx && *idx < monitors.size()) return *idx;
  for (size_t i = 0; i < monitors.size(); ++i)
    if (monitors[i].x == x && monitors[i].y == y) return i;
  return std::nullopt;
}

Placement place_output(bool fill, bool same_as_main) {
  // Covering happens only on a monitor other than the main window's; a fill request on the main
  // window's monitor falls back to a window.
  return fill && !same_as_main ? Placement::Cover : Placement::Windowed;
}

StepResult fit_to_monitor(const std::string& label, const MonitorDesc& m) {
  host::Window* w = window_of(label);
  if (!w) return std::string(kWindowGone);
  w->place(host::Rect{to_logical(m.x, m.scale), to_logical(m.y, m.scale), to_logical(m.width, m.scale),
                      to_logical(m.height, m.scale)});
  return std::nullopt;
}

void cover_monitor(const std::string& label, const MonitorDesc& m, StepDone done) {
  host::Window* w = window_of(label);
  if (!w) return done(std::string(kWindowGone));
  w->unfullscreen();  // covering never uses the window system's full-screen mode
  w->set_framed(false);
  // The label is marked as covering only after the first fit succeeded, so an early failure
  // answers at once and holds back no later command.
  if (auto r = fit_to_monitor(label, m)) return done(r);
  // Placed twice: some window managers adjust a window that just lost its frame. The wait is a
  // timer so the loop keeps serving the other windows meanwhile.
  pending().covering.insert(label);
  host::Application::start_timer(150, [label, m, done = std::move(done)] {
    StepResult r = fit_to_monitor(label, m);
    if (!r) {
      if (host::Window* w = window_of(label))
        w->set_keep_above(true);
      else
        r = std::string(kWindowGone);
    }
    // done runs before cover_finished, so this command is answered before any command queued
    // behind the cover starts.
    done(r);
    cover_finished(label);
  });
}

StepResult restore_windowed(const std::string& label) {
  host::Window* w = window_of(label);
  if (!w) return std::string(kWindowGone);
  // Undoes a cover: normal stacking, the frame back and the creation size of 1024 by 600; the
  // position is left as it is.
  w->set_keep_above(false);
  w->set_framed(true);
  w->resize(1024, 600);
  return std::nullopt;
}

CommandReply list_monitors(AppState& app, const Call&) {
  host::Application& h = app_host(app);
  // Blocks the calling thread until the main thread has built the list; fails while the main
  // window is missing.
  return host::Application::run_on_main_wait([&h]() -> CommandReply {
    if (!h.window("main")) throw CommandError("main window missing");
    return monitor_infos(host::monitors(), host::primary_monitor_position());
  });
}

// Answers once the window is placed; the waiting happens on the main loop, never on a worker.
CommandReply open_output(AppState& app, const Call& call) {
  // Arguments are read and the host checked on the calling thread, so a bad call fails before any
  // deferred answer exists.
  OpenArgs a;
  a.id = args::text(call, "id");
  a.title = args::text(call, "title");
  a.monitor_name = args::text(call, "monitorName");
  a.monitor_x = args::i32(call, "monitorX");
  a.monitor_y = args::i32(call, "monitorY");
  a.fill = args::boolean(call, "fill");
  (void)app_host(app);
  return CommandReply::deferred([a](host::ResponderPtr r) {
    // The responder is answered at most once: if done was already called and an exception follows,
    // call_once drops the second answer.
    auto once = std::make_shared<std::once_flag>();
    auto finish = [r, once](StepResult res) {
      std::call_once(*once, [&] {
        if (res)
          r->reject(*res);
        else
          r->resolve(nullptr);
      });
    };
    // Lookup and creation happen in one main-thread step, so two calls for one id make one window.
    host::Application::run_on_main([a, finish] {
      // Queued behind a pending cover of the same window, so a reopen cannot run between that
      // cover's two fits.
      after_cover(output_label(a.id), [a, finish] {
        try {
          open_output_on_main(a, finish);
        } catch (const std::exception& e) {
          finish(std::string(e.what()));
        }
      });
    });
  });
}

CommandReply open_outputs(AppState& app, const Call&) {
  host::Application& h = app_host(app);
  return host::Application::run_on_main_wait([&h]() -> CommandReply {
    json ids = json::array();
    // Ids come from window labels, so they are the stripped forms, not the ids as given to
    // open_output.
    for (const auto& label : h.labels())
      if (auto id = output_id_from_label(label)) ids.push_back(*id);
    return ids;
  });
}

CommandReply close_output(AppState& app, const Call& call) {
  std::string label = output_label(args::text(call, "id"));
  host::Application& h = app_host(app);
  host::Application::run_on_main_wait([&h, &label] { h.close_window(label); });
  return nullptr;
}

CommandReply close_all_outputs(AppState& app, const Call&) {
  host::Application& h = app_host(app);
  return host::Application::run_on_main_wait([&h]() -> CommandReply {
    std::vector<std::string> kept;
    for (const auto& label : h.labels())
      if (output_id_from_label(label)) kept.push_back(label);
    // A failed close is reported and the rest still go; the answer counts every output label
    // found, closed or not.
    for (const auto& label : kept) {
      try {
        h.close_window(label);
      } catch (...) {
        report_caught_once("close_all_outputs: closing a window");
      }
    }
    return json(kept.size());
  });
}

CommandReply toggle_fullscreen(AppState&, const Call& call) {
  // Acts on the calling window: a framed one covers its current monitor, a borderless one goes
  // back to a window.
  std::string label = call.label;
  return CommandReply::deferred([label](host::ResponderPtr r) {
    auto reply = [r](StepResult res) {
      if (res)
        r->reject(*res);
      else
        r->resolve(nullptr);
    };
    host::Application::run_or_queue_on_main([label, reply] {
      after_cover(label, [label, reply] {
        host::Window* w = window_of(label);
        if (!w) return reply(std::string(kWindowGone));
        if (!w->framed()) return reply(restore_windowed(label));
        auto m = w->monitor();
        if (!m) return reply(std::string("no monitor"));
        cover_monitor(label, *m, reply);
      });
    });
  });
}

CommandReply exit_cover(AppState&, const Call& call) {
  std::string label = call.label;
  return CommandReply::deferred([label](host::ResponderPtr r) {
    host::Application::run_or_queue_on_main([label, r] {
      after_cover(label, [label, r] {
        // Only a borderless window is changed; a framed one answers success as it stands.
        StepResult res;
        if (host::Window* w = window_of(label)) {
          if (!w->framed()) res = restore_windowed(label);
        } else {
          res = std::string(kWindowGone);
        }
        if (res)
          r->reject(*res);
        else
          r->resolve(nullptr);
      });
    });
  });
}

CommandReply print_window(AppState&, const Call& call) {
  std::string label = call.label;
  auto r = host::Application::run_on_main_wait([&label]() -> StepResult {
    host::Window* win = window_of(label);
    if (!win) return std::string(kWindowGone);
    win->print();
    return std::nullopt;
  });
  if (r) throw CommandError(*r);
  return nullptr;
}

CommandReply debug_crash_page(AppState&, const Call& call) {
  std::string label = args::text(call, "label");
  // Checked before deferring so a bad label fails as an ordinary error; the page process is ended
  // later only if the window still exists.
  if (!window_of(label)) throw CommandError(kWindowGone);
  return CommandReply::deferred([label](host::ResponderPtr r) {
    r->resolve(nullptr);
    // after the answer is on its way, which a caller ending its own page would never get
    host::Application::run_on_main([label] {
      if (host::Window* w = window_of(label)) w->end_page_process();
    });
  });
}
