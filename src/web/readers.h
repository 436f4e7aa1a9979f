#pragma once
// The sharing server's JSON readers: the strict parser, the request body reader of the POST
// routes and the pass list of web_set_passes.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "web/router.h"
#include "web/stores.h"

// JSON reader that refuses a member given twice in any object (throws DuplicateKey).
struct DuplicateKey : std::runtime_error {
  using std::runtime_error::runtime_error;
};
json parse_json_strict(const std::string& text);

// JSON the control window published (its lists carry titles and names from files and phones),
// read so that one unreadable character costs that character and not the whole list: invalid
// UTF-8 and escaped lone surrogates (which a browser writes and this reader refuses) are read as
// U+FFFD. A discarded value only when the text is not JSON at all or nests too deep.
json parse_json_published(std::string_view text);

// The JSON body reader: 415 without a JSON content type, 400 for text that is not JSON;
// the caller answers 422 (`shape_error`) for JSON of the wrong shape.
struct JsonBody {
  json value;
  std::optional<Reply> refusal;
};
JsonBody read_json_body(std::string_view content_type, const std::string& body);
Reply shape_error(const std::string& reason);

// The pass list reader of web_set_passes; throws std::runtime_error with the reader's text.
struct PassesIn {
  bool only = false;
  std::vector<Pass> passes;
};
PassesIn parse_passes(const std::string& text);
