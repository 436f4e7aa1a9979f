#include <gtest/gtest.h>

#include "../fixtures/common/calls.h"
#include "../fixtures/hub/stand_in.h"
#include "hub/hub_commands.h"

namespace {

using stand_in::Answer;
using stand_in::Seen;

const std::string kLogin = "/apps/api/v1/auth/token";

class HubCommands : public ::testing::Test {
 protected:
  // Every reply is 200, so any failure seen in these tests comes from the hub's own checks rather
  // than from the server.
  stand_in::Server server{[](const Seen& s) {
    if (s.target == kLogin) return Answer{200, R"({"access_token":"tok","expires_in":3600})"};
    return Answer{200, R"({"id":"j1"})"};
  }};
  // The trailing slash on the API URL is dropped by the settings, which is why hub_status later
  // reports the URL without one.
  Hub hub{hub_settings_from(server.url() + "/apps/api/v1/", "app_1", "secret", "halvicor-countdown", "")};

  std::vector<Seen> requests() {
    std::vector<Seen> out;
    for (auto& s : server.seen())
      if (s.target != kLogin) out.push_back(s);
    return out;
  }
};

TEST_F(HubCommands, RequestSendsTheCallAndAnswersTheReply) {
  // A lower-case method goes out upper-cased, and a leading slash on the path does not double up
  // with the API URL's own. The reply merges the server's object with success and status.
  json r = hub_request(hub, call("hub_request", {{"method", "delete"}, {"path", "/countdown/messages/job-7"}}));
  EXPECT_EQ(r, json({{"id", "j1"}, {"success", true}, {"status", 200}}));
  r = hub_request(hub,
                  call("hub_request", {{"method", "GET"}, {"path", "countdown/messages/job-7"},
                                       {"query", {"a", "b"}}, {"body", nullptr}}));
  EXPECT_EQ(r["success"], true);
  auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "DELETE");
  EXPECT_EQ(sent[0].target, "/apps/api/v1/countdown/messages/job-7");
  // With no body the request carries no content type at all.
  EXPECT_FALSE(sent[0].has("content-type"));
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(sent[1].target, "/apps/api/v1/countdown/messages/job-7");  // an array adds no query
  EXPECT_EQ(sent[1].body, "");

  // PATCH is refused before any network call, so the sent count stays at two.
  r = hub_request(hub, call("hub_request", {{"method", "PATCH"}, {"path", "countdown/shares"}}));
  EXPECT_EQ(r, json({{"success", false}, {"error", "Not allowed: PATCH countdown/shares"}}));
  EXPECT_EQ(requests().size(), 2u);
}

TEST_F(HubCommands, RequestArgumentErrors) {
  EXPECT_EQ(error_of([&] { hub_request(hub, call("hub_request", {{"path", "countdown/shares"}})); }),
            "invalid args `method` for command `hub_request`: command hub_request missing required key method");
  std::string e = error_of([&] {
    hub_request(hub, call("hub_request", {{"method", "POST"}, {"path", 5}}));
  });
  EXPECT_EQ(e.rfind("invalid args `path` for command `hub_request`: ", 0), 0u) << e;
  // This count includes login requests, so neither bad call even fetched a token.
  EXPECT_EQ(server.count(), 0u);
}

TEST_F(HubCommands, StatusReportsAndReloads) {
  json expected = {{"configured", true},
                   {"apiUrl", server.url() + "/apps/api/v1"},
                   {"baseUrl", server.url()},
                   {"appSlug", "halvicor-countdown"}};
  // This request fetches a token, so there is one for the reload check to clear.
  hub_request(hub, call("hub_request", {{"method", "GET"}, {"path", "countdown/messaging-config"}}));
  EXPECT_EQ(hub_status(hub, call("hub_status", json::object())), expected);
  EXPECT_EQ(hub_status(hub, call("hub_status", {{"reload", false}})), expected);
  EXPECT_EQ(hub_status(hub, call("hub_status", {{"reload", nullptr}})), expected);
  EXPECT_TRUE(hub.token_copy());  // no reload: the token stays

  std::string e = error_of([&] { hub_status(hub, call("hub_status", {{"reload", "yes"}})); });
  EXPECT_EQ(e.rfind("invalid args `reload` for command `hub_status`: ", 0), 0u) << e;
  EXPECT_TRUE(hub.token_copy());

  // Reloading swaps in the build's settings and clears the token. configured then follows those
  // settings: it is true only when the API URL, client id and secret are all non-empty.
  HubSettings built = load_hub_config(std::nullopt);
  json after = hub_status(hub, call("hub_status", {{"reload", true}}));
  EXPECT_FALSE(hub.token_copy());
  EXPECT_EQ(hub.settings_copy(), built);
  EXPECT_EQ(after, json({{"configured", !built.api_url.empty() && !built.client_id.empty() &&
                                            !built.client_secret.empty()},
                         {"apiUrl", built.api_url},
                         {"baseUrl", built.base_url},
                         {"appSlug", built.app_slug}}));
}

TEST(HubStatus, UnconfiguredWhenALoginValueIsMissing) {
  // The app slug plays no part here: a missing client secret alone makes the hub unconfigured.
  Hub a{hub_settings_from("https://hub.example/apps/api/v1", "app_1", "", "slug", "")};
  EXPECT_EQ(hub_status(a, call("hub_status", json::object()))["configured"], false);
  // An empty API URL empties every setting, so even the given base URL and slug are reported
  // blank.
  Hub b{hub_settings_from("", "app_1", "secret", "slug", "https://hub.example")};
  EXPECT_EQ(hub_status(b, call("hub_status", json::object())),
            json({{"configured", false}, {"apiUrl", ""}, {"baseUrl", ""}, {"appSlug", ""}}));
}

}  // namespace
