/*
 * Implements the two file helpers on POSIX calls. room_to_keep checks free space, then proves a
 * write can succeed by reserving space in a file that is never left behind. write_file_replacing
 * writes a temporary beside the target, sets its permissions, syncs and closes it, then renames it
 * into place.
 */
#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "base/text.h"

namespace {

// The process umask, read without setting it: umask() can only be read by changing it, and
// files other threads create meanwhile would get the temporary mask.
mode_t current_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Umask:", 0) == 0) return mode_t(std::stoul(line.substr(6), nullptr, 8) & 0777);
  return 022;
}

}  // namespace

std::string room_to_keep(const std::filesystem::path& dir) {
  constexpr uint64_t kLeast = 1 << 20, kProbe = kLeast / 4;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  struct statvfs v {};
  // Blocks free to unprivileged users times fragment size; under 1 MiB the folder reports ENOSPC
  // without trying a write.
  if (statvfs(dir.c_str(), &v) == 0 && uint64_t(v.f_bavail) * v.f_frsize < kLeast) return os_error_text(ENOSPC);
  // O_TMPFILE creates a file with no name; where the file system refuses it, a named temporary is
  // created and unlinked at once.
  int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string tmpl = (dir / ".zq-room-XXXXXX").string();
    fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd >= 0) unlink(tmpl.c_str());
  }
  if (fd < 0) return os_error_text(errno);
  const int r = posix_fallocate(fd, 0, off_t(kProbe));
  close(fd);
  // a file system that cannot reserve space says so with EOPNOTSUPP; the free count stands then
  if (r != 0 && r != EOPNOTSUPP && r != EINVAL) return os_error_text(r);
  return "";
}

void write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          std::optional<mode_t> mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ".zq-save-XXXXXX").string();
  const int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // created with mode 0600
  if (fd < 0) throw_os_error(errno);
  auto fail = [&](int err, bool open) {
    if (open) close(fd);
    unlink(tmpl.c_str());
    throw_os_error(err);
  };
  // Permissions: the given mode, else the existing target's bits, else 0666 less the umask (umask
  // 022 gives 0644), since mkostemp made the file 0600.
  mode_t bits = 0666;
  if (mode) {
    bits = *mode;
  } else if (struct stat st {}; stat(path.c_str(), &st) == 0) {
    bits = st.st_mode & 07777;
  } else {
    bits &= ~current_umask();
  }
  if (fchmod(fd, bits) != 0) fail(errno, true);
  size_t off = 0;
  while (off < content.size()) {
    const ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      // An interrupted write is retried, and a short write continues from off.
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    off += size_t(n);
  }
  if (fsync(fd) != 0) fail(errno, true);
  if (close(fd) != 0) fail(errno, false);
  // The rename replaces the target in one step only within a file system, which is why the
  // temporary sits in the target's folder.
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) fail(errno, false);
}
