#pragma once
// Small helpers of the NDI code: thread names, the NUL check; the text helpers come from base.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

// The name cut to the 15 bytes a Linux thread name holds, never inside a UTF-8 character.
std::string thread_name_cut(std::string_view name);

// Names the calling thread (cut as above).
void set_current_thread_name(std::string_view name);

// Throws CommandError "nul byte found in provided data at position: N" when the text holds a NUL.
void check_no_nul(const std::string& text);
