// The host's half of the raw-body road through the web-process extension (src/host/webext): the
// module is looked up beside the executable and handed to WebKit with the app's page prefix;
// a page's first raw call asks its view for a ring, answered with a sealed, pre-faulted memfd
// and a control socket; a reader thread per ring takes each piece out of its slot into the
// call's body, frees the slot, and dispatches the whole call as a raw body, exactly as the
// "ipc" scheme does. Answers go back on the same socket.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "host/envelope.h"
#include "host/native.h"
#include "host/ring_reader.h"
#include "host/ring_wire.h"

namespace host {

namespace {

using namespace ring;

constexpr int kSocketBuffer = 1 << 20;

std::string os_error(const char* what) {
  const int e = errno;
  return std::string(what) + ": " + std::strerror(e) + " (os error " + std::to_string(e) + ")";
}

// One page's ring as the host holds it. The reader thread and every pending answer keep it.
struct RingConn {
  int sock = -1;
  const char* map = nullptr;
  size_t map_len = 0;
  std::string label;
  CommandHandler dispatch;
  RawBodyPool pool;
  std::atomic<bool> trusted{true};  // the view still shows an app page
  std::mutex send_mu;

  ~RingConn() {
    if (map) munmap(const_cast<char*>(map), map_len);
    if (sock >= 0) ::close(sock);
  }
  bool send(const std::string& msg) {
    std::lock_guard<std::mutex> lk(send_mu);
    return ::send(sock, msg.data(), msg.size(), MSG_NOSIGNAL) == ssize_t(msg.size());
  }
  void send_tagged(char tag, uint32_t v, const std::string& tail = {}) {
    std::string m(1, tag);
    m.append(reinterpret_cast<const char*>(&v), 4);
    m += tail;
    send(m);
  }
  void stop() { ::shutdown(sock, SHUT_RDWR); }
};

class RingResponder : public EnvelopeResponder {
 public:
  RingResponder(std::shared_ptr<RingConn> conn, uint32_t call) : conn_(std::move(conn)), call_(call) {}
  ~RingResponder() override { finish_unanswered(); }

 private:
  void send(std::string envelope) override {
    if (envelope.size() + 5 > kMessageMax)
      envelope = R"({"ok":false,"error":"the answer is too large for the command ring"})";
    conn_->send_tagged('A', call_, envelope);
  }
  std::shared_ptr<RingConn> conn_;
  uint32_t call_;
};

void dispatch_call(const std::shared_ptr<RingConn>& c, uint32_t id, Call call) {
  auto responder = std::make_shared<RingResponder>(c, id);
  if (!c->trusted.load()) {
    responder->reject("forbidden");
    return;
  }
  const std::string name = call.name;
  bool handled = false;
  try {
    handled = c->dispatch && c->dispatch(std::move(call), responder);
  } catch (const std::exception& e) {
    responder->reject(e.what());
    return;
  }
  if (!handled) responder->reject("Command " + name + " not found");
}

// Reads the ring's control socket until the page's side closes it (or says something that is
// not the protocol, which ends the ring: the extension then fails what was in flight).
void read_ring(std::shared_ptr<RingConn> c) {
  std::vector<char> buf(kMessageMax);
  Assembler calls(c->label, c->pool);
  const auto freed = [&c](uint32_t slot) { c->send_tagged('F', slot); };
  const auto ready = [&c](uint32_t id, Call call) { dispatch_call(c, id, std::move(call)); };
  for (;;) {
    const ssize_t n = ::recv(c->sock, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || !calls.take(std::string_view(buf.data(), size_t(n)), c->map, freed, ready)) break;
  }
  c->stop();
}

// A fresh ring: the memfd (its pages allocated now, its size sealed) and a socket pair whose
// far end goes to the page. Answers the error's text, or "".
std::string make_ring(int& mem, int& far, std::shared_ptr<RingConn>& conn) {
  const size_t len = size_t(kRingSlots) * kRingSlotSize;
  mem = memfd_create("zq-ring", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mem < 0) return os_error("memfd_create");
  int sv[2] = {-1, -1};
  std::string err;
  if (ftruncate(mem, off_t(len)) != 0) err = os_error("ftruncate");
  if (err.empty() && fallocate(mem, 0, 0, off_t(len)) != 0) err = os_error("fallocate");
  if (err.empty() && fcntl(mem, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) err = os_error("memfd seal");
  void* map = MAP_FAILED;
  if (err.empty()) {
    map = mmap(nullptr, len, PROT_READ, MAP_SHARED | MAP_POPULATE, mem, 0);
    if (map == MAP_FAILED) err = os_error("mmap");
  }
  if (err.empty() && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) err = os_error("socketpair");
  if (!err.empty()) {
    if (map != MAP_FAILED) munmap(map, len);
    ::close(mem);
    mem = -1;
    return err;
  }
  for (int fd : sv) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  }
  conn = std::make_shared<RingConn>();
  conn->sock = sv[0];
  conn->map = static_cast<const char*>(map);
  conn->map_len = len;
  far = sv[1];
  return "";
}

// The view's current ring; replacing or dropping it ends the old one's reader.
void drop_ring(gpointer data) {
  auto* held = static_cast<std::shared_ptr<RingConn>*>(data);
  (*held)->stop();
  delete held;
}

void on_uri(WebKitWebView* view, GParamSpec*, gpointer) {
  if (auto* held = static_cast<std::shared_ptr<RingConn>*>(g_object_get_data(G_OBJECT(view), "zq-ring")))
    (*held)->trusted = app_origin(webkit_web_view_get_uri(view));
}

gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(message), kAskMessage) != 0) return FALSE;
  Application::State& s = Application::instance()->state();
  Window* win = s.window_of(view);
  // an answer without a ring (no file descriptors): the page's calls fail with the reason
  auto refuse = [message](const std::string& why) {
    webkit_user_message_send_reply(message, webkit_user_message_new(kReplyMessage, g_variant_new("(s)", why.c_str())));
  };
  if (!win || !app_origin(webkit_web_view_get_uri(view))) {
    refuse("forbidden");
    return TRUE;
  }
  int mem = -1, far = -1;
  std::shared_ptr<RingConn> conn;
  if (std::string err = make_ring(mem, far, conn); !err.empty()) {
    std::fprintf(stderr, "window \"%s\": no command ring: %s\n", win->label().c_str(), err.c_str());
    refuse(err);
    return TRUE;
  }
  conn->label = win->label();
  conn->dispatch = s.command;
  conn->pool = s.raw_body_pool;
  try {
    std::thread(read_ring, conn).detach();
  } catch (const std::system_error& e) {
    ::close(mem);
    ::close(far);
    refuse(e.what());
    return TRUE;
  }
  if (!g_object_get_data(G_OBJECT(view), "zq-ring")) g_signal_connect(view, "notify::uri", G_CALLBACK(on_uri), nullptr);
  g_object_set_data_full(G_OBJECT(view), "zq-ring", new std::shared_ptr<RingConn>(conn), drop_ring);
  GUnixFDList* fds = g_unix_fd_list_new();
  g_unix_fd_list_append(fds, mem, nullptr);
  g_unix_fd_list_append(fds, far, nullptr);
  ::close(mem);
  ::close(far);
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(kReplyMessage, g_variant_new("(uu)", kRingSlotSize, kRingSlots), fds));
  g_object_unref(fds);
  return TRUE;
}

