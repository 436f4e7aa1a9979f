#pragma once
// The media store: videos and audio clips kept as plain files in the folder "media" of the
// application data folder, copied in front to back one chunk at a time (`media_put`) and removed
// with `media_delete`. The store keeps no state between calls: a file's length is its progress.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/command.h"

// Stem of 1 to 64 ASCII letters, digits, "_" or "-", a ".", and one of the allowed audio or video
// extensions (any case). Such a name never holds a separator or "..", so it always names a file
// directly inside the media folder.
bool is_media_name(std::string_view name);

// An unsigned 64-bit decimal: one optional leading "+", then one or more ASCII digits, nothing else.
std::optional<uint64_t> parse_u64_decimal(std::string_view text);

// The media folder inside `data_dir`, created with its parents on every call.
struct MediaDir {
  std::filesystem::path path;
  std::string error;  // set when there is no folder
  bool ok() const { return error.empty(); }
};
MediaDir media_dir(const std::optional<std::filesystem::path>& data_dir);

// The command handlers, given the application data folder. `media_put` answers the file's new
// length; `media_delete` answers nothing. Both fail with CommandError and their texts. A chunk
// that carries the whole file's length (`x-length`) is written to the side file NAME.part, which
// becomes NAME with its last byte; a chunk that fails to write removes the file it wrote to.
uint64_t media_put(const std::optional<std::filesystem::path>& data_dir, const Call& call);
// Removes the side files of copies that never ended (the app stopped mid-copy): run at start,
// before any copy. Answers how many went.
size_t media_sweep_partial(const std::optional<std::filesystem::path>& data_dir);
void media_delete(const std::optional<std::filesystem::path>& data_dir, const Call& call);
