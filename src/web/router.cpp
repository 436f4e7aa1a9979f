/*
 * Maps a request's method and raw path to a RouteId in a fixed order: the short redirects, the
 * exact API paths, "/api/blob/" keys, "/api/ndi/" names, then any other path as a static file. The
 * captured part is then percent-decoded. The file also reads URL forms and the token query, checks
 * the Host header against the server's names, and builds the plain replies the routes share.
 */
#include "web/router.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

// No headers and an empty body.
Reply empty_reply(int status) { return Reply{status, {}, {}}; }

Reply text_reply(int status, std::string text) {
  return Reply{status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text)};
}

namespace {

struct Route {
  const char* method;
  const char* path;
  RouteId id;
};

struct Redirect {
  const char* path;
  const char* page;
};

// The short addresses handed to phones and the page each one opens (GET only).
const Redirect kRedirects[] = {
    {"/", "/web/index.html"},
    {"/view", "/web/view.html"},
    {"/remote", "/web/remote.html"},
    {"/crew", "/web/crew.html"},
};

// Registered in this order on every run, after the redirects.
const Route kExact[] = {
    {"GET", "/api/info", RouteId::info},          {"POST", "/api/login", RouteId::login},
    {"GET", "/api/stream", RouteId::stream},      {"GET", "/api/snapshot", RouteId::snapshot},
    {"POST", "/api/action", RouteId::action},     {"POST", "/api/timeline", RouteId::timeline},
    {"POST", "/api/chat", RouteId::chat},
};

// A GET route also takes HEAD; any other mismatch is method_not_allowed.
bool method_fits(std::string_view route_method, std::string_view method) {
  if (route_method == method) return true;
  return route_method == std::string_view("GET") && method == "HEAD";
}

// The method is checked before the path is decoded, so a wrong method wins over a bad escape.
// Exact routes pass "", so their param stays empty.
RouteMatch pick(const char* route_method, RouteId id, std::string_view method, std::string_view raw) {
  RouteMatch m;
  m.id = id;
  if (!method_fits(route_method, method)) {
    m.kind = RouteMatch::method_not_allowed;
    return m;
  }
  auto dec = percent_decode(raw);
  if (!dec) {
    m.kind = RouteMatch::bad_path;
    return m;
  }
  m.param = std::move(*dec);
  m.kind = RouteMatch::found;
  return m;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // The `<=` lets the part after the final '&' be read. "a=1&&b" gives a=1 and b with an empty
  // value, empty parts are skipped, and empty input gives an empty list.
  while (pos <= raw.size()) {
    size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view part = raw.substr(pos, amp - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view k = part.substr(0, eq);
      // A part without '=' is a key with an empty value.
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      out.emplace_back(decode_query_value(k), decode_query_value(v));
    }
    pos = amp + 1;
  }
  return out;
}

RouteMatch match_route(std::string_view method, std::string_view path) {
  // The short addresses answer GET or HEAD only: a POST to "/" is method_not_allowed, not a static
  // file.
  for (const auto& r : kRedirects)
    if (path == r.path) return pick("GET", RouteId::redirect, method, r.page);
  for (const auto& r : kExact)
    if (path == r.path) return pick(r.method, r.id, method, "");
  constexpr std::string_view blob = "/api/blob/";
  // The key must be non-empty and hold no further '/'. "/api/blob/a/b" falls through to the static
  // route with "api/blob/a/b".
  if (path.substr(0, blob.size()) == blob) {
    std::string_view key = path.substr(blob.size());
    if (!key.empty() && key.find('/') == std::string_view::npos) return pick("GET", RouteId::blob, method, key);
  }
  constexpr std::string_view ndi = "/api/ndi/";
  if (path.substr(0, ndi.size()) == ndi && path.size() > ndi.size())
    return pick("GET", RouteId::ndi, method, path.substr(ndi.size()));
  // Any other path starting with '/' becomes a static file path without that slash. An empty path,
  // or one without a leading '/', stays not_found.
  if (path.size() > 1 && path[0] == '/') return pick("GET", RouteId::static_file, method, path.substr(1));
  return RouteMatch{};
}

Reply query_error(const std::string& reason) {
  return text_reply(400, "Failed to deserialize query string: " + reason);
}

TokenQuery read_token_query(std::string_view raw_query) {
  TokenQuery q;
  bool seen = false;
  for (auto& [k, v] : parse_form(raw_query)) {
    if (k != "token") continue;
    // A second "token" refuses the whole query with 400; other members are ignored.
    if (seen) {
      q.error = query_error("duplicate field `token`");
      return q;
    }
    seen = true;
    q.token = v;
  }
  return q;
}

Reply body_too_large() { return text_reply(413, "Failed to buffer the request body: length limit exceeded"); }

bool host_is_own(std::string_view host, const std::vector<std::string>& names) {
  if (host.empty()) return true;
  std::string name;
  // A bracketed IPv6 literal may be followed only by nothing or by ':' and digits, and its inside
  // must parse as IPv6. So "[::1]:8080" passes and "[::1]x" does not.
  if (host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty() && (rest.front() != ':' || !std::all_of(rest.begin() + 1, rest.end(), ::isdigit))) return false;
    const std::string inner(host.substr(1, close - 1));
    in6_addr a6{};
    return inet_pton(AF_INET6, inner.c_str(), &a6) == 1;
  }
  name = std::string(host);
  // The last ':' splits off a port that must be all digits, though an empty port ("host:") passes.
  // "Phone.Local.:80" is looked up as "phone.local".
  if (size_t colon = name.rfind(':'); colon != std::string::npos) {
    if (!std::all_of(name.begin() + long(colon) + 1, name.end(), ::isdigit)) return false;
    name.resize(colon);
  }
  in_addr a4{};
  // Any dotted IPv4 literal passes without being looked up in `names`.
  if (inet_pton(AF_INET, name.c_str(), &a4) == 1) return true;
  for (char& c : name) c = char(std::tolower(uint8_t(c)));
  if (!name.empty() && name.back() == '.') name.pop_back();
  return !name.empty() && std::find(names.begin(), names.end(), name) != names.end();
}

Reply foreign_host() { return text_reply(421, "This server does not answer to that name."); }
