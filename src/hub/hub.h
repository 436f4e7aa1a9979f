#pragma once
// Shared state of the online-service client: its settings and the access-token cache, each
// under a lock of its own; the two locks are never held together.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct HubSettings {
  std::string api_url, client_id, client_secret, app_slug, base_url;
  std::string source = "built-in";  // where the values came from
  bool operator==(const HubSettings&) const = default;
};

// The cached access token and the monotonic instant at which it stops being used.
struct HubToken {
  std::string access_token;
  std::chrono::steady_clock::time_point expires_at;
};

struct Hub {
  explicit Hub(HubSettings s) : settings(std::move(s)) {}

  HubSettings settings_copy();
  void replace_settings(HubSettings s);

  // The cached token while it is still valid.
  std::optional<std::string> valid_token();
  std::optional<HubToken> token_copy();
  void store_token(HubToken t);
  void clear_token();

  std::mutex settings_mu;
  HubSettings settings;
  std::mutex token_mu;
  std::optional<HubToken> token;
};

// Settings from the five configured values: trailing "/" dropped from both URLs, the base URL
// derived from the API URL when it is not given, everything empty without an API URL.
HubSettings hub_settings_from(std::string api_url, std::string client_id, std::string client_secret,
                              std::string app_slug, std::string base_url);

// The values the application was built with. The data folder is not used: nothing at run time
// (no file, no environment variable) changes these settings. Never fails.
HubSettings load_hub_config(const std::optional<std::filesystem::path>& data_dir);
