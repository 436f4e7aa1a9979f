/*
 * Fills a buffer from getrandom and renders it as lower-case hex, two characters per byte, high
 * nibble first (0xA7 gives "a7").
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

std::string hex_text(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(d[p[i] >> 4]);
    out.push_back(d[p[i] & 15]);
  }
  return out;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  while (got < bytes) {
    // getrandom may return fewer bytes than asked, so the loop continues where it stopped; an
    // interrupted call is retried.
    const ssize_t n = getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "";
    }
    got += size_t(n);
  }
  return hex_text(buf.data(), bytes);
}
