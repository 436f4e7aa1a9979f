#pragma once
// The one way a file is written in place: the bytes go to a temporary file in the target's
// folder, are flushed to disk, the file is closed (a failed close is a failed write: some file
// systems report a full disk only there), and it is renamed over the target. A reader sees the
// old file or the new one, never half of either; on any failure the temporary is removed and
// the target is untouched.
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

// Throws CommandError with the operating-system text (" (os error N)") on failure.
// `mode`: nullopt keeps an existing target's permissions (a new one gets 0666 less the umask);
// a value sets exactly those bits, before any byte is written.
void write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          std::optional<mode_t> mode = std::nullopt);
