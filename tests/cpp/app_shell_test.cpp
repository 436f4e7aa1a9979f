// The application's own commands away from any window: build information, the replacing file
// writer of save_file, and the protected store's file form.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/app_commands.h"
#include "app/secure_store.h"

namespace fs = std::filesystem;

namespace {

// Makes a new, uniquely named directory under the system temp folder. mkdtemp fills in the
// trailing XXXXXX in place, which is why the template is kept in a mutable string and its data()
// is passed.
fs::path fresh_dir() {
  std::string t = (fs::temp_directory_path() / "zq-shell-XXXXXX").string();
  return fs::path(mkdtemp(t.data()));
}

// Reads the whole file as bytes through its stream buffer, so zero bytes and other non-text
// content come back unchanged.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// The expected key order is not alphabetical, so this test relies on ojson keeping the order in
// which app_info wrote the fields. It also checks the shape of each field: buildTimeMs is unsigned
// and past the given millisecond threshold, commit has exactly seven characters, and arch matches
// the machine name that uname reports.
TEST(AppInfo, FieldsInOrderFromTheBuild) {
  AppState app;
  Call c;
  c.name = "app_info";
  ojson info = ojson::parse(app_info(app, c).text);
  std::vector<std::string> keys;
  for (auto& [k, _] : info.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "buildTimeMs", "commit", "os", "arch"}));
  EXPECT_EQ(info["name"], "Halvicor Zivoridor");
  EXPECT_EQ(info["version"], "1.3.15");
  EXPECT_TRUE(info["buildTimeMs"].is_number_unsigned());
  EXPECT_GT(info["buildTimeMs"].get<uint64_t>(), 1700000000000ull);
  EXPECT_EQ(info["commit"].get<std::string>().size(), 7u);
  EXPECT_EQ(info["os"], "linux");
  utsname u{};
  uname(&u);
  EXPECT_EQ(info["arch"], u.machine);
  // Two calls must produce identical text, so the reply does not vary between calls.
  EXPECT_EQ(app_info(app, c).text, app_info(app, c).text);
}

// These cases show that parse_build_time accepts a plain run of decimal digits that fits in 64
// bits. Every other input gives 0, which cannot be told apart from a genuine "0": the empty
// string, a stray letter, a leading space, a sign, a decimal point, or a value beyond the uint64
// range.
TEST(AppInfo, BuildTimeText) {
  EXPECT_EQ(parse_build_time("1796844675588"), 1796844675588ull);
  EXPECT_EQ(parse_build_time("0"), 0u);
  for (const char* bad : {"", "17968446755x8", " 1796844675588", "-1", "1.5", "99999999999999999999999"})
    EXPECT_EQ(parse_build_time(bad), 0u) << bad;
}

