#pragma once
// The one road to the online service: allow-listed requests with the app's bearer token.
// Network traffic blocks, so hub_call runs only on the blocking pool.
#include <string>
#include <string_view>

#include "base/json.h"
#include "hub/hub.h"

// Answers the HubReply: {"success": false, "error"} when refused or failed before the service
// answered, else the service's reply shaped as an object with "success" and "status" set.
// `query` adds a query only when it is an object; a null `body` sends no body. Never throws.
json hub_call(Hub& hub, const std::string& method, const std::string& path, const json& query,
              const json& body);

// Letters, digits and "-", "_", ".", "~" stay; every other byte becomes "%XX" (upper case).
std::string percent_encode(std::string_view text);
// "key=value", both percent-encoded; a string value as its text, anything else as compact JSON.
std::string encode_query_pair(const std::string& key, const json& value);

// Seconds a fresh token is used for, from the login reply's "expires_in".
double hub_token_lifetime(const json& expires_in);

// Whether the app login (which carries the client secret) may go to this API URL: only https,
// or plain http to this machine's loopback address.
bool hub_login_target_ok(const std::string& api_url);
