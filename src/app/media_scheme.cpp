/*
 * Turns a media request into a plan and, for the zqmedia scheme, into a finished reply.
 * plan_media_request checks the method, the decoded name and the media folder, opens the file and
 * asks choose_media_slice for the inclusive byte range to answer. The plan then owns the open
 * descriptor until it is destroyed. serve_media_request reads that slice into the body in one go,
 * while other callers can read the plan's descriptor in steps.
 */
#include "app/media_scheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/media_store.h"
#include "base/text.h"

namespace fs = std::filesystem;

namespace {

const char* const kAllowOrigin = "Access-Control-Allow-Origin";

bool header_text_ok(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return false;
  return true;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Clamps at UINT64_MAX instead of wrapping, so start + span never comes out smaller than start;
// with the listener's cap the span alone is already near the top.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

HttpReply bare(int status, std::string_view origin = "*") {
  return HttpReply{status, {{kAllowOrigin, std::string(origin)}}, {}};
}

}  // namespace

std::string media_mime(std::string_view name) {
  const size_t dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : name.substr(dot + 1)) ext.push_back((c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c);
  if (ext == "mov") return "video/quicktime";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "m4a" || ext == "aac") return "audio/mp4";
  if (ext == "ogg") return "audio/ogg";
  if (ext == "webm") return "video/webm";
  if (ext == "flac") return "audio/flac";
  return "video/mp4";
}

MediaSlice choose_media_slice(const std::optional<std::string>& range, uint64_t length, uint64_t cap) {
  MediaSlice s;
  // Both are inclusive offsets, so a zero length or cap is held at 0 instead of wrapping; a zero
  // length still ends unsatisfiable below, since start < length fails.
  const uint64_t last = length == 0 ? 0 : length - 1;
  const uint64_t span = cap == 0 ? 0 : cap - 1;
  // several ranges are answered as if none was asked: one slice of them could be the wrong bytes
  const bool usable = range && range->size() >= 6 && header_text_ok(*range) && range->compare(0, 6, "bytes=") == 0 &&
                      range->find(',') == std::string::npos;
  if (usable) {
    // Without a dash everything after "bytes=" is the start, so "bytes=500" reads like
    // "bytes=500-".
    std::string_view rest = std::string_view(*range).substr(6), first = rest, second;
    if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
      first = rest.substr(0, dash);
      second = rest.substr(dash + 1);
    }
    const auto end = parse_u64_decimal(trim_blank(second));
    s.partial = true;
    if (trim_blank(first).empty() && end) {
      // a suffix range: the last N bytes; none at all cannot be served
      if (*end == 0 || length == 0) return s;
      // Example: "bytes=-500" on a 1000-byte file gives start 500 and end min(999, 500 + span) =
      // 999; a suffix longer than the file starts at 0.
      s.start = *end >= length ? 0 : length - *end;
      s.end = std::min(last, add_saturating(s.start, span));
      s.satisfiable = true;
      return s;
    }
    // An open end becomes the file's last byte and the cap then shortens it: "bytes=100-" on 10
    // MiB with the 4 MiB cap gives 100 to 4194403.
    s.start = parse_u64_decimal(trim_blank(first)).value_or(0);
    s.end = std::min(end.value_or(UINT64_MAX), last);
    s.end = std::min(s.end, add_saturating(s.start, span));
  } else {
    s.start = 0;
    s.end = std::min(last, span);
    // Without a usable range the answer is 200 unless the file is longer than the cap: for the
    // scheme a 10 MiB file gives bytes 0 to 4194303 as a 206, for the listener the whole file as a
    // 200.
    s.partial = length > cap;
  }
  // an end before the start (bytes=100-50) is no range that can be served
  s.satisfiable = s.start < length && s.start <= s.end;
  return s;
}

MediaPlan::MediaPlan(MediaPlan&& o) noexcept
    : reply(std::move(o.reply)), fd(o.fd), has_data(o.has_data), slice(o.slice) {
  o.fd = -1;
}

MediaPlan::~MediaPlan() {
  if (fd >= 0) ::close(fd);
}

