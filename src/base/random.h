#pragma once
// The one source of secret random text (session tokens, page keys): the kernel's random pool.
#include <cstddef>
#include <string>

// Lower-case hex of `bytes` random bytes (twice as many characters); empty when the system
// random source fails, so a caller can refuse rather than hand out a guessable value.
std::string random_hex(size_t bytes);

// Lower-case hex of the bytes.
std::string hex_text(const unsigned char* p, size_t n);
