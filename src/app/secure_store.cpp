#include "app/secure_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gio/gio.h>
#ifdef ZQ_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

#include "app/app_state.h"
#include "base/files.h"
#include "base/text.h"

namespace {

#ifdef ZQ_HAVE_LIBSECRET
const SecretSchema* schema() {
  static const SecretSchema s = {"com.tarnquist.countdown.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

[[noreturn]] void gerror(GError* e) {
  std::string m = e && e->message ? e->message : "the keyring failed";
  if (e) g_error_free(e);
  throw CommandError(m);
}

// A session offers the Secret Service when its bus has the name, or can start it.
bool secret_service_offered() {
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (!bus) {
    g_clear_error(&e);
    return false;
  }
  bool found = false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "NameHasOwner",
                                            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
                                            G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &e);
  if (r) {
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    found = owned;
    g_variant_unref(r);
  }
  g_clear_error(&e);
  if (!found) {
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                    3000, nullptr, &e);
    if (r) {
      GVariantIter* it = nullptr;
      const char* name = nullptr;
      g_variant_get(r, "(as)", &it);
      while (g_variant_iter_loop(it, "&s", &name))
        if (std::strcmp(name, "org.freedesktop.secrets") == 0) found = true;
      g_variant_iter_free(it);
      g_variant_unref(r);
    }
    g_clear_error(&e);
  }
  g_object_unref(bus);
  return found;
}
#endif

}  // namespace

bool SecureStore::uses_keyring() {
  std::call_once(probed_, [this] {
#ifdef ZQ_HAVE_LIBSECRET
    keyring_ = mode_ == Mode::Auto && secret_service_offered();
#endif
  });
  return keyring_;
}

std::filesystem::path SecureStore::file_in(const std::optional<std::filesystem::path>& dir) {
  if (!dir) throw CommandError("the application data folder is unknown, so secrets cannot be kept");
  return *dir / kFileName;
}

json SecureStore::read_file(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return json::object();
    throw_os_error(errno);
  }
  close(fd);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A damaged file reads as empty rather than locking the desk out of every secret.
  json all = parse_json_bounded(ss.str(), false);
  return all.is_object() ? all : json::object();
}

void SecureStore::write_file(const std::filesystem::path& file, const json& all) {
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  write_file_replacing(file, dump_safe(all), 0600);
}

std::optional<std::string> SecureStore::get(const std::optional<std::filesystem::path>& dir, const std::string& key) {
#ifdef ZQ_HAVE_LIBSECRET
  if (uses_keyring()) {
    GError* e = nullptr;
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &e, "key", key.c_str(), nullptr);
    if (e) gerror(e);
    if (!v) return std::nullopt;
    std::string out = v;
    secret_password_free(v);
    return out;
  }
#endif
  std::lock_guard<std::mutex> lk(file_mu_);
  json all = read_file(file_in(dir));
  auto it = all.find(key);
  if (it == all.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void SecureStore::set(const std::optional<std::filesystem::path>& dir, const std::string& key,
                      const std::optional<std::string>& value) {
#ifdef ZQ_HAVE_LIBSECRET
  if (uses_keyring()) {
    GError* e = nullptr;
    if (value) {
      std::string label = "Halvicor Zivoridor: " + key;
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value->c_str(), nullptr, &e,
                                 "key", key.c_str(), nullptr);
    } else {
      secret_password_clear_sync(schema(), nullptr, &e, "key", key.c_str(), nullptr);
    }
    if (e) gerror(e);
    return;
  }
#endif
  std::lock_guard<std::mutex> lk(file_mu_);
  auto file = file_in(dir);
  json all = read_file(file);
  if (value)
    all[key] = *value;
  else if (!all.contains(key))
    return;
  else
    all.erase(key);
  write_file(file, all);
}

json secure_get(AppState& app, const Call& call) {
  std::string key = args::text(call, "key");
  auto v = app.secure.get(app.host ? app.host->data_dir() : std::nullopt, key);
  return v ? json(*v) : json(nullptr);
}

json secure_set(AppState& app, const Call& call) {
  std::string key = args::text(call, "key");
  std::optional<std::string> value = args::opt_text(call, "value");
  app.secure.set(app.host ? app.host->data_dir() : std::nullopt, key, value);
  return nullptr;
}
