#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <fstream>
#include <thread>

#include "base/command.h"
#include "base/files.h"
#include "base/random.h"
#include "base/runtime.h"
#include "base/text.h"

namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, LossyReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},  // é € 😀 kept
      {"a\xF0\x9F\x98", "a" + R},                  // a four-byte character cut short: one
      {"\xF0\x9F\x98z", R + "z"},                  // ...also when more text follows
      {"\xE2\x82", R},                             // a three-byte one cut short
      {"\xE9t\xE9", R + "t" + R},                  // Latin-1 bytes
      {"\xC0\x80", R + R},                         // overlong: neither byte starts a sequence
      {"\xED\xA0\x80", R + R + R},                 // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},         // past U+10FFFF
      {"\x80\xBF", R + R},                         // lone continuation bytes
      {"\xFF", R},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_TRUE(valid_utf8(utf8_lossy(c.in)));
  }
}

TEST(Url, FormAndPathDecoding) {
  struct Case {
    std::string in, form;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"a+b%20c", "a b c", "a+b c"},
      {"%2b%2B", "++", "++"},
      {"100%", "100%", "100%"},
      {"%4", "%4", "%4"},
      {"%zz%41", "%zzA", "%zzA"},
      {"Cam%20%F0%9F%98", "Cam " + R, std::nullopt},  // not text: the form reading replaces,
      {"%E9", R, std::nullopt},                       // a path is refused
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_query_value(c.in), c.form) << c.in;
    EXPECT_EQ(percent_decode(c.in), c.path) << c.in;
  }
}

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\xC2\xA0\xE2\x80\x83\xE3\x80\x80 code \xE2\x80\xA8\xC2\x85"), "code");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(trim_white_space("a \xA0"), "a \xA0");  // a stray byte is not a no-break space
  EXPECT_EQ(trim_white_space("\xC2"), "\xC2");
  EXPECT_EQ(leading_white_space("\xE1\x9A\x80\xE2\x81\x9F<x"), 6u);
}

TEST(AsciiLower, LowersAsciiLettersOnly) {
  // header names and hosts: never the locale's case rules, and UTF-8 bytes stay as they are
  EXPECT_EQ(ascii_lower("Content-Type"), "content-type");
  EXPECT_EQ(ascii_lower("HTTPS://ExÃmple"), "https://exÃmple");
  EXPECT_EQ(ascii_lower("@[`{"), "@[`{");
  EXPECT_EQ(ascii_lower(""), "");
}

TEST(OsError, TextNamesTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  try {
    throw_os_error(EACCES);
    FAIL();
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "Permission denied (os error 13)");
  }
}

TEST(Files, ReplacingSetsTheAskedModeAndLeavesNoTemporary) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zq-files-" + random_hex(6));
  fs::create_directories(dir);
  fs::path f = dir / "secrets.json";
  { std::ofstream(f) << "old"; }
  chmod(f.c_str(), 0644);
  write_file_replacing(f, "new", 0600);
  struct stat st {};
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(f);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "new");
  // a folder that cannot be written: the OS error, the old file untouched, nothing left over
  chmod(dir.c_str(), 0500);
  if (access(dir.c_str(), W_OK) != 0) {  // root may write anyway
    EXPECT_THROW(write_file_replacing(f, "newer"), CommandError);
    std::ifstream again(f);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), "new");
  }
  chmod(dir.c_str(), 0700);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(Random, HexOfTheAskedLength) {
  std::string a = random_hex(24), b = random_hex(24);
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex_text(bytes, 4), "000fa5ff");
}

// A task that throws on the pool or a worker is reported, once per place, and the thread lives on.
TEST(Report, SwallowedFailuresSayWhatOncePerPlace) {
  testing::internal::CaptureStderr();
  {
    Runtime rt(1);
    for (int i = 0; i < 3; ++i) {
      rt.blocking([i]() -> int { throw std::runtime_error("disk gone " + std::to_string(i)); }).wait();
      rt.spawn_blocking([] { throw 7; });
      std::promise<void> ran;
      rt.spawn([] { throw std::logic_error("worker fault"); });
      rt.spawn([&ran] { ran.set_value(); });
      EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    }
    EXPECT_EQ(rt.blocking([] { return 5; }).get(), 5);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (char c : err) lines += c == '\n';
  EXPECT_EQ(lines, 2u) << err;
  EXPECT_NE(err.find("runtime: a worker task failed: worker fault"), std::string::npos) << err;
  // the packaged task keeps its own exception; the first bare throw on the pool is the one told
  EXPECT_NE(err.find("runtime: a blocking task failed: an unknown exception"), std::string::npos) << err;
  EXPECT_EQ(err.find("disk gone"), std::string::npos) << err;
}

}  // namespace

TEST(Files, NewFileTakesTheUmaskWhichNoOtherThreadSeesChange) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zq-umask-" + random_hex(6));
  fs::create_directories(dir);
  const mode_t old = umask(027);
  std::atomic<bool> stop{false};
  std::atomic<int> loose{0};
  // files another thread creates meanwhile must keep the process mask
  std::thread other([&] {
    for (int i = 0; !stop; ++i) {
      fs::path p = dir / ("other-" + std::to_string(i % 50));
      int fd = ::open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st {};
      fstat(fd, &st);
      if ((st.st_mode & 0777) != 0640) ++loose;
      close(fd);
      unlink(p.c_str());
    }
  });
  for (int i = 0; i < 300; ++i) {
    fs::path f = dir / ("new-" + std::to_string(i));
    write_file_replacing(f, "x");
    struct stat st {};
    ASSERT_EQ(stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    unlink(f.c_str());
  }
  stop = true;
  other.join();
  umask(old);
  EXPECT_EQ(loose.load(), 0);
  fs::remove_all(dir);
}

// A small tmpfs stands in for a full disk; without the right to mount one the case is skipped.
TEST(Files, RoomToKeepSaysWhenTheDiskIsFullAndAgainWhenItIsFreed) {
  namespace fs = std::filesystem;
  fs::path mnt = fs::temp_directory_path() / ("zq-full-" + random_hex(6));
  fs::create_directories(mnt);
  if (std::system(("mount -t tmpfs -o size=4m tmpfs " + mnt.string() + " 2>/dev/null").c_str()) != 0) {
    fs::remove(mnt);
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  fs::path data = mnt / "data";
  EXPECT_EQ(room_to_keep(data), "");
  EXPECT_TRUE(fs::is_directory(data));
  {
    std::ofstream fill(mnt / "filler", std::ios::binary);
    const std::string block(65536, 'f');
    while (fill.write(block.data(), block.size())) {
    }
  }
  EXPECT_EQ(room_to_keep(data), "No space left on device (os error 28)");
  // what was there stays, and no probe is left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(data), fs::directory_iterator()), 0);
  fs::resize_file(mnt / "filler", 2 * 1024 * 1024);
  EXPECT_EQ(room_to_keep(data), "");
  EXPECT_EQ(std::system(("umount " + mnt.string()).c_str()), 0);
  fs::remove(mnt);
}