// The module's folder: "webext" beside the executable (the build tree), or the installed
// layout's lib/halvicor-zivoridor/webext beside bin/.
std::optional<std::filesystem::path> extension_dir(std::string& looked) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    looked = "the executable's folder is unknown";
    return std::nullopt;
  }
  const auto dir = exe.parent_path();
  for (const auto& cand : {dir / "webext", dir.parent_path() / "lib" / "halvicor-zivoridor" / "webext"}) {
    if (!looked.empty()) looked += ", ";
    looked += cand.string();
    if (std::filesystem::is_regular_file(cand / kModuleFile, ec)) return cand;
  }
  return std::nullopt;
}

void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
  webkit_web_context_set_web_extensions_directory(context, static_cast<const char*>(data));
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                         g_variant_new("(s)", "app://localhost/"));
}

}  // namespace

void setup_web_extension(Application::State& s) {
  std::string why;
  const char* env = std::getenv("ZQ_RAW_RING");
  std::optional<std::filesystem::path> dir;
  if (env && std::string(env) == "0") {
    why = "switched off (ZQ_RAW_RING=0)";
  } else {
    std::string looked;
    dir = extension_dir(looked);
    if (!dir) why = "not found (looked in " + looked + ")";
  }
  s.ring = dir.has_value();
  if (!dir) {
    std::fprintf(stderr, "the web-process extension is %s: raw-body commands go over the %s\n", why.c_str(),
                 s.raw_socket.empty() ? "\"ipc\" scheme" : "loopback socket");
    return;
  }
  const std::string folder = dir->string();
  // WebKit's sandbox (when on) sees only the paths it is given
  webkit_web_context_add_path_to_sandbox(s.context.get(), folder.c_str(), TRUE);
  g_signal_connect_data(s.context.get(), "initialize-web-extensions", G_CALLBACK(on_initialize_extensions),
                        g_strdup(folder.c_str()), GClosureNotify(+[](gpointer d, GClosure*) { g_free(d); }),
                        GConnectFlags(0));
}

void watch_ring_asks(WebKitWebView* view) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), nullptr);
}

}  // namespace host
