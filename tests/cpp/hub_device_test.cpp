/*
 * Checks the device seed that hub_device_seed reports: its hostname and user fields and the
 * machine's platform and architecture. SetUp saves PATH and the three identity variables and
 * clears the latter, and TearDown restores all four, so each test starts without them. The
 * hostname cases put a shell script named hostname alone on PATH. This lets each test choose
 * exactly what that program prints, or that no such program exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "hub/hub_commands.h"

namespace {

namespace fs = std::filesystem;

// Runs with its own PATH and device variables and puts the process's back afterwards.
class DeviceSeed : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* n : {"PATH", "COMPUTERNAME", "USER", "USERNAME"}) {
      const char* v = std::getenv(n);
      saved_.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
    }
    char tmpl[] = "/tmp/zq-hub-device-XXXXXX";
    dir_ = mkdtemp(tmpl);
    unsetenv("COMPUTERNAME");
    unsetenv("USER");
    unsetenv("USERNAME");
  }
  void TearDown() override {
    for (auto& [n, v] : saved_) {
      if (v) setenv(n.c_str(), v->c_str(), 1);
      else unsetenv(n.c_str());
    }
    fs::remove_all(dir_);
  }
  // A "hostname" program of our own on an otherwise empty search path.
  void hostname_prints(const std::string& printf_arg) {
    fs::path p = dir_ / "hostname";
    // The script relies on the shell's printf, so backslash escapes in the argument come out as
    // raw bytes, including ones that are not valid UTF-8.
    std::ofstream(p) << "#!/bin/sh\nprintf '" << printf_arg << "'\n";
    chmod(p.c_str(), 0755);
    setenv("PATH", dir_.c_str(), 1);
  }
  void no_hostname() { setenv("PATH", dir_.c_str(), 1); }

  fs::path dir_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(DeviceSeed, HostnameOutputIsTrimmedAndDecoded) {
  // COMPUTERNAME is set so that the cases show the program's output wins whenever it is not blank.
  setenv("COMPUTERNAME", "NOT-USED", 1);
  struct Case {
    const char* printed;
    const char* host;
  } cases[] = {
      {"stage-pc\\n", "stage-pc"},
      {"  \\tfoh desk \\r\\n", "foh desk"},
      {"b\\303\\251hne\\n", "b\xc3\xa9hne"},
      {"bad\\377\\300x\\n", "bad\xef\xbf\xbd\xef\xbf\xbdx"},
      {"\\342\\200\\203name\\342\\200\\250\\n", "name"},  // Unicode white space at both ends
  };
  for (const auto& c : cases) {
    hostname_prints(c.printed);
    EXPECT_EQ(hub_device_seed(Call{})["hostname"], c.host) << c.printed;
  }
}

TEST_F(DeviceSeed, FallsBackToComputerName) {
  // Output of only white space counts as no hostname and falls back to COMPUTERNAME, as a missing
  // program does too.
  hostname_prints(" \\n");
  setenv("COMPUTERNAME", " DESK-1 ", 1);
  EXPECT_EQ(hub_device_seed(Call{})["hostname"], " DESK-1 ");  // untrimmed
  no_hostname();
  EXPECT_EQ(hub_device_seed(Call{})["hostname"], " DESK-1 ");
  // A COMPUTERNAME that is not valid UTF-8 gives an empty hostname rather than a repaired one.
  setenv("COMPUTERNAME", "bad\xff", 1);
  EXPECT_EQ(hub_device_seed(Call{})["hostname"], "");
  unsetenv("COMPUTERNAME");
  EXPECT_EQ(hub_device_seed(Call{})["hostname"], "");
}

TEST_F(DeviceSeed, UserFromUserThenUsername) {
  no_hostname();
  EXPECT_EQ(hub_device_seed(Call{})["user"], "");
  setenv("USERNAME", "bob", 1);
  EXPECT_EQ(hub_device_seed(Call{})["user"], "bob");
  // USER wins over USERNAME, but a USER that is not valid UTF-8 is passed over for USERNAME.
  setenv("USER", "bad\xff", 1);
  EXPECT_EQ(hub_device_seed(Call{})["user"], "bob");
  setenv("USER", "ann", 1);
  EXPECT_EQ(hub_device_seed(Call{})["user"], "ann");
}

TEST_F(DeviceSeed, ReportsThisMachine) {
  // Puts the real PATH back so the system's hostname program can run.
  for (auto& [n, v] : saved_)
    if (n == "PATH" && v) setenv("PATH", v->c_str(), 1);
  char name[256] = {0};
  gethostname(name, sizeof name - 1);
  json seed = hub_device_seed(Call{});
  // The seed holds exactly four keys: hostname, user, platform and arch.
  EXPECT_EQ(seed.size(), 4u);
  // The hostname is compared only when the system has a hostname program to ask.
  if (!system("command -v hostname >/dev/null 2>&1")) {
    EXPECT_EQ(seed["hostname"], name);
  }
  EXPECT_EQ(seed["platform"], "linux");
  utsname u{};
  uname(&u);
  std::string m = u.machine;
  // Machine names from uname map to x64 and arm64; any other value only needs to be non-empty.
  if (m == "x86_64") {
    EXPECT_EQ(seed["arch"], "x64");
  } else if (m == "aarch64") {
    EXPECT_EQ(seed["arch"], "arm64");
  } else {
    EXPECT_FALSE(seed["arch"].get<std::string>().empty());
  }
}

}  // namespace
