#pragma once
// The update check: fetches the maker's feed and hands it over unchanged; the front end decides
// what it means.
#include <optional>
#include <string>

#include "app/dispatcher.h"

extern const char* const kBuiltInUpdateUrl;

// The address to ask for a value of ZQ_UPDATE_URL (nullopt: unset): empty or unset gives the
// built-in address; an override must be an https address, or plain http whose host is exactly
// "localhost" or "127.0.0.1" (any port). nullopt when the override is refused.
std::optional<std::string> update_feed_url(const std::optional<std::string>& env_value);

// One blocking check against ZQ_UPDATE_URL as it is now; answers the reply record.
ojson fetch_update_feed();
ojson fetch_update_feed_from(const std::optional<std::string>& env_value);

// Runs the check on the blocking pool.
CommandReply update_check(AppState& app, const Call& call);
