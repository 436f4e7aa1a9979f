#pragma once
// Reading the media store back: the "zqmedia" scheme (one thread per request, at most 4 MiB per
// answer, for fetch) and the rules it shares with the loopback media listener (whole answers,
// for media elements, which cannot play from a custom scheme here).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_reply.h"

constexpr uint64_t kMediaSliceMax = 4194304;  // largest zqmedia answer, and the listener's read size

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Content type by the text after the last "." (any case); unknown extensions read as mp4.
std::string media_mime(std::string_view name);

// The inclusive byte range [start, end] to answer for a file of `length` bytes and the request's
// Range header (absent: nullopt; a list of ranges counts as absent; "bytes=-N" is the last N). `cap` bounds the answer's size (kMediaSliceMax for the scheme,
// UINT64_MAX for the listener). `satisfiable` false means 416: a start at or past the length (an
// empty file always), or an end before the start.
struct MediaSlice {
  bool satisfiable = false;
  bool partial = false;
  uint64_t start = 0, end = 0;
  uint64_t size() const { return end - start + 1; }
};
MediaSlice choose_media_slice(const std::optional<std::string>& range, uint64_t length, uint64_t cap);

// What both forms decide before any file data moves: either a finished answer without data
// (`reply`), or an open file, its slice and the answer's status and headers.
struct MediaPlan {
  HttpReply reply;          // status and headers; the body is filled by the caller from `fd`
  int fd = -1;              // open file to read from when `has_data`
  bool has_data = false;
  MediaSlice slice;
  MediaPlan() = default;
  MediaPlan(MediaPlan&& o) noexcept;
  MediaPlan& operator=(MediaPlan&&) = delete;
  ~MediaPlan();
};

// `encoded_name` is the request's path without its query and without leading "/" (the scheme),
// or the rest after the key segment (the listener); `headers` have lower-case names.
// `allow_origin` is the Access-Control-Allow-Origin of every answer.
MediaPlan plan_media_request(const std::optional<std::filesystem::path>& data_dir, const std::string& method,
                             std::string_view encoded_name, const std::map<std::string, std::string>& headers,
                             uint64_t cap, std::string_view allow_origin = "*");

// The whole zqmedia answer: status, exact header list and at most 4 MiB of data, read with one
// positioned read into a buffer of the slice's size. Every method but OPTIONS is served alike.
HttpReply serve_media_request(const std::optional<std::filesystem::path>& data_dir, const std::string& method,
                              const std::string& path, const std::map<std::string, std::string>& headers);

// Reads exactly `n` bytes at `at` into `out`; false when the file ends early or a read fails.
bool read_exact_at(int fd, char* out, uint64_t n, uint64_t at);
