#pragma once
// A plain HTTP answer handed between subsystems (the server's routes that other back ends serve).
#include <string>
#include <utility>
#include <vector>

struct HttpReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
