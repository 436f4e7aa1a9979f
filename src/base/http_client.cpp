/*
 * Wraps libcurl's easy and URL interfaces. http_fetch builds one easy handle per request, applies
 * the request's options, collects the body through on_body under an optional size cap, and reports
 * status, completion and error text; the unique_ptr deleters release handles and lists on every
 * path. parse_url reads scheme and host through the URL API, both lower-cased.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "base/text.h"

namespace {

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlText {
  char* p = nullptr;
  ~CurlText() { curl_free(p); }
};

void global_init() {
  static std::once_flag once;
  // curl_global_init is not thread-safe, so it runs exactly once, before the first handle is made.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  HttpResult* out;
  size_t limit;
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  // A limit of 0 means no cap. Returning a count other than len makes curl abort the transfer, so
  // complete ends false while too_large records why.
  if (s->limit && s->out->body.size() + len > s->limit) {
    s->out->too_large = true;
    return 0;  // ends the transfer
  }
  s->out->body.append(data, len);
  return len;
}

}  // namespace

HttpResult http_fetch(const HttpRequest& req) {
  global_init();
  HttpResult res;
  std::unique_ptr<CURL, EasyDeleter> h(curl_easy_init());
  if (!h) {
    res.error = "the HTTPS client could not start";
    return res;
  }
  curl_slist* raw = nullptr;
  for (const auto& line : req.headers)
    if (curl_slist* n = curl_slist_append(raw, line.c_str())) raw = n;
  std::unique_ptr<curl_slist, ListDeleter> list(raw);

  char err[CURL_ERROR_SIZE] = {0};
  Sink sink{&res, req.max_body};
  CURL* c = h.get();
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  if (req.protocols) curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, req.protocols->c_str());
  if (req.method == "GET")
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  else
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());
  // An empty string offers every encoding curl supports and decodes the reply, so the cap counts
  // decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, req.timeout_s);
  if (req.max_redirects > 0) {
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, req.max_redirects);
  }
  // Keeps curl from using signals for timeouts, which matters when requests run on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, err);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
    // The size is set before the copy so that bytes after an embedded NUL are sent too.
    curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, req.body->c_str());
  } else if (req.method == "POST" || req.method == "PUT") {
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(c);
  // The status is read even after a failure, so a transfer stopped by the cap still reports its
  // final status, e.g. 200 with too_large set.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  res.complete = rc == CURLE_OK;
  // The error buffer's detail is preferred; otherwise curl's generic text for the code.
  if (!res.complete) res.error = err[0] ? std::string(err) : std::string(curl_easy_strerror(rc));
  return res;
}

std::optional<UrlParts> parse_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  CurlText scheme, host;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme.p, 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_HOST, &host.p, 0) != CURLUE_OK)
    return std::nullopt;
  return UrlParts{ascii_lower(scheme.p), ascii_lower(host.p)};
}
