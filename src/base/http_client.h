#pragma once
// The one HTTP(S) client (libcurl) for the app's own outgoing requests: the update check and
// the online service. Each caller keeps its own protocol limits (timeout, redirects, body
// size, schemes) in the request. Blocking: call it only from the blocking pool.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes one libcurl would add
  std::optional<std::string> body;   // nullopt: none (a POST or PUT then sends an empty one)
  long timeout_s = 30;
  long max_redirects = 0;            // 0: a redirect is answered as it stands
  size_t max_body = 0;               // 0: no limit; past it the transfer ends with too_large
  std::optional<std::string> protocols;  // e.g. "http,https"; nullopt: libcurl's own default
};

struct HttpResult {
  bool complete = false;  // the transfer ended without an error
  long status = 0;        // the last status line's code, 0 when none came
  std::string body;       // as far as it came
  bool too_large = false;
  std::string error;      // libcurl's text when the transfer did not complete
};

HttpResult http_fetch(const HttpRequest& req);

// The lower-case scheme and host of an absolute URL (IPv6 hosts keep their brackets);
// nullopt when libcurl cannot parse it.
struct UrlParts {
  std::string scheme;
  std::string host;
};
std::optional<UrlParts> parse_url(const std::string& url);
