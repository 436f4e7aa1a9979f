// The host layer in a small program of its own: two windows, a command handler, events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/native.h"

namespace {

// Runs mkassets from the build folder to pack the fixture pages into a blob file, then reads the
// whole file back. A failed command gives an empty string, which the test treats as fatal.
std::string build_store_blob() {
  std::string out = std::string(ZQ_BINARY_DIR) + "/host_test_assets.bin";
  std::string cmd = std::string(ZQ_BINARY_DIR) + "/mkassets " + out + " " + ZQ_SOURCE_DIR +
                    "/tests/fixtures/host/ui /dev/null " + ZQ_SOURCE_DIR;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Seen {
  std::vector<std::pair<std::string, json>> reports;  // (window label, report)
  std::vector<std::string> destroyed;
  std::vector<std::string> close_requests;
  int handled_echo = 0;
  // Starts true, so the later check for false shows that emit_to really returned false.
  bool emit_to_missing = true;
};

// Counts the reports whose what field matches: from every window when label is empty, otherwise
// from that window only.
int count(const Seen& s, const std::string& what, const std::string& label = "") {
  int n = 0;
  for (auto& [l, r] : s.reports)
    if (r["what"] == what && (label.empty() || l == label)) ++n;
  return n;
}

TEST(Host, CommandsEventsAndWindowEvents) {
  // Points the data and cache folders into the build tree so the run keeps away from the user's
  // own.
  setenv("XDG_DATA_HOME", (std::string(ZQ_BINARY_DIR) + "/host_test_home/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(ZQ_BINARY_DIR) + "/host_test_home/cache").c_str(), 1);
  std::string blob = build_store_blob();
  ASSERT_FALSE(blob.empty());
  AssetStore store = AssetStore::parse(blob);

  char arg0[] = "host_test";
  char* argv[] = {arg0, nullptr};
  host::Application app(1, argv);
  app.set_assets(&store);
  Seen seen;
  // Advanced only by the timer below, one step per tick once that step's condition holds.
  enum Stage { Loading, Emitted, WorkerEmitted, Done } stage = Loading;

  // Returning false leaves the command unhandled. The pages see that as the Command missing not
  // found text checked later.
  app.set_command_handler([&](Call call, host::ResponderPtr r) {
    if (call.name == "echo") {
      ++seen.handled_echo;
      r->resolve(json{{"args", call.args}, {"label", call.label}, {"raw", call.raw}});
      return true;
    }
    if (call.name == "raw") {
      std::string h = call.headers.count("x-foo") ? call.headers.at("x-foo") : "";
      // answered later from a worker thread, as task commands are
      std::thread([r, call, h] {
        // r is a shared pointer copied into the thread, so the responder outlives the handler's
        // return. The pages send a four-byte body whose last byte is 250.
        r->resolve(json{{"raw", call.raw}, {"size", call.body.size()}, {"last", uint8_t(call.body.back())}, {"xfoo", h}});
      }).detach();
      return true;
    }
    if (call.name == "report") {
      seen.reports.emplace_back(call.label, call.args);
      r->resolve(nullptr);
      return true;
    }
    return false;
  });
  // Returning true vetoes a close request, and only main is held open this way. Every event that
  // is not a close request is recorded as a destruction.
  app.add_window_event_listener([&](const std::string& label, host::WindowEventKind kind) {
    if (kind == host::WindowEventKind::CloseRequested) {
      seen.close_requests.push_back(label);
      return label == "main";  // main is held back
    }
    seen.destroyed.push_back(label);
    return false;
  });
  app.add_startup_window({"main", "Main", "index.html", 640, 480, 0, 0, true, true});
  app.add_startup_window({"out-a", "Out", "index.html?output=a", 320, 240, 0, 0, true, false});

  // Drive the test from the main loop: wait for both pages, then events, then window events.
  guint timer = g_timeout_add(
      50,
      +[](gpointer data) -> gboolean {
        // The tuple of pointers is heap-allocated so it lives as long as the timer does.
        auto* ctx = static_cast<std::tuple<host::Application*, Seen*, Stage*>*>(data);
        auto& [a, s, st] = *ctx;
        // Both pages have reported ready, so hello is broadcast to every window.
        if (*st == Loading && count(*s, "ready") == 2) {
          a->emit("hello", json{{"n", 1}});
          *st = Emitted;
        } else if (*st == Emitted && count(*s, "hello") == 2) {
          // Emits from a second thread and joins it before the stage changes. Emitting to a label
          // that has no window returns false.
          std::thread([a, s] {
            s->emit_to_missing = a->emit_to("out-zzz", "ping", 1);
            a->emit_to("out-a", "ping", json("from worker"));
          }).join();
          *st = WorkerEmitted;
        } else if (*st == WorkerEmitted && count(*s, "ping") >= 1) {
          // Closing through GTK raises the close request that the listener vetoes for main.
          gtk_window_close(a->window("main")->native().window);  // prevented by the listener
          a->close_window("out-a");                    // not prevented: destroyed
          *st = Done;
        } else if (*st == Done && !s->destroyed.empty()) {
          a->stop_loop();
          return G_SOURCE_REMOVE;
        }
        return G_SOURCE_CONTINUE;
      },
      new std::tuple<host::Application*, Seen*, Stage*>(&app, &seen, &stage));
  // a limit only, generous for two pages loading on a busy machine
  g_timeout_add_seconds(
      120, +[](gpointer a) -> gboolean {
        static_cast<host::Application*>(a)->stop_loop();
        return G_SOURCE_REMOVE;
      },
      &app);
  (void)timer;

  std::string error;
  ASSERT_TRUE(app.run(error)) << error;
  ASSERT_EQ(stage, Done) << "stopped by the time limit";

  // Each page reports what its own calls got: its echo, the raw reply, the unknown-command text,
  // and 403 for requests with no key or a wrong one.
  for (auto& [label, r] : seen.reports) {
    if (r["what"] != "ready") continue;
    const json& d = r["data"];
    EXPECT_EQ(d["label"], label);
    EXPECT_EQ(d["echo"]["label"], label);
    EXPECT_EQ(d["echo"]["args"], json({{"x", 1}, {"s", "é"}}));
    EXPECT_EQ(d["echo"]["raw"], false);
    EXPECT_EQ(d["raw"], json({{"raw", true}, {"size", 4}, {"last", 250}, {"xfoo", "bar"}}));
    EXPECT_EQ(d["missing"], "Command missing not found");
    EXPECT_EQ(d["nokey"], 403);
    EXPECT_EQ(d["badkey"], 403);
  }
  EXPECT_EQ(seen.handled_echo, 2) << "requests without the key never reach the handler";
  EXPECT_EQ(count(seen, "hello", "main"), 1);
  EXPECT_EQ(count(seen, "hello", "out-a"), 1);
  EXPECT_EQ(count(seen, "ping", "out-a"), 1);
  EXPECT_EQ(count(seen, "ping", "main"), 0);
  EXPECT_FALSE(seen.emit_to_missing);
  EXPECT_NE(app.window("main"), nullptr) << "the close request on main was prevented";
  EXPECT_EQ(app.window("out-a"), nullptr);
  EXPECT_EQ(seen.destroyed, std::vector<std::string>{"out-a"});
  // Sorted because the two close requests may arrive in either order.
  std::sort(seen.close_requests.begin(), seen.close_requests.end());
  EXPECT_EQ(seen.close_requests, (std::vector<std::string>{"main", "out-a"}));
}

}  // namespace
