#include "web/router.h"

#include <algorithm>
#include <cctype>

#include "web/web.h"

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

// Registered in this order on every run.
const Route kExact[] = {
    {"GET", "/", RouteId::redirect_index},        {"GET", "/view", RouteId::redirect_view},
    {"GET", "/remote", RouteId::redirect_remote}, {"GET", "/crew", RouteId::redirect_crew},
    {"GET", "/api/info", RouteId::info},          {"POST", "/api/login", RouteId::login},
    {"GET", "/api/stream", RouteId::stream},      {"GET", "/api/snapshot", RouteId::snapshot},
    {"POST", "/api/action", RouteId::action},     {"POST", "/api/timeline", RouteId::timeline},
};

bool method_fits(std::string_view route_method, std::string_view method) {
  if (route_method == method) return true;
  return route_method == std::string_view("GET") && method == "HEAD";
}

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

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_bytes(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size()) {
      int hi = hexval(s[i + 1]), lo = hexval(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(char(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && c == '+' ? ' ' : c);
  }
  return out;
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not a valid one.
size_t utf8_len(std::string_view s, size_t i) {
  unsigned char c = uint8_t(s[i]);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if ((c & 0xe0) == 0xc0) n = 2, cp = c & 0x1f;
  else if ((c & 0xf0) == 0xe0) n = 3, cp = c & 0x0f;
  else if ((c & 0xf8) == 0xf0) n = 4, cp = c & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = uint8_t(s[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3f);
  }
  if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) ||
      (cp >= 0xd800 && cp <= 0xdfff))
    return 0;
  return n;
}

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::string> percent_decode(std::string_view s) {
  std::string out = decode_bytes(s, false);
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

std::vector<std::pair<std::string, std::string>> parse_form(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  while (pos <= raw.size()) {
    size_t amp = raw.find('&', pos);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view part = raw.substr(pos, amp - pos);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view k = part.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      out.emplace_back(lossy_utf8(decode_bytes(k, true)), lossy_utf8(decode_bytes(v, true)));
    }
    pos = amp + 1;
  }
  return out;
}

RouteMatch match_route(std::string_view method, std::string_view path) {
  for (const auto& r : kExact)
    if (path == r.path) return pick(r.method, r.id, method, "");
  constexpr std::string_view blob = "/api/blob/";
  if (path.substr(0, blob.size()) == blob) {
    std::string_view key = path.substr(blob.size());
    if (!key.empty() && key.find('/') == std::string_view::npos) return pick("GET", RouteId::blob, method, key);
  }
  constexpr std::string_view ndi = "/api/ndi/";
  if (path.substr(0, ndi.size()) == ndi && path.size() > ndi.size())
    return pick("GET", RouteId::ndi, method, path.substr(ndi.size()));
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
    if (seen) {
      q.error = query_error("duplicate field `token`");
      return q;
    }
    seen = true;
    q.token = v;
  }
  return q;
}

namespace {

bool is_json_type(std::string_view ct) {
  auto semi = ct.find(';');
  std::string t(ct.substr(0, semi));
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.pop_back();
  size_t b = 0;
  while (b < t.size() && (t[b] == ' ' || t[b] == '\t')) ++b;
  t = t.substr(b);
  for (auto& c : t) c = char(std::tolower(uint8_t(c)));
  auto slash = t.find('/');
  if (slash == std::string::npos || t.substr(0, slash) != "application") return false;
  std::string sub = t.substr(slash + 1);
  return sub == "json" || (sub.size() > 5 && sub.compare(sub.size() - 5, 5, "+json") == 0);
}

std::string reader_text(const std::exception& e) {
  std::string w = e.what();
  // nlohmann prefixes its messages with "[json.exception.x.nnn] "
  if (!w.empty() && w[0] == '[') {
    auto close = w.find("] ");
    if (close != std::string::npos) w = w.substr(close + 2);
  }
  return w;
}

}  // namespace

JsonBody read_json_body(std::string_view content_type, const std::string& body) {
  JsonBody out;
  if (!is_json_type(content_type)) {
    out.refusal = text_reply(415, "Expected request with `Content-Type: application/json`");
    return out;
  }
  try {
    out.value = parse_json_strict(body);
  } catch (const DuplicateKey& e) {
    out.refusal = shape_error(e.what());
  } catch (const std::exception& e) {
    out.refusal = text_reply(400, "Failed to parse the request body as JSON: " + reader_text(e));
  }
  return out;
}

Reply shape_error(const std::string& reason) {
  return text_reply(422, "Failed to deserialize the JSON body into the target type: " + reason);
}

Reply body_too_large() { return text_reply(413, "Failed to buffer the request body: length limit exceeded"); }
