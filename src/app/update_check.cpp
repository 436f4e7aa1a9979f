#include "app/update_check.h"

#include <cstdlib>

#include "base/http_client.h"
#include "base/text.h"

const char* const kBuiltInUpdateUrl = "https://tarnquist.com/apps/countdown/latest.json";

namespace {

constexpr size_t kMaxBody = 10 * 1024 * 1024;

ojson unreadable() { return ojson{{"error", "The update information couldn't be read."}, {"ok", false}}; }

}  // namespace

std::optional<std::string> update_feed_url(const std::optional<std::string>& env_value) {
  if (!env_value || env_value->empty() || !valid_utf8(*env_value)) return std::string(kBuiltInUpdateUrl);
  const std::string& v = *env_value;
  if (v.starts_with("https://")) return v;
  if (!v.starts_with("http://")) return std::nullopt;
  // Plain http only to this machine, judged on the parsed host: a prefix test would let
  // "http://localhost.example.net/" or "http://127.0.0.1@example.net/" fetch the feed in clear
  // from another machine.
  std::optional<UrlParts> u = parse_url(v);
  if (u && (u->host == "localhost" || u->host == "127.0.0.1")) return v;
  return std::nullopt;
}

ojson fetch_update_feed_from(const std::optional<std::string>& env_value) {
  std::optional<std::string> url = update_feed_url(env_value);
  if (!url) return ojson{{"error", "The update address must be https."}, {"ok", false}};

  HttpRequest req;
  req.url = *url;
  req.headers = {"Accept: application/json"};
  req.timeout_s = 10;
  req.max_redirects = 5;
  req.max_body = kMaxBody;
  HttpResult got = http_fetch(req);
  const long status = got.status;

  // A body past the limit ends the transfer after a final status: unreadable, not offline.
  if (!got.complete && !got.too_large) return ojson{{"error", got.error}, {"offline", true}, {"ok", false}};
  if (status >= 400)
    return ojson{{"error", "No update information (" + std::to_string(status) + ")."},
                 {"missing", status == 404},
                 {"ok", false},
                 {"url", *url}};
  if (got.too_large) return unreadable();
  try {
    // Invalid UTF-8 becomes replacement characters before the JSON reader sees it.
    ojson feed = parse_json_bounded<ojson>(utf8_lossy(got.body));
    if (!feed.is_object()) return unreadable();
    return ojson{{"feed", std::move(feed)}, {"ok", true}};
  } catch (const std::exception&) {
    return unreadable();
  }
}

ojson fetch_update_feed() {
  const char* v = std::getenv("ZQ_UPDATE_URL");
  return fetch_update_feed_from(v ? std::optional<std::string>(v) : std::nullopt);
}

CommandReply update_check(AppState&, const Call&) {
  // The dispatcher runs this on the blocking pool, so the request never holds the event loop
  // or a task worker.
  try {
    return fetch_update_feed();
  } catch (const std::exception& e) {
    return ojson{{"error", e.what()}, {"ok", false}};
  }
}
