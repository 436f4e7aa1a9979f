/*
 * Validates and repairs UTF-8 with one decoder, sequence_at, which the validity check, the lossy
 * conversion and the white-space trimming share. Percent decoding produces raw bytes first and
 * only then checks or repairs them as UTF-8.
 */
#include "base/text.h"

#include <cstdint>
#include <cstring>

#include "base/command.h"

namespace {

// Length of the valid UTF-8 sequence at s[i]; 0 when none starts there, and then `bad` is how
// many bytes the maximal invalid subpart takes (at least 1).
size_t sequence_at(std::string_view s, size_t i, size_t& bad, uint32_t* cp = nullptr) {
  const unsigned char b = static_cast<unsigned char>(s[i]);
  bad = 1;
  if (b < 0x80) {
    if (cp) *cp = b;
    return 1;
  }
  size_t len = 0;
  // lo and hi bound the second byte only, excluding overlong forms as well; later bytes take any
  // continuation byte 0x80 to 0xBF.
  unsigned char lo = 0x80, hi = 0xBF;
  uint32_t v = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, v = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, v = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, v = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    // 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence; bad stays 1.
    return 0;
  }
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const unsigned char c = static_cast<unsigned char>(s[i + k]);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
    // Example: E2 82 AC builds 0x2, then 0x82, then 0x20AC.
    v = (v << 6) | (c & 0x3F);
  }
  if (k == len) {
    if (cp) *cp = v;
    return len;
  }
  // Truncated or broken: the lead and the continuation bytes accepted so far form one invalid
  // subpart, so "\xE2\x82A" loses two bytes to one U+FFFD and keeps the A.
  bad = k;
  return 0;
}

std::string decode_bytes(std::string_view s, bool plus_is_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Both digits must exist and be hex, otherwise the % is copied as it stands: "%4" at the end
    // and "%zz" stay literal.
    if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(char(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      // '+' becomes a space only in form decoding; percent_decode keeps it.
      out.push_back(plus_is_space && c == '+' ? ' ' : c);
    }
  }
  return out;
}

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Length of the white-space character at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i) {
  size_t bad = 0;
  uint32_t cp = 0;
  const size_t n = sequence_at(s, i, bad, &cp);
  return n && is_white_space(cp) ? n : 0;
}

}  // namespace

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    const size_t n = sequence_at(s, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t bad = 0;
    const size_t n = sequence_at(s, i, bad);
    if (n) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      // The UTF-8 bytes of U+FFFD.
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out = decode_bytes(text, false);
  // Example: "a%2Fb" gives "a/b", while "%FF" decodes to a lone invalid byte and is refused.
  if (!valid_utf8(out)) return std::nullopt;
  return out;
}

std::string decode_query_value(std::string_view text) { return utf8_lossy(decode_bytes(text, true)); }

size_t leading_white_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = white_space_at(text, i);
    if (!n) break;
    i += n;
  }
  return i;
}

std::string trim_white_space(std::string_view text) {
  const size_t b = leading_white_space(text);
  size_t e = text.size();
  while (e > b) {
    size_t k = e - 1;  // the start of the last character
    while (k > b && e - k < 4 && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80) --k;
    const size_t n = white_space_at(text, k);
    // Stops at a character that is not white space or does not end exactly at e, which is how
    // invalid trailing bytes stay.
    if (!n || k + n != e) break;
    e = k;
  }
  return std::string(text.substr(b, e - b));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string os_error_text(int code) {
  char buf[256];
  // The GNU strerror_r answers a pointer that may or may not be buf, so msg is used rather than
  // buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

void throw_os_error(int code) { throw CommandError(os_error_text(code)); }