TEST(SaveFileWriter, CreatesReplacesAndKeepsTheOldFileOnFailure) {
  fs::path dir = fresh_dir();
  fs::path target = dir / "programme.csv";
  write_file_replacing(target.string(), "abc");
  EXPECT_EQ(slurp(target), "abc");
  // Sets a non-default mode so the next replacement can show that the file keeps 0640 and does not
  // take on the mode of whatever the writer creates.
  chmod(target.c_str(), 0640);
  // The four bytes include a zero, which shows the content is written by its length and not as a C
  // string.
  write_file_replacing(target.string(), std::string("\x01\x02\x00\x03", 4));
  EXPECT_EQ(slurp(target), std::string("\x01\x02\x00\x03", 4));
  struct stat st {};
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its permissions";
  // An empty payload still replaces the file, leaving it at zero bytes rather than untouched.
  write_file_replacing(target.string(), "");
  EXPECT_EQ(fs::file_size(target), 0u);

  // A write that fails half way (here: the file size limit) leaves the old content in place.
  write_file_replacing(target.string(), "the operator's file");
  // With SIGXFSZ ignored, going past RLIMIT_FSIZE makes the write fail with an error instead of
  // killing the test process. Lowering the soft limit to 4096 bytes makes the 100000-byte write
  // fail partway through.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  std::string error;
  try {
    write_file_replacing(target.string(), std::string(100000, 'x'));
  } catch (const CommandError& e) {
    error = e.what();
  }
  // The old limit is restored right after the attempt, before anything else in the test writes
  // files.
  setrlimit(RLIMIT_FSIZE, &old);
  // The message pairs the system's error text with its errno number, in the form "text (os error
  // N)".
  EXPECT_EQ(error, "File too large (os error 27)");
  EXPECT_EQ(slurp(target), "the operator's file");
  size_t files = 0;
  // Only the target may remain in the directory, so any temporary file the writer used for the
  // failed attempt must have been removed.
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left behind";

  // A folder that cannot take files.
  try {
    // The parent folder does not exist, so the writer must throw. ADD_FAILURE records the case
    // where it returns normally instead.
    write_file_replacing((dir / "missing" / "x.csv").string(), "abc");
    ADD_FAILURE() << "no error";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
  fs::remove_all(dir);
}

// FileOnly mode keeps the keyring out of the test. The folder is passed on every call, and a
// second instance created later reads what the first one wrote, which stands in for a restart of
// the app.
TEST(SecureStore, FileFormIsPrivateAndSurvivesARestart) {
  fs::path dir = fresh_dir() / "com.tarnquist.countdown";
  {
    // The inner scope ends the first store before its file is inspected from outside.
    SecureStore s(SecureStore::Mode::FileOnly);
    EXPECT_FALSE(s.uses_keyring());
    EXPECT_EQ(s.get(dir, "tunnel-token"), std::nullopt);
    s.set(dir, "tunnel-token", std::string("tok-123"));
    s.set(dir, "view-key", std::string("k\xC3\xA9y"));
    EXPECT_EQ(s.get(dir, "tunnel-token"), "tok-123");
  }
  fs::path file = dir / SecureStore::kFileName;
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  // The secrets file must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  SecureStore again(SecureStore::Mode::FileOnly);
  EXPECT_EQ(again.get(dir, "view-key"), "k\xC3\xA9y");
  // Passing nullopt as the value deletes the key. Afterwards the raw file text is searched to
  // confirm that the old value is not still there.
  again.set(dir, "tunnel-token", std::nullopt);
  EXPECT_EQ(again.get(dir, "tunnel-token"), std::nullopt);
  EXPECT_EQ(slurp(file).find("tok-123"), std::string::npos) << "a removed secret is gone from the file";
  again.set(dir, "never-set", std::nullopt);  // removing what is absent is fine
  stat(file.c_str(), &st);
  // Rewriting the file after removals must keep mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // With no data folder, get throws CommandError instead of reading from some other location.
  EXPECT_THROW(again.get(std::nullopt, "view-key"), CommandError);
  fs::remove_all(dir.parent_path());
}

// Cuts a valid store file in half so it no longer parses. On the next read the store renames it to
// a name starting "secrets.damaged-" in the same folder, keeping its bytes and its 0600 mode. It
// reports that name through damaged_kept_as and then behaves as an empty store.
TEST(SecureStore, ADamagedFileIsKeptAsideAndNeverWrittenOver) {
  fs::path dir = fresh_dir() / "com.tarnquist.countdown";
  fs::path file = dir / SecureStore::kFileName;
  {
    SecureStore s(SecureStore::Mode::FileOnly);
    s.set(dir, "zq-passes", std::string(R"({"passes":[{"id":"p1","name":"Kofi"}]})"));
    s.set(dir, "view-key", std::string("k-1"));
  }
  const std::string whole = slurp(file);
  const std::string cut = whole.substr(0, whole.size() / 2);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;

  SecureStore s(SecureStore::Mode::FileOnly);
  // The damage is found only when a read touches the file, so damaged_kept_as stays empty until
  // the first get.
  EXPECT_EQ(s.damaged_kept_as(), std::nullopt);
  EXPECT_EQ(s.get(dir, "view-key"), std::nullopt);  // read as a fresh store
  auto aside = s.damaged_kept_as();
  ASSERT_TRUE(aside.has_value());
  // rfind with start position 0 works as a starts-with test: it returns 0 only when the name
  // begins with the prefix.
  EXPECT_EQ(aside->rfind("secrets.damaged-", 0), 0u) << *aside;
  EXPECT_EQ(slurp(dir / *aside), cut) << "the damaged bytes are kept as they were";
  struct stat st {};
  ASSERT_EQ(stat((dir / *aside).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The original file name is now free, which lets the next set create a new store file there.
  EXPECT_FALSE(fs::exists(file));
  // the next save starts a new store beside it
  s.set(dir, "view-key", std::string("k-2"));
  EXPECT_EQ(s.get(dir, "view-key"), "k-2");
  EXPECT_EQ(slurp(dir / *aside), cut);

  // damaged again within the same second: another name, the first one untouched
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"view-key\":";
  // Reading the freshly damaged file again gives an empty result, and damaged_kept_as now reports
  // the newer aside name.
  EXPECT_EQ(s.get(dir, "view-key"), std::nullopt);
  auto second = s.damaged_kept_as();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *aside);
  EXPECT_EQ(slurp(dir / *aside), cut);
  EXPECT_EQ(slurp(dir / *second), "{\"view-key\":");
  // a store that is valid JSON but not a map counts as damaged too
  std::ofstream(file, std::ios::binary | std::ios::trunc) << "[1,2]";
  EXPECT_EQ(s.get(dir, "x"), std::nullopt);
  // damaged_kept_as is dereferenced directly because the earlier steps showed it gets set; here it
  // names a third aside file.
  EXPECT_EQ(slurp(dir / *s.damaged_kept_as()), "[1,2]");
  fs::remove_all(dir.parent_path());
}

// A default AppState has no data folder, yet the errors expected here are argument errors. So both
// arguments are type-checked before any folder lookup.
TEST(SecureStore, CommandsReadTheirArguments) {
  AppState app;  // no host: no data folder
  Call c;
  c.name = "secure_set";
  // An integer key produces a message that names the key, the command, the type and value found,
  // and the expected type.
  c.args = {{"key", 5}};
  try {
    secure_set(app, c);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "invalid args `key` for command `secure_set`: invalid type: integer `5`, expected a string");
  }
  c.args = {{"key", "a"}, {"value", true}};
  try {
    secure_set(app, c);
    ADD_FAILURE();
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("invalid args `value` for command `secure_set`: ", 0), 0u) << e.what();
  }
}

