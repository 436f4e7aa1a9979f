#pragma once
// The server's own small router and request readers: the fixed route table (exact paths,
// ":key", "*rest"), percent-decoding and the query reader. The JSON readers are in readers.h.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_reply.h"
#include "base/json.h"
#include "base/text.h"

using Reply = HttpReply;

Reply empty_reply(int status);
Reply text_reply(int status, std::string text);  // "text/plain; charset=utf-8"

enum class RouteId {
  redirect,  // `param` is the page the short address opens
  info,
  login,
  stream,
  snapshot,
  blob,
  action,
  timeline,
  chat,
  ndi,
  static_file,
};

struct RouteMatch {
  enum Kind { found, method_not_allowed, not_found, bad_path } kind = not_found;
  RouteId id = RouteId::static_file;
  std::string param;  // the decoded ":key" or "*rest" capture
};

// `method` as sent ("GET", "HEAD", ...), `path` the raw path without the query.
RouteMatch match_route(std::string_view method, std::string_view path);

// URL form data, each key and value read with `decode_query_value`.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view raw);

// The "token" member of a query; `error` holds the 400 reply when it cannot be read.
struct TokenQuery {
  std::string token;
  std::optional<Reply> error;
};
TokenQuery read_token_query(std::string_view raw_query);
Reply query_error(const std::string& reason);

Reply body_too_large();

// Whether a request's Host header names this server: any IP literal (with or without a port),
// or one of `names` (lower case, without a trailing dot), any case. An empty header (a client
// of HTTP/1.0) passes: a browser always sends one.
bool host_is_own(std::string_view host_header, const std::vector<std::string>& names);
Reply foreign_host();  // 421 with a short plain text
