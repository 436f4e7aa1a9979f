#pragma once
// The protected store for the desk's secrets: the Secret Service where the session offers one,
// else a file in the application data folder that only the user can read.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/command.h"

class SecureStore {
 public:
  enum class Mode { Auto, FileOnly };
  explicit SecureStore(Mode mode = Mode::Auto) : mode_(mode) {}

  // `dir` is the application data folder (home of the fallback file). Throws CommandError.
  std::optional<std::string> get(const std::optional<std::filesystem::path>& dir, const std::string& key);
  void set(const std::optional<std::filesystem::path>& dir, const std::string& key,
           const std::optional<std::string>& value);

  // True once the Secret Service has been chosen (asked on first use).
  bool uses_keyring();

  // The name a damaged file was kept under when it was set aside in this run (a new, empty
  // store took its place), or nullopt.
  std::optional<std::string> damaged_kept_as();

  static constexpr const char* kFileName = "secrets.json";

 private:
  json read_file(const std::filesystem::path& file);
  void write_file(const std::filesystem::path& file, const json& all);
  std::filesystem::path file_in(const std::optional<std::filesystem::path>& dir);

  Mode mode_;
  std::once_flag probed_;
  bool keyring_ = false;
  std::mutex file_mu_;
  std::optional<std::string> damaged_;  // guarded by file_mu_
};

struct AppState;
json secure_get(AppState& app, const Call& call);
json secure_set(AppState& app, const Call& call);
// Whether the data folder can keep changes, and a damaged protected store set aside.
json data_status(AppState& app, const Call& call);
