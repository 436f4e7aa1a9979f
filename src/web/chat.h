#pragma once
// The phone chat route: a phone posts a name and a text, the route checks the chat right,
// cleans both and relays the message to the control window, which keeps the conversation.
#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "web/server.h"

// The text without control characters (U+0000–U+0009, U+000B–U+001F, U+007F–U+009F; the line
// feed stays), ending once `max` code points are kept. Dropped characters do not count.
std::string clean_text(std::string_view text, size_t max);

// The name a sender without a pass is shown under: bidi controls dropped, then the invisible and
// blank characters and the desk's mark (🎛) at its start; a name that then reads as a pass
// holder's or "Control desk" (`name_keys`: case, invisible characters, spacing, compatibility
// forms and look-alike letters aside) is kept to its first 32 code points with " (guest)" after
// it. Empty names stay empty.
std::string guest_chat_name(const std::string& cleaned, const std::vector<std::string>& pass_names);
// `guest_chat_name` against the name of every pass the server lists (a revoked pass's too): the
// name the chat and the cue routes give a sender without a pass.
std::string guest_sender_name(ServerState& st, const std::string& cleaned);

boost::asio::awaitable<Reply> chat_route(const Request& req, std::shared_ptr<ServerState> st);
