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
// Whether `dir` (created when missing) has room to keep changes: "" when it has, else the
// reason (" (os error N)" form). Less than 1 MiB free counts as full; a quarter of it is set
// aside for a moment in a file no one sees.
std::string room_to_keep(const std::filesystem::path& dir);

void write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          std::optional<mode_t> mode = std::nullopt);
