// Commands that wait on the outside world must leave the task workers to the sharing server:
// with two workers and two online-service calls hanging, phones still get their stream,
// their snapshot changes and their login answered.
#include <condition_variable>
#include <optional>
#include <mutex>

#include <gtest/gtest.h>

#include "../fixtures/hub/stand_in.h"
#include "../fixtures/web/web_harness.h"
#include "app/dispatcher.h"

using namespace webtest;

namespace {

const std::string kLogin = "/apps/api/v1/auth/token";

// The online service stand-in holds every call but the token request until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard<std::mutex> lk(mu);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [this] { return open; });
  }
};

struct ReleaseOnExit {
  Gate& gate;
  ~ReleaseOnExit() { gate.release(); }
};

struct Answered : host::Responder {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<json> value;
  void set(json v) {
    {
      std::lock_guard<std::mutex> lk(mu);
      value = std::move(v);
    }
    cv.notify_all();
  }
  void resolve(const json& v) override { set(v); }
  void resolve_text(std::string t) override { set(json::parse(t)); }
  void reject(const std::string& m) override { set(json{{"rejected", m}}); }
  std::optional<json> wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, limit, [this] { return value.has_value(); });
    return value;
  }
};

bool has_state(const std::string& got, const std::string& needle) {
  for (auto& e : events_of(got))
    if (e.name == "state" && e.data.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(SharedWorkers, PhonesAreServedWhileTwoOnlineServiceCallsHang) {
  Gate gate;
  stand_in::Server service{[&gate](const stand_in::Seen& s) {
    if (s.target == kLogin) return stand_in::Answer{200, R"({"access_token":"tok","expires_in":3600})"};
    gate.wait();
    return stand_in::Answer{200, R"({"id":"late"})"};
  }};
  AppState app(2);
  ReleaseOnExit release{gate};  // before the runtime goes, so its pool threads can finish
  app.register_hub(
      std::make_shared<Hub>(hub_settings_from(service.url() + "/apps/api/v1/", "app_1", "secret", "halvicor-countdown", "")));
  WebEnv env;
  env.runtime = &app.runtime;
  app.web.set_env(env);
  uint16_t port = free_port();
  web_start(app.web, call("web_start", {{"port", port}, {"lan", false}, {"controlPassword", ""}, {"viewPassword", "vp"}}));

  // the operator's own stream, open before the calls
  web_publish(app.web, call("web_publish", {{"json", R"({"n":"before"})"}}));
  std::string token;
  {
    Raw login(port);
    std::string body = R"({"password":"vp"})";
    login.send_text("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    ASSERT_TRUE(login.wait_closed(5000));
    auto at = login.got.find("\"token\":\"");
    ASSERT_NE(at, std::string::npos) << login.got;
    token = login.got.substr(at + 9, login.got.find('"', at + 9) - at - 9);
  }
  Raw early(port);
  early.get("/api/stream?token=" + token);
  ASSERT_TRUE(early.read_until([](const std::string& g) { return has_state(g, "before"); }, 5000));

  std::vector<std::shared_ptr<Answered>> calls;
  for (int i = 0; i < 2; ++i) {
    calls.push_back(std::make_shared<Answered>());
    ASSERT_TRUE(dispatch(app, call("hub_request", {{"method", "GET"}, {"path", "countdown/messaging-config"}}), calls.back()));
  }
  // the first call is held by the service; the second waits behind it
  const std::string held = "/apps/api/v1/countdown/messaging-config";
  for (int i = 0; i < 500 && service.count_target(held) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(service.count_target(held), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // time for the second to be picked up too

  // a change reaches the open stream
  web_publish(app.web, call("web_publish", {{"json", R"({"n":"during"})"}}));
  EXPECT_TRUE(early.read_until([](const std::string& g) { return has_state(g, "during"); }, 5000)) << early.got;

  // a phone that arrives now gets its stream and its login
  Raw late(port);
  late.get("/api/stream?token=" + token);
  EXPECT_TRUE(late.read_until([](const std::string& g) { return has_state(g, "during"); }, 5000)) << late.got;
  Raw login(port);
  std::string body = R"({"password":"vp"})";
  login.send_text("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_TRUE(login.read_until([](const std::string& g) { return g.find("\"role\":\"view\"") != std::string::npos; }, 5000))
      << login.got;

  for (auto& c : calls) EXPECT_FALSE(c->wait(std::chrono::milliseconds(0))) << "the calls still hang";
  gate.release();
  for (auto& c : calls) EXPECT_EQ(c->wait(std::chrono::seconds(10)), json({{"id", "late"}, {"success", true}, {"status", 200}}));
}
