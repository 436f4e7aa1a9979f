#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "base/text.h"

void write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          std::optional<mode_t> mode) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ".zq-save-XXXXXX").string();
  const int fd = mkstemp(tmpl.data());  // created with mode 0600
  if (fd < 0) throw_os_error(errno);
  auto fail = [&](int err, bool open) {
    if (open) close(fd);
    unlink(tmpl.c_str());
    throw_os_error(err);
  };
  mode_t bits = 0666;
  if (mode) {
    bits = *mode;
  } else if (struct stat st {}; stat(path.c_str(), &st) == 0) {
    bits = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    bits &= ~mask;
  }
  if (fchmod(fd, bits) != 0) fail(errno, true);
  size_t off = 0;
  while (off < content.size()) {
    const ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, true);
    }
    off += size_t(n);
  }
  if (fsync(fd) != 0) fail(errno, true);
  if (close(fd) != 0) fail(errno, false);
  if (std::rename(tmpl.c_str(), path.c_str()) != 0) fail(errno, false);
}
