// open_output through the real dispatcher and real windows under Xvfb: while its calls wait for
// the main thread, the task workers stay free for everything else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/dispatcher.h"
#include "app/outputs.h"

namespace {

std::string build_store_blob() {
  std::string out = std::string(ZQ_BINARY_DIR) + "/app_outputs_gui_assets.bin";
  std::string cmd = std::string(ZQ_BINARY_DIR) + "/mkassets " + out + " " + ZQ_SOURCE_DIR +
                    "/tests/fixtures/host/ui /dev/null " + ZQ_SOURCE_DIR;
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Answers {
  std::mutex mu;
  std::map<std::string, std::string> by_id;  // id -> "ok" or the error text
};

class Recorder : public host::Responder {
 public:
  Recorder(Answers& a, std::string id) : a_(a), id_(std::move(id)) {}
  void resolve(const json&) override { put("ok"); }
  void resolve_text(std::string) override { put("ok"); }
  void reject(const std::string& message) override { put(message); }

 private:
  void put(std::string v) {
    std::lock_guard<std::mutex> lk(a_.mu);
    a_.by_id.emplace(id_, std::move(v));
  }
  Answers& a_;
  std::string id_;
};

Call open_call(const std::string& id) {
  Call c;
  c.name = "open_output";
  c.label = "main";
  c.args = {{"id", id}, {"title", "Output " + id}, {"monitorName", ""}, {"monitorX", 0}, {"monitorY", 0}, {"fill", false}};
  return c;
}

TEST(OpenOutput, WaitsOnTheMainLoopAndLeavesTheWorkersFree) {
  setenv("XDG_DATA_HOME", (std::string(ZQ_BINARY_DIR) + "/app_outputs_gui_home/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (std::string(ZQ_BINARY_DIR) + "/app_outputs_gui_home/cache").c_str(), 1);
  std::string blob = build_store_blob();
  ASSERT_FALSE(blob.empty());
  AssetStore store = AssetStore::parse(blob);

  char arg0[] = "app_outputs_gui_test";
  char* argv[] = {arg0, nullptr};
  host::Application h(1, argv);
  h.set_assets(&store);
  AppState app;
  app.host = &h;
  h.add_startup_window({"main", "Main", "index.html", 640, 480, 0, 0, true, true});

  // More calls than there are task workers: a call that held a worker until the main thread
  // answered would leave none for the task queued after them.
  const unsigned calls = 2 * std::max(1u, std::thread::hardware_concurrency()) + 2;
  Answers answers;
  bool worker_free = false;
  h.set_setup([&] {
    // Runs on the main thread before the loop turns, so no call can be answered meanwhile.
    for (unsigned i = 0; i < calls; ++i) {
      std::string id = "w" + std::to_string(i);
      dispatch(app, open_call(id), std::make_shared<Recorder>(answers, id));
    }
    Call bad = open_call("bad");
    bad.args.erase("id");
    dispatch(app, bad, std::make_shared<Recorder>(answers, "bad"));
    auto ran = std::make_shared<std::promise<void>>();
    app.runtime.spawn([ran] { ran->set_value(); });
    // a free worker runs it at once; the limit only has to outlast a busy machine
    worker_free = ran->get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  });

  int ticks = 0;  // 120 s at most: the windows' pages load slowly on a busy machine
  std::function<void()> tick = [&] {
    size_t n;
    {
      std::lock_guard<std::mutex> lk(answers.mu);
      n = answers.by_id.size();
    }
    if (n >= calls + 1 || ++ticks > 2400) return h.stop_loop();
    host::Application::start_timer(50, tick);
  };
  host::Application::start_timer(50, tick);

  std::string error;
  ASSERT_TRUE(h.run(error)) << error;

  EXPECT_TRUE(worker_free) << "open_output held the task workers while it waited for the main thread";
  std::lock_guard<std::mutex> lk(answers.mu);
  ASSERT_EQ(answers.by_id.size(), size_t(calls + 1)) << "stopped by the time limit";
  EXPECT_EQ(answers.by_id["bad"].rfind("invalid args `id` for command `open_output`", 0), 0u) << answers.by_id["bad"];
  for (unsigned i = 0; i < calls; ++i) {
    std::string id = "w" + std::to_string(i);
    EXPECT_EQ(answers.by_id[id], "ok") << id;
    EXPECT_NE(h.window(output_label(id)), nullptr) << id;
  }
}

TEST(DebugCrashPage, AbsentWithoutAutomation) {
  char arg0[] = "app_outputs_gui_test";
  char* argv[] = {arg0, nullptr};
  host::Application h(1, argv);
  AppState app;
  app.host = &h;
  Answers answers;
  Call c;
  c.name = "debug_crash_page";
  c.args = {{"label", "main"}};
  EXPECT_FALSE(dispatch(app, c, std::make_shared<Recorder>(answers, "crash"))) << "answered as not found";
  EXPECT_EQ(find_command("debug_crash_page"), nullptr);
}

}  // namespace
