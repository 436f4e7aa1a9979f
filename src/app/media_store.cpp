#include "app/media_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.h"

namespace fs = std::filesystem;

namespace {

bool stem_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Closes the descriptor on every way out.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now and answers errno of a failed close, else 0.
  int close_now() {
    int rc = ::close(fd);
    fd = -1;
    return rc == 0 ? 0 : errno;
  }
};

}  // namespace

bool is_media_name(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view stem = name.substr(0, dot), ext = name.substr(dot + 1);
  if (stem.empty() || stem.size() > 64) return false;
  for (char c : stem)
    if (!stem_char(c)) return false;
  if (ext.size() > 4) return false;
  std::string lower;
  for (char c : ext) lower.push_back(ascii_lower(c));
  for (const char* ok : {"mp4", "m4v", "mov", "webm", "mp3", "wav", "m4a", "aac", "ogg", "flac"})
    if (lower == ok) return true;
  return false;
}

std::optional<uint64_t> parse_u64_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = uint64_t(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

MediaDir media_dir(const std::optional<fs::path>& data_dir) {
  if (!data_dir || data_dir->empty()) return {{}, "the application data folder is unknown"};
  fs::path p = *data_dir / "media";
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) return {{}, "cannot create the media folder: " + os_error_text(ec.value())};
  return {p, {}};
}

namespace {

// Where a copy that says how long the whole file is (`x-length`) writes until its last byte is
// down; the name is no media name, so the media scheme never serves a half-copied file.
constexpr std::string_view kPartSuffix = ".part";

}  // namespace

uint64_t media_put(const std::optional<fs::path>& data_dir, const Call& call) {
  if (!call.raw) throw CommandError("expected raw bytes");
  // args::header reads a missing header or one with bytes outside visible ASCII and tab as empty
  const std::string name = args::header(call, "x-name");
  if (!is_media_name(name)) throw CommandError("bad media name");
  const auto offset = parse_u64_decimal(args::header(call, "x-offset"));
  if (!offset) throw CommandError("bad offset");
  std::optional<uint64_t> whole;
  if (const std::string given = args::header(call, "x-length"); !given.empty()) {
    whole = parse_u64_decimal(given);
    if (!whole) throw CommandError("bad length");
    if (*offset > *whole || call.body.size() > *whole - *offset) throw CommandError("chunk past the end of the file");
  }
  const MediaDir dir = media_dir(data_dir);
  if (!dir.ok()) throw CommandError(dir.error);

  const fs::path file = dir.path / name;
  const fs::path target = whole ? dir.path / (name + std::string(kPartSuffix)) : file;
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.fd < 0) throw CommandError(os_error_text(errno));
  if (*offset == 0 && ::ftruncate(fd.fd, 0) != 0) throw CommandError(os_error_text(errno));
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) throw CommandError(os_error_text(errno));
  const uint64_t length = uint64_t(st.st_size);
  if (*offset != length)
    throw CommandError("chunk out of order (" + std::to_string(*offset) + " != " + std::to_string(length) + ")");

  // A copy that fails part-way (a full disk, a failed close) is of no use to anyone: its file
  // goes at once rather than stay in the folder for ever.
  auto fail = [&target](int e) -> CommandError {
    ::unlink(target.c_str());
    return CommandError(os_error_text(e));
  };
  // a short write is continued until the whole body is down
  const char* p = call.body.data();
  size_t left = call.body.size();
  off_t at = off_t(*offset);
  while (left > 0) {
    const ssize_t n = ::pwrite(fd.fd, p, left, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(errno);
    }
    p += n;
    left -= size_t(n);
    at += n;
  }
  // a failed close can mean the bytes never reached the disk: not a success
  if (int e = fd.close_now()) throw fail(e);
  const uint64_t now_long = *offset + call.body.size();
  if (whole && now_long == *whole && ::rename(target.c_str(), file.c_str()) != 0) throw fail(errno);
  return now_long;
}

size_t media_sweep_partial(const std::optional<fs::path>& data_dir) {
  if (!data_dir || data_dir->empty()) return 0;
  std::error_code ec;
  size_t removed = 0;
  for (fs::directory_iterator it(*data_dir / "media", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() <= kPartSuffix.size() || !n.ends_with(kPartSuffix)) continue;
    if (!is_media_name(std::string_view(n).substr(0, n.size() - kPartSuffix.size()))) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

void media_delete(const std::optional<fs::path>& data_dir, const Call& call) {
  const std::string name = args::text(call, "name");
  if (!is_media_name(name)) throw CommandError("bad media name");
  const MediaDir dir = media_dir(data_dir);
  if (!dir.ok()) throw CommandError(dir.error);
  const fs::path file = dir.path / name;
  ::unlink((dir.path / (name + std::string(kPartSuffix))).c_str());  // a copy still under way goes too
  struct stat st{};
  if (::lstat(file.c_str(), &st) != 0) return;  // nothing there: nothing to do
  if (::unlink(file.c_str()) != 0) throw CommandError(os_error_text(errno));
}