// save_file takes its arguments in two forms. One is a JSON call carrying text or bytes. The other
// is a raw call whose body is the content and whose other arguments arrive as a JSON object in the
// x-args header.
TEST(SaveRequest, JsonAndRawFormsReadTheSame) {
  Call js;
  js.name = "save_file";
  js.args = json{{"name", "r\u00e9port.csv"}, {"filterName", "CSV"}, {"extensions", {"csv"}}, {"text", "a,b"}};
  SaveRequest a = read_save_request(js);
  EXPECT_EQ(a.name, "r\u00e9port.csv");
  EXPECT_EQ(a.content(), "a,b");

  Call nums = js;
  nums.args.erase("text");
  // A list of numbers from 0 to 255 becomes raw bytes, including a zero byte.
  nums.args["bytes"] = {0, 255, 10};
  EXPECT_EQ(read_save_request(nums).content(), std::string("\x00\xff\n", 3));

  Call raw;
  raw.name = "save_file";
  raw.raw = true;
  raw.body = std::string("\x00\x01zz", 4);
  // Header text is ASCII only: the name's accent travels as a JSON escape.
  raw.headers["x-args"] = R"({"name":"r\u00e9port.bin","filterName":"Data","extensions":["bin","dat"]})";
  SaveRequest r = read_save_request(raw);
  EXPECT_EQ(r.name, "r\u00e9port.bin");
  EXPECT_EQ(r.filter_name, "Data");
  EXPECT_EQ(r.extensions, (std::vector<std::string>{"bin", "dat"}));
  // In the raw form, content() returns a reference to the call's own body, and comparing addresses
  // proves no copy was made. After a move, the content still equals that body.
  EXPECT_EQ(&r.content(), &raw.body) << "the body is written where it lies, not copied";
  SaveRequest moved = std::move(r);
  EXPECT_EQ(moved.content(), raw.body);
}

// A missing header is reported the same way as a missing name key. A header that is not valid
// JSON, or is not an object, gets one fixed message. A field of the wrong type gets the usual
// invalid-args error.
TEST(SaveRequest, RawFormErrors) {
  Call raw;
  raw.name = "save_file";
  raw.raw = true;
  raw.body = "x";
  // Sets or removes the x-args header, then returns either the error text or "no error".
  auto message = [&](const char* header) {
    if (header) raw.headers["x-args"] = header; else raw.headers.erase("x-args");
    try {
      read_save_request(raw);
    } catch (const CommandError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(nullptr), "invalid args `name` for command `save_file`: command save_file missing required key name");
  EXPECT_EQ(message("{\"name\":"), "command save_file expected its arguments as a JSON object in the x-args header");
  EXPECT_EQ(message("[1]"), "command save_file expected its arguments as a JSON object in the x-args header");
  EXPECT_EQ(message(R"({"name":"a","filterName":"b","extensions":"csv"})").rfind("invalid args `extensions`", 0), 0u);
}
