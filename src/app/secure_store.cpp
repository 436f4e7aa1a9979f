/*
 * Keeps named secret strings either in the desktop keyring through libsecret, when built with it
 * and the session offers the Secret Service, or in one JSON object file in the data folder.
 * uses_keyring probes once per store, and its answer picks the path for every later get and set.
 * The file path holds file_mu_ while it reads the whole object, changes one key and writes it all
 * back with mode 0600. A file that does not parse as an object is moved aside under a timestamped
 * name, remembered for data_status, and the store goes on empty.
 */
#include "app/secure_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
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
  // One string attribute, "key", identifies each secret; the entry with a null name ends the
  // attribute list.
  static const SecretSchema s = {"com.tarnquist.countdown.Secret",
                                 SECRET_SCHEMA_NONE,
                                 {{"key", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Copies the message before freeing the GError; a null error or message gives the fixed text.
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
  // Asks whether the name has an owner now, waiting at most 3 seconds; a failed call leaves found
  // false.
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
  // An unowned name may still be started on demand, so it is looked for among the activatable
  // names.
  if (!found) {
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                    3000, nullptr, &e);
    if (r) {
      GVariantIter* it = nullptr;
      const char* name = nullptr;
      g_variant_get(r, "(as)", &it);
      // "&s" borrows each string from the variant, so name is never freed here.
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
  // Without libsecret the lambda does nothing and keyring_ keeps its initial value; a mode other
  // than Auto never probes the bus.
  std::call_once(probed_, [this] {
#ifdef ZQ_HAVE_LIBSECRET
    keyring_ = mode_ == Mode::Auto && secret_service_offered();
#endif
  });
  return keyring_;
}

std::filesystem::path SecureStore::file_in(const std::optional<std::filesystem::path>& dir) {
  // Refuses rather than keeping secrets in some other folder.
  if (!dir) throw CommandError("the application data folder is unknown, so secrets cannot be kept");
  return *dir / kFileName;
}

namespace {

// Moves a damaged store to a name of its own that nothing else uses; the name, or throws.
std::string set_aside(const std::filesystem::path& file) {
  char stamp[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // The stamp is 15 characters, e.g. "20240101-120000"; a second try on the same stamp adds "-2",
  // giving "secrets.damaged-20240101-120000-2.json".
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  for (int n = 1; n < 1000; ++n) {
    std::string name = std::string("secrets.damaged-") + stamp + (n > 1 ? "-" + std::to_string(n) : "") + ".json";
    std::filesystem::path aside = file.parent_path() / name;
    // the name is taken first, so the rename below can replace nothing but this empty file
    int fd = open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw CommandError("The protected store is damaged and could not be kept aside: " + os_error_text(errno));
    }
    close(fd);
    // The rename replaces only the placeholder; on failure the placeholder is removed so no empty
    // file is left behind.
    if (std::rename(file.c_str(), aside.c_str()) != 0) {
      int e = errno;
      unlink(aside.c_str());
      throw CommandError("The protected store is damaged and could not be kept aside: " + os_error_text(e));
    }
    return name;
  }
  throw CommandError("The protected store is damaged and could not be kept aside: no free name");
}

}  // namespace

json SecureStore::read_file(const std::filesystem::path& file) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file reads as an empty object; any other open error is thrown.
  if (fd < 0) {
    if (errno == ENOENT) return json::object();
    throw_os_error(errno);
  }
  close(fd);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  json all = parse_json_bounded(ss.str(), false);
  if (all.is_object()) return all;
  // A damaged file is kept under a new name, never written over; the desk starts afresh and
  // is told where the old one went. When it cannot be moved, nothing is read or written.
  damaged_ = set_aside(file);
  return json::object();
}

std::optional<std::string> SecureStore::damaged_kept_as() {
  // Locked because read_file sets damaged_ while holding this mutex.
  std::lock_guard<std::mutex> lk(file_mu_);
  return damaged_;
}

void SecureStore::write_file(const std::filesystem::path& file, const json& all) {
  std::error_code ec;
  // Errors from creating the folder are ignored here.
  std::filesystem::create_directories(file.parent_path(), ec);
  write_file_replacing(file, dump_safe(all), 0600);
}

std::optional<std::string> SecureStore::get(const std::optional<std::filesystem::path>& dir, const std::string& key) {
#ifdef ZQ_HAVE_LIBSECRET
  if (uses_keyring()) {
    GError* e = nullptr;
    gchar* v = secret_password_lookup_sync(schema(), nullptr, &e, "key", key.c_str(), nullptr);
    if (e) gerror(e);
    // A null result without an error means the key is absent.
    if (!v) return std::nullopt;
    std::string out = v;
    secret_password_free(v);
    return out;
  }
#endif
  std::lock_guard<std::mutex> lk(file_mu_);
  json all = read_file(file_in(dir));
  auto it = all.find(key);
  // A value stored as something other than a string reads as absent.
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
  // Clearing an absent key returns before writing, so it never creates the file.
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
  // Without a host the folder is none: the keyring path ignores it, the file path throws.
  auto v = app.secure.get(app.host ? app.host->data_dir() : std::nullopt, key);
  return v ? json(*v) : json(nullptr);
}

json data_status(AppState& app, const Call&) {
  auto dir = app.host ? app.host->data_dir() : std::nullopt;
  std::string why = dir ? room_to_keep(*dir) : "the application data folder is unknown";
  auto damaged = app.secure.damaged_kept_as();
  // "keeps" is true only when room_to_keep gave an empty text; "damaged" is the set-aside name or
  // null.
  return json{{"keeps", why.empty()}, {"error", why}, {"damaged", damaged ? json(*damaged) : json(nullptr)}};
}

json secure_set(AppState& app, const Call& call) {
  std::string key = args::text(call, "key");
  std::optional<std::string> value = args::opt_text(call, "value");
  app.secure.set(app.host ? app.host->data_dir() : std::nullopt, key, value);
  return nullptr;
}
