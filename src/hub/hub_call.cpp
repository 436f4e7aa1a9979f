/*
 * Sends requests to the online service for the front end. The method is upper-cased, the path
 * loses its leading slashes, and both are checked against a fixed allow-list and a plain-character
 * form before anything is sent with a bearer token. The token comes from the Hub cache while
 * valid, else from a login that posts the client id and secret and stores the new token with its
 * lifetime. Replies become one JSON object with "success" and "status", and a 401 drops the cached
 * token.
 */
#include "hub/hub_call.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "base/http_client.h"

namespace {

const char* const kNotSetUp = "Halvicor Hub isn't set up on this computer (no Hub login found).";
const char* const kUnreachable = "Could not reach Halvicor Hub: ";
// The client secret never travels in clear over a network.
const char* const kInsecureLogin = "the app login is sent only to an https address";

json failure(const std::string& text) { return {{"success", false}, {"error", text}}; }

// ---- the allow-list -------------------------------------------------------------------------

size_t slashes(const std::string& p) { return size_t(std::count(p.begin(), p.end(), '/')); }

// Allow-list by method, on the path without leading slashes. A POST to "countdown/shares/ab/state"
// passes. DELETE needs exactly two slashes, so "countdown/messages/7" passes and
// "countdown/messages/7/x" does not. Any other method is refused.
bool listed(const std::string& m, const std::string& p) {
  if (m == "GET")
    return p == "countdown/messaging-config" || p == "countdown/notification-settings" ||
           p.starts_with("countdown/messages/");
  if (m == "POST")
    return p == "countdown/messages" || p == "countdown/shares" || p == "countdown/live-link" ||
           (p.starts_with("countdown/shares/") &&
            (p.ends_with("/state") || p.ends_with("/send") || p.ends_with("/preview")));
  if (m == "PUT")
    return p == "countdown/live-link" || (p.starts_with("countdown/shares/") && p.ends_with("/state"));
  if (m == "DELETE")
    return (p.starts_with("countdown/messages/") || p.starts_with("countdown/shares/")) && slashes(p) == 2;
  return false;
}

// '.' is left out, so no route segment can be "." or "..".
bool segment_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '~' || c == '-';
}

// Only plain segments before the query, so no encoded or dotted form can name another
// resource behind the service's own path handling; no fragment anywhere.
bool plain_form(const std::string& p) {
  auto q = p.find('?');
  std::string_view route(p.data(), q == std::string::npos ? p.size() : q);
  size_t start = 0;
  for (;;) {
    size_t end = route.find('/', start);
    std::string_view seg = route.substr(start, end == std::string_view::npos ? end : end - start);
    bool last = end == std::string_view::npos;
    if (seg.empty() && !last) return false;  // "a//b"; a trailing "/" stays allowed
    for (unsigned char c : seg)
      if (!segment_char(c)) return false;
    if (last) break;
    start = end + 1;
  }
  if (q == std::string::npos) return true;
  // The query may hold any printable ASCII except "#", so spaces, control bytes and a fragment are
  // refused.
  for (size_t i = q + 1; i < p.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x21 || c > 0x7e || c == '#') return false;
  }
  return true;
}

bool allowed(const std::string& method, const std::string& clean) {
  // ".." is checked over the whole text, query included, which plain_form alone lets through.
  return listed(method, clean) && clean.find("..") == std::string::npos && plain_form(clean);
}

// ---- the HTTP client ------------------------------------------------------------------------

struct Exchange {
  bool replied = false;
  long status = 0;
  std::string body;
  std::string failure;
};

Exchange send(const std::string& method, const std::string& url, std::vector<std::string> headers,
              const std::optional<std::string>& body, long timeout_s) {
  headers.push_back("Expect:");  // send bodies at once, without waiting for "100 Continue"
  if (!body && (method == "POST" || method == "PUT"))
    headers.push_back("Content-Type:");  // no form type for a body-less POST or PUT
  HttpRequest req;
  req.method = method;
  req.url = url;
  req.headers = std::move(headers);
  req.body = body;
  req.timeout_s = timeout_s;
  req.protocols = "http,https";
  HttpResult got = http_fetch(req);
  Exchange ex;
  // A status with an incomplete body still counts as a reply, so the caller sees the status. Only
  // a transfer with no status at all is a failure carrying the client's error text.
  if (got.complete || got.status > 0) {
    ex.replied = true;
    ex.status = got.status;
    if (got.complete) ex.body = std::move(got.body);  // a body cut short counts as unreadable
    return ex;
  }
  ex.failure = got.error;
  return ex;
}

json parsed(const std::string& text) {
  json v = parse_json_bounded(text, false);
  return v;  // discarded when the text is not JSON
}

std::chrono::steady_clock::time_point after(std::chrono::steady_clock::time_point t, double seconds) {
  // an absurd "expires_in" must not overflow the clock
  seconds = std::min(seconds, 100.0 * 365 * 24 * 3600);
  return t + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                 std::chrono::duration<double>(seconds));
}

