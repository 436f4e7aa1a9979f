#pragma once
// Shared state of the online-service client: its settings and the access-token cache.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

struct HubSettings {
  std::string api_url, client_id, client_secret, app_slug, base_url;
};

struct Hub {
  explicit Hub(HubSettings s) : settings(std::move(s)) {}
  std::mutex mu;
  HubSettings settings;
};

// Built-in settings of the build configuration, overridden by the KEY=VALUE lines of the
// settings file in the application data folder (when there is one). Never fails.
HubSettings load_hub_config(const std::optional<std::filesystem::path>& data_dir);
