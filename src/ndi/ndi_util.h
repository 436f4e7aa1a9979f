#pragma once
// Small text helpers of the NDI code: outside bytes to valid UTF-8, thread names, URL decoding.
#include <cstdint>
#include <string>
#include <string_view>

// The bytes as UTF-8 with every invalid sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The name cut to the 15 bytes a Linux thread name holds, never inside a UTF-8 character.
std::string thread_name_cut(std::string_view name);

// Names the calling thread (cut as above).
void set_current_thread_name(std::string_view name);

// URL form decoding: "+" is a space, "%" and two hex digits a byte, anything else stays;
// the bytes are then read as UTF-8 with invalid sequences replaced.
std::string decode_query_value(std::string_view text);

// Throws CommandError "nul byte found in provided data at position: N" when the text holds a NUL.
void check_no_nul(const std::string& text);

// An operating-system error as its message followed by " (os error N)".
std::string os_error_text(int code);

// Leading Unicode White_Space characters of UTF-8 text, in bytes.
size_t leading_white_space(std::string_view text);