// Logs in; answers the token or the HubReply of the failure.
std::variant<std::string, json> login(Hub& hub) {
  HubSettings s = hub.settings_copy();
  // Any of the three missing means not set up, and nothing is sent.
  if (s.api_url.empty() || s.client_id.empty() || s.client_secret.empty()) return failure(kNotSetUp);
  if (!hub_login_target_ok(s.api_url)) return failure(std::string(kUnreachable) + kInsecureLogin);
  json body = {{"client_id", s.client_id}, {"client_secret", s.client_secret}};
  Exchange ex = send("POST", s.api_url + "/auth/token",
                     {"Accept: application/json", "Content-Type: application/json"}, dump_safe(body), 30);
  if (!ex.replied) return failure(kUnreachable + ex.failure);
  json r = parsed(ex.body);
  // The lifetime counts from when the reply was read, not from when the request left.
  auto read_at = std::chrono::steady_clock::now();
  if (ex.status < 400 && r.is_object()) {
    auto tok = r.find("access_token");
    if (tok != r.end() && tok->is_string()) {
      auto exp = r.find("expires_in");
      double life = hub_token_lifetime(exp == r.end() ? json() : *exp);
      std::string token = tok->get<std::string>();
      hub.store_token({token, after(read_at, life)});
      return token;
    }
  }
  // On refusal the reply's "error" is preferred, then "message". A non-string "error" does not
  // fall back to "message"; it leaves this generic text with the status.
  std::string text = "Halvicor Hub refused the app login (" + std::to_string(ex.status) + ").";
  if (r.is_object()) {
    auto chosen = r.find("error");
    if (chosen == r.end()) chosen = r.find("message");
    if (chosen != r.end() && chosen->is_string()) text = chosen->get<std::string>();
  }
  return failure(text);
}

}  // namespace

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      // High nibble, then low nibble: a space (0x20) becomes "%20" and byte 0xE9 becomes "%E9".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string encode_query_pair(const std::string& key, const json& value) {
  // Key "n" with value 5 gives "n=5"; with "a b" it gives "n=a%20b"; with true it gives "n=true".
  std::string v = value.is_string() ? value.get<std::string>() : dump_safe(value);
  return percent_encode(key) + "=" + percent_encode(v);
}

double hub_token_lifetime(const json& expires_in) {
  if (expires_in.is_number()) {
    double secs = expires_in.get<double>();
    // The token is dropped a minute early but kept at least 30 s: 3600 gives 3540 and 70 gives 30.
    // A missing, non-numeric or non-positive value gives 3540.
    if (secs > 0) return std::max(secs - 60.0, 30.0);
  }
  return 3540.0;
}

bool hub_login_target_ok(const std::string& api_url) {
  std::optional<UrlParts> u = parse_url(api_url);
  if (!u) return false;
  const std::string &sch = u->scheme, &name = u->host;
  if (sch == "https") return true;
  if (sch != "http") return false;
  if (name == "localhost") return true;
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    in6_addr a6{};
    return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &a6) == 1 &&
           std::memcmp(&a6, &in6addr_loopback, sizeof a6) == 0;
  }
  in_addr a4{};
  return inet_pton(AF_INET, name.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

json hub_call(Hub& hub, const std::string& method, const std::string& path, const json& query,
              const json& body) {
  try {
    // Step 1: names.
    std::string m = method;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // Leading slashes are dropped. A path of only slashes yields "" because npos is capped at the
    // size, and no allow-list entry matches "".
    std::string clean = path.substr(std::min(path.find_first_not_of('/'), path.size()));

    // Step 2: the allow-list; nothing is sent for a refused request.
    if (!allowed(m, clean)) return failure("Not allowed: " + m + " " + path);

    // Steps 3 and 4: a valid cached token, else a login.
    std::string token;
    if (auto cached = hub.valid_token()) {
      token = std::move(*cached);
    } else {
      auto got = login(hub);
      if (auto* f = std::get_if<json>(&got)) return std::move(*f);
      token = std::get<std::string>(std::move(got));
    }

    // Step 5: the request.
    std::string url = hub.settings_copy().api_url + "/" + clean;
    if (query.is_object()) {
      std::string pairs;
      for (const auto& [k, v] : query.items()) {  // objects iterate in ascending key order
        // Null values are skipped, so {"a": null, "b": 1} adds only "?b=1". A path that already
        // carries a query gets "&" instead of "?".
        if (v.is_null()) continue;
        if (!pairs.empty()) pairs += '&';
        pairs += encode_query_pair(k, v);
      }
      if (!pairs.empty()) url += (url.find('?') == std::string::npos ? "?" : "&") + pairs;
    }
    std::vector<std::string> headers = {"Accept: application/json", "Authorization: Bearer " + token};
    std::optional<std::string> sent;
    // A null body sends none; any other JSON, even false or {}, is sent compactly with a JSON
    // content type.
    if (!body.is_null()) {
      headers.push_back("Content-Type: application/json");
      sent = dump_safe(body);
    }
    Exchange ex = send(m, url, headers, sent, 60);

    // Step 6: the reply.
    if (!ex.replied) return failure(kUnreachable + ex.failure);
    // An unauthorized reply forgets the token so the next call logs in afresh; this call still
    // reports the 401.
    if (ex.status == 401) hub.clear_token();
    json v = parsed(ex.body);
    json out;
    std::string status = std::to_string(ex.status);
    // A body that is not JSON, including an empty or cut-short one, gets an error text chosen by
    // the status.
    if (v.is_discarded())
      out = {{"error", ex.status >= 500 ? "Halvicor Hub server error (" + status + "). Try again shortly."
                                        : "Unexpected reply from Halvicor Hub (" + status + ")."}};
    else if (v.is_object())
      out = std::move(v);
    else
      out = {{"data", std::move(v)}};
    auto own = out.find("success");
    // The service may refuse with its own "success": false under a 2xx status, and that stays
    // false. For example, 200 with {"success": false} answers success false, status 200.
    bool refused_by_reply = own != out.end() && own->is_boolean() && !own->get<bool>();
    out["success"] = ex.status < 400 && !refused_by_reply;
    out["status"] = ex.status;
    return out;
  } catch (const std::exception& e) {
    // Exceptions from JSON handling or the HTTP client become a failure reply carrying their text.
    return failure(e.what());
  }
}
