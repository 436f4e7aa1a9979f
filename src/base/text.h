#pragma once
// Text helpers every subsystem shares: UTF-8 checks and the one lossy conversion, URL percent
// and form decoding, Unicode white-space trimming, and the text of an operating-system error.
//
// The lossy rule: each maximal subpart of an ill-formed sequence becomes one U+FFFD (the
// practice the Unicode standard recommends; browsers decode the same way), so a name cut in the
// middle of a character gains one replacement character, not one per byte.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD (the rule above).
std::string utf8_lossy(std::string_view bytes);

// "%XX" (either case) decoded to a byte, a "%" without two hex digits kept as it stands;
// nullopt when the bytes are not valid UTF-8. For URL paths, which are refused when invalid.
std::optional<std::string> percent_decode(std::string_view text);

// URL form decoding: "+" is a space, "%XX" a byte, anything else stays; the bytes are then
// read with `utf8_lossy`.
std::string decode_query_value(std::string_view text);

// Leading characters with the Unicode White_Space property, in bytes.
size_t leading_white_space(std::string_view text);
// The text without White_Space characters at either end (invalid bytes are never white space).
std::string trim_white_space(std::string_view text);

// ASCII letters in lower case, every other byte as it stands: for header names, URL schemes and
// host names, which compare without regard to ASCII case (never the locale's).
std::string ascii_lower(std::string_view text);

// The value of a hexadecimal digit, or -1.
int hex_value(char c);

// An operating-system error as its message followed by " (os error N)".
std::string os_error_text(int code);
// Throws CommandError with `os_error_text(code)`.
[[noreturn]] void throw_os_error(int code);
