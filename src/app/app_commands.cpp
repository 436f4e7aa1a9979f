#include "app/app_commands.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <future>

#include "app/build_info.h"

namespace {

[[noreturn]] void os_error(int err) {
  throw CommandError(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

}  // namespace

uint64_t parse_build_time(std::string_view text) {
  if (text.empty() || text.size() > 19) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

void write_file_replacing(const std::string& path, const std::string& content) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / ".zq-save-XXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) os_error(errno);
  auto fail = [&](int err) {
    close(fd);
    unlink(tmpl.c_str());
    os_error(err);
  };
  // An existing file keeps its permissions; a new one gets the usual ones.
  struct stat st {};
  mode_t mode = 0666;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode &= ~mask;
  }
  if (fchmod(fd, mode) != 0) fail(errno);
  size_t off = 0;
  while (off < content.size()) {
    ssize_t n = write(fd, content.data() + off, content.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    off += size_t(n);
  }
  if (fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    os_error(err);
  }
  if (rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(tmpl.c_str());
    os_error(err);
  }
}

CommandReply app_info(AppState&, const Call&) {
  ojson info;
  info["name"] = ZQ_NAME;
  info["version"] = ZQ_VERSION;
  info["buildTimeMs"] = parse_build_time(ZQ_BUILD_TIME_MS);
  info["commit"] = ZQ_COMMIT;
  info["os"] = "linux";
  info["arch"] = ZQ_ARCH;
  return info;
}

CommandReply open_external(AppState& app, const Call& call) {
  std::string url = args::text(call, "url");
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
    throw CommandError("only web links can be opened");
  host::Application* h = app.host;
  std::string label = call.label;
  std::string error;
  bool ok = host::Application::run_on_main_wait([&] { return h->open_uri(label, url, error); });
  if (!ok) throw CommandError(error);
  return nullptr;
}

CommandReply save_file(AppState& app, const Call& call) {
  host::SaveDialogOptions opts;
  opts.name = args::text(call, "name");
  opts.filter_name = args::text(call, "filterName");
  opts.extensions = args::text_list(call, "extensions");
  std::optional<std::string> text = args::opt_text(call, "text");
  std::optional<std::vector<uint8_t>> bytes = args::opt_byte_list(call, "bytes");

  struct Answer {
    std::optional<std::string> path;
    std::string error;
  };
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  host::Application* h = app.host;
  host::Application::run_on_main([h, opts, promise] {
    h->show_save_dialog(opts, [promise](std::optional<std::string> path, std::string error) {
      promise->set_value(Answer{std::move(path), std::move(error)});
    });
  });
  Answer a = answered.get();
  if (!a.error.empty()) throw CommandError(a.error);
  if (!a.path) return nullptr;

  std::string content;
  if (text)
    content = std::move(*text);
  else if (bytes)
    content.assign(bytes->begin(), bytes->end());
  write_file_replacing(*a.path, content);

  char* shown = g_filename_display_name(a.path->c_str());
  json reply = std::string(shown ? shown : a.path->c_str());
  g_free(shown);
  return reply;
}
