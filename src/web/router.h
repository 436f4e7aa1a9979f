#pragma once
// The server's own small router and request readers: the fixed route table (exact paths,
// ":key", "*rest"), percent-decoding, the query reader and the JSON body reader.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

Reply empty_reply(int status);
Reply text_reply(int status, std::string text);  // "text/plain; charset=utf-8"

enum class RouteId {
  redirect_index,
  redirect_view,
  redirect_remote,
  redirect_crew,
  info,
  login,
  stream,
  snapshot,
  blob,
  action,
  timeline,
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

bool valid_utf8(std::string_view s);
// "%XX" decoded, anything malformed kept as it stands; nullopt when the bytes are not UTF-8.
std::optional<std::string> percent_decode(std::string_view s);
// URL form data: "+" is a space, %XX a byte; invalid UTF-8 replaced.
std::vector<std::pair<std::string, std::string>> parse_form(std::string_view raw);

// The "token" member of a query; `error` holds the 400 reply when it cannot be read.
struct TokenQuery {
  std::string token;
  std::optional<Reply> error;
};
TokenQuery read_token_query(std::string_view raw_query);
Reply query_error(const std::string& reason);

// The JSON body reader: 415 without a JSON content type, 400 for text that is not JSON;
// the caller answers 422 (`shape_error`) for JSON of the wrong shape.
struct JsonBody {
  json value;
  std::optional<Reply> refusal;
};
JsonBody read_json_body(std::string_view content_type, const std::string& body);
Reply shape_error(const std::string& reason);
Reply body_too_large();