MediaPlan plan_media_request(const std::optional<fs::path>& data_dir, const std::string& method,
                             std::string_view encoded_name, const std::map<std::string, std::string>& headers,
                             uint64_t cap, std::string_view allow_origin) {
  MediaPlan plan;
  // A preflight is answered before the name is checked, allowing GET, HEAD and OPTIONS and the
  // Range request header, cached for a day.
  if (method == "OPTIONS") {
    plan.reply = HttpReply{204,
                           {{kAllowOrigin, std::string(allow_origin)},
                            {"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"},
                            {"Access-Control-Allow-Headers", "Range"},
                            {"Access-Control-Max-Age", "86400"}},
                           {}};
    return plan;
  }
  const std::string name = decode_query_value(encoded_name);
  if (!is_media_name(name)) {
    plan.reply = bare(400, allow_origin);
    return plan;
  }
  const MediaDir dir = media_dir(data_dir);
  if (!dir.ok()) {
    plan.reply = bare(500, allow_origin);
    return plan;
  }
  plan.fd = ::open((dir.path / name).c_str(), O_RDONLY | O_CLOEXEC);
  if (plan.fd < 0) {
    plan.reply = bare(404, allow_origin);
    return plan;
  }
  struct stat st{};
  // A failed fstat counts as length 0, which choose_media_slice never accepts, so it ends as 416.
  const uint64_t length = ::fstat(plan.fd, &st) == 0 ? uint64_t(st.st_size) : 0;
  std::optional<std::string> range;
  if (auto it = headers.find("range"); it != headers.end()) range = it->second;
  plan.slice = choose_media_slice(range, length, cap);
  if (!plan.slice.satisfiable) {
    // the origin header too: without it a page's fetch of such a range fails as a network error
    plan.reply = HttpReply{416, {{"Content-Range", "bytes */" + std::to_string(length)}, {kAllowOrigin, std::string(allow_origin)}}, {}};
    return plan;
  }
  const MediaSlice& s = plan.slice;
  // Content-Length is the slice's size, not the file's; Content-Range comes only with a 206, e.g.
  // "bytes 100-999/1000".
  plan.reply.status = s.partial ? 206 : 200;
  plan.reply.headers = {{"Content-Type", media_mime(name)},
                        {"Accept-Ranges", "bytes"},
                        {"Content-Length", std::to_string(s.size())},
                        {kAllowOrigin, std::string(allow_origin)},
                        {"Access-Control-Expose-Headers", "Content-Range, Accept-Ranges, Content-Length"}};
  if (s.partial)
    plan.reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(s.start) + "-" + std::to_string(s.end) +
                                                         "/" + std::to_string(length));
  plan.has_data = true;
  return plan;
}

// Loops because pread may return fewer bytes than asked; EINTR retries, while 0 (end of file) or
// another error gives false, as for a file that shrank after planning.
bool read_exact_at(int fd, char* out, uint64_t n, uint64_t at) {
  while (n > 0) {
    const ssize_t got = ::pread(fd, out, size_t(n), off_t(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    n -= uint64_t(got);
    at += uint64_t(got);
  }
  return true;
}

HttpReply serve_media_request(const std::optional<fs::path>& data_dir, const std::string& method,
                              const std::string& path, const std::map<std::string, std::string>& headers) {
  std::string_view p = path;
  if (size_t q = p.find('?'); q != std::string_view::npos) p = p.substr(0, q);
  // Strips every leading slash; an all-slash path makes find_first_not_of answer npos, and min
  // keeps the removal within the view, leaving it empty.
  p.remove_prefix(std::min(p.find_first_not_of('/'), p.size()));
  MediaPlan plan = plan_media_request(data_dir, method, p, headers, kMediaSliceMax);
  if (!plan.has_data) return std::move(plan.reply);
  // start + size cannot pass the file's length, which fits off_t
  std::string body(size_t(plan.slice.size()), '\0');
  if (!read_exact_at(plan.fd, body.data(), plan.slice.size(), plan.slice.start)) return bare(500);
  HttpReply r = std::move(plan.reply);
  r.body = std::move(body);
  return r;
}
