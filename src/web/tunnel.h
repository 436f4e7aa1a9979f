#pragma once
// The public tunnel: the tunnel tool runs as a child process pointed at the local server (a
// quick run with a random link, or a named run with a token), and one runner thread turns its
// error output into the `TunnelStatus` that web_status reports. The tool is downloaded into
// the data folder's "bin" the first time, checked against its published SHA-256.
#include <filesystem>
#include <optional>
#include <string>

#include "web/web.h"

// Environment settings: ZQ_TUNNEL_RELEASE_URL (the release record of the tool) and
// ZQ_TUNNEL_QUICK_DOMAIN (the host suffix of quick links).
std::string tunnel_release_url();
std::string tunnel_quick_domain();

// `data_dir` nullopt: the data folder could not be resolved.
ojson tunnel_start(Web& web, const std::optional<std::filesystem::path>& data_dir, const Call& c);
ojson tunnel_stop(Web& web, const Call& c);
ojson read_tunnel_status(Web& web);

// The quick link in one line of the tool's output, or empty.
std::string quick_link_in(const std::string& line, const std::string& domain);
