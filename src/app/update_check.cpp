#include "app/update_check.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

const char* const kBuiltInUpdateUrl = "https://tarnquist.com/apps/countdown/latest.json";

namespace {

constexpr size_t kMaxBody = 10 * 1024 * 1024;

struct Body {
  std::string bytes;
  bool too_large = false;
};

size_t collect(char* data, size_t size, size_t n, void* user) {
  auto* b = static_cast<Body*>(user);
  size_t len = size * n;
  if (b->bytes.size() + len > kMaxBody) {
    b->too_large = true;
    return 0;  // ends the transfer
  }
  b->bytes.append(data, len);
  return len;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

bool valid_utf8(const std::string& s) {
  try {
    (void)json(s).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

ojson unreadable() { return ojson{{"error", "The update information couldn't be read."}, {"ok", false}}; }

}  // namespace

std::optional<std::string> update_feed_url(const std::optional<std::string>& env_value) {
  if (!env_value || env_value->empty() || !valid_utf8(*env_value)) return std::string(kBuiltInUpdateUrl);
  const std::string& v = *env_value;
  for (const char* prefix : {"https://", "http://localhost", "http://127.0.0.1"})
    if (v.rfind(prefix, 0) == 0) return v;
  return std::nullopt;
}

ojson fetch_update_feed_from(const std::optional<std::string>& env_value) {
  std::optional<std::string> url = update_feed_url(env_value);
  if (!url) return ojson{{"error", "The update address must be https."}, {"ok", false}};

  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return ojson{{"error", "could not start the HTTPS client"}, {"offline", true}, {"ok", false}};
  std::unique_ptr<curl_slist, SlistDeleter> headers(curl_slist_append(nullptr, "Accept: application/json"));
  Body body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url->c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  // A body past the limit ends the transfer after a final status: unreadable, not offline.
  if (rc != CURLE_OK && !body.too_large) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return ojson{{"error", text}, {"offline", true}, {"ok", false}};
  }
  if (status >= 400)
    return ojson{{"error", "No update information (" + std::to_string(status) + ")."},
                 {"missing", status == 404},
                 {"ok", false},
                 {"url", *url}};
  if (body.too_large) return unreadable();
  try {
    // Invalid UTF-8 becomes replacement characters before the JSON reader sees it.
    std::string text = json::parse(json(body.bytes).dump(-1, ' ', false, json::error_handler_t::replace))
                           .get<std::string>();
    ojson feed = ojson::parse(text);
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
