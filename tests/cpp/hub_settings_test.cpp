/*
 * Pins how hub settings are built from the configured values and how the hub holds its settings
 * and token. hub_settings_from trims trailing slashes from the URLs and derives the base URL from
 * the API URL when none is given. An empty API URL empties every field. load_hub_config returns
 * the build's settings whatever a data folder or the environment holds, and the Hub replaces its
 * settings and token as whole values.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "hub/hub.h"

namespace {

TEST(HubSettings, BuiltFromTheConfiguredValues) {
  struct Case {
    const char *api, *base, *want_api, *want_base;
  } cases[] = {
      {"https://hub.example/apps/api/v1//", "", "https://hub.example/apps/api/v1", "https://hub.example"},
      {"https://hub.example/apps/api/v1", "", "https://hub.example/apps/api/v1", "https://hub.example"},
      {"https://hub.example/x/apps/y/apps/api", "", "https://hub.example/x/apps/y/apps/api", "https://hub.example/x"},
      {"https://hub.example/api/v1", "", "https://hub.example/api/v1", "https://hub.example/api/v1"},
      {"https://hub.example/apps/api/v1", "https://live.example///", "https://hub.example/apps/api/v1",
       "https://live.example"},
  };
  for (const auto& c : cases) {
    HubSettings s = hub_settings_from(c.api, " app_1 ", " secret ", " slug ", c.base);
    EXPECT_EQ(s.api_url, c.want_api) << c.api;
    EXPECT_EQ(s.base_url, c.want_base) << c.api;
    EXPECT_EQ(s.client_id, " app_1 ");  // not trimmed
    EXPECT_EQ(s.client_secret, " secret ");
    EXPECT_EQ(s.app_slug, " slug ");
    EXPECT_EQ(s.source, "built-in");
  }
  // An API URL of only slashes trims to empty, which blanks every other value too.
  HubSettings none = hub_settings_from("///", "app_1", "secret", "slug", "https://live.example");
  EXPECT_EQ(none, hub_settings_from("", "", "", "", ""));
  EXPECT_TRUE(none.client_id.empty() && none.client_secret.empty() && none.app_slug.empty() &&
              none.base_url.empty());
}

// The settings are the build's alone: neither a file in the data folder nor the environment
// changes them.
TEST(HubSettings, NothingAtRunTimeOverridesTheBuild) {
  HubSettings built = load_hub_config(std::nullopt);
  // The build's API URL never ends in a slash, and an empty one means every field is empty.
  EXPECT_TRUE(built.api_url.empty() || built.api_url.back() != '/');
  if (built.api_url.empty()) {
    EXPECT_EQ(built, hub_settings_from("", "", "", "", ""));
  }

  char tmpl[] = "/tmp/zq-hub-settings-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  // Each file has a common env-file name and sets all four keys. With the environment also set,
  // the loaded settings must still equal the built ones.
  for (const char* name : {"hub.env", "hub.conf", ".env", "settings.env"})
    std::ofstream(dir / name) << "HUB_API_URL=http://127.0.0.1:9/apps/api/v1\nHUB_CLIENT_ID=app_x\n"
                                 "HUB_CLIENT_SECRET=leak\nHUB_APP_SLUG=other\n";
  setenv("HUB_API_URL", "http://127.0.0.1:9/apps/api/v1", 1);
  setenv("HUB_CLIENT_SECRET", "leak", 1);
  EXPECT_EQ(load_hub_config(dir), built);
  unsetenv("HUB_API_URL");
  unsetenv("HUB_CLIENT_SECRET");
  std::filesystem::remove_all(dir);
}

TEST(HubState, SettingsAndTokenAreReplacedWhole) {
  Hub hub{hub_settings_from("https://a.example/apps/api/v1", "id", "secret", "slug", "")};
  EXPECT_FALSE(hub.valid_token());
  // valid_token gives the token only before its expiry, while token_copy gives whatever is stored,
  // expired or not.
  hub.store_token({"t1", std::chrono::steady_clock::now() + std::chrono::seconds(30)});
  EXPECT_EQ(hub.valid_token(), "t1");
  hub.store_token({"t2", std::chrono::steady_clock::now() - std::chrono::seconds(1)});
  EXPECT_FALSE(hub.valid_token());  // expired tokens are not used
  EXPECT_EQ(hub.token_copy()->access_token, "t2");
  hub.clear_token();
  EXPECT_FALSE(hub.token_copy());
  hub.replace_settings(hub_settings_from("", "", "", "", ""));
  EXPECT_TRUE(hub.settings_copy().api_url.empty());
}

}  // namespace
