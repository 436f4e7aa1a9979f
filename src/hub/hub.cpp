/*
 * Holds the service client's settings and cached token behind separate mutexes, handing out copies
 * so that no caller keeps a lock. It also builds the settings from values fixed when the program
 * is built. hub_settings_from normalizes them and load_hub_config feeds it the build-time macros,
 * so a reload always yields the same settings.
 */
#include "hub/hub.h"

// The build configuration supplies these (empty unless the builder sets them).
#ifndef ZQ_HUB_API_URL
#define ZQ_HUB_API_URL ""
#endif
#ifndef ZQ_HUB_CLIENT_ID
#define ZQ_HUB_CLIENT_ID ""
#endif
#ifndef ZQ_HUB_CLIENT_SECRET
#define ZQ_HUB_CLIENT_SECRET ""
#endif
#ifndef ZQ_HUB_APP_SLUG
#define ZQ_HUB_APP_SLUG ""
#endif
#ifndef ZQ_HUB_BASE_URL
#define ZQ_HUB_BASE_URL ""
#endif

namespace {

std::string without_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

HubSettings Hub::settings_copy() {
  std::lock_guard<std::mutex> lk(settings_mu);
  return settings;
}

void Hub::replace_settings(HubSettings s) {
  std::lock_guard<std::mutex> lk(settings_mu);
  settings = std::move(s);
}

std::optional<std::string> Hub::valid_token() {
  std::lock_guard<std::mutex> lk(token_mu);
  // Expiry is strict: at expires_at exactly the token is no longer used and the caller logs in
  // again.
  if (token && std::chrono::steady_clock::now() < token->expires_at) return token->access_token;
  return std::nullopt;
}

std::optional<HubToken> Hub::token_copy() {
  std::lock_guard<std::mutex> lk(token_mu);
  return token;
}

void Hub::store_token(HubToken t) {
  std::lock_guard<std::mutex> lk(token_mu);
  token = std::move(t);
}

void Hub::clear_token() {
  std::lock_guard<std::mutex> lk(token_mu);
  token.reset();
}

HubSettings hub_settings_from(std::string api_url, std::string client_id, std::string client_secret,
                              std::string app_slug, std::string base_url) {
  HubSettings s;
  s.api_url = without_trailing_slashes(std::move(api_url));
  if (s.api_url.empty()) return s;  // not configured: every member stays empty
  s.base_url = without_trailing_slashes(std::move(base_url));
  if (s.base_url.empty()) {
    // With no base URL given, everything before the first "/apps/" is used, so an API URL
    // "X/apps/Y" gives "X"; without that marker the base is the API URL itself.
    auto at = s.api_url.find("/apps/");
    s.base_url = at == std::string::npos ? s.api_url : s.api_url.substr(0, at);
  }
  s.client_id = std::move(client_id);
  s.client_secret = std::move(client_secret);
  s.app_slug = std::move(app_slug);
  return s;
}

HubSettings load_hub_config(const std::optional<std::filesystem::path>&) {
  return hub_settings_from(ZQ_HUB_API_URL, ZQ_HUB_CLIENT_ID, ZQ_HUB_CLIENT_SECRET, ZQ_HUB_APP_SLUG,
                           ZQ_HUB_BASE_URL);
}
