/*
 * Tests the args helpers that read typed values out of a Call. It covers what each reader returns
 * for good input, and the error text for missing keys, wrong types and out-of-range numbers. It
 * also covers a raw-body call, which refuses JSON key reads but still exposes its headers.
 */
#include <gtest/gtest.h>

#include "../fixtures/common/calls.h"
#include "base/command.h"

namespace {

TEST(Args, ReadsEachKind) {
  Call c = call("x", {{"t", "a"}, {"b", true}, {"n", -5}, {"f", 7.0}, {"p", 65535}, {"l", {"a", "b"}},
                      {"y", {0, 255}}});
  EXPECT_EQ(args::text(c, "t"), "a");
  EXPECT_TRUE(args::boolean(c, "b"));
  EXPECT_EQ(args::i32(c, "n"), -5);
  // i32 accepts a float with no fraction, such as 7.0; the failure cases below show that 1.5 is
  // refused.
  EXPECT_EQ(args::i32(c, "f"), 7);
  EXPECT_EQ(args::port(c, "p"), 65535);
  EXPECT_EQ(args::text_list(c, "l").size(), 2u);
  EXPECT_EQ(args::byte_list(c, "y")[1], 255);
  EXPECT_FALSE(args::opt_text(c, "absent"));
  // A null value counts as absent for the optional readers.
  EXPECT_FALSE(args::opt_boolean(call("x", {{"r", nullptr}}), "r"));
  // any returns JSON null for a missing key instead of throwing.
  EXPECT_TRUE(args::any(c, "absent").is_null());
}

// Every error starts with "invalid args `key` for command `name`: " and then names the expected
// kind. Numbers outside the range are refused: 2147483648 for i32, 65536 and -1 for u16, and 256
// for u8.
TEST(Args, FailuresNameKeyAndCommand) {
  struct Case {
    json a;
    std::function<void(const Call&)> read;
    std::string starts;
    std::string contains;
  } cases[] = {
      {json::object(), [](const Call& c) { args::text(c, "url"); }, "invalid args `url` for command `cmd`: ",
       "command cmd missing required key url"},
      {{{"url", 3}}, [](const Call& c) { args::text(c, "url"); }, "invalid args `url` for command `cmd`: ",
       "expected a string"},
      {{{"monitorX", 1.5}}, [](const Call& c) { args::i32(c, "monitorX"); }, "invalid args `monitorX`", "i32"},
      {{{"n", 2147483648LL}}, [](const Call& c) { args::i32(c, "n"); }, "invalid args `n`", "i32"},
      {{{"p", 65536}}, [](const Call& c) { args::port(c, "p"); }, "invalid args `p`", "u16"},
      {{{"p", -1}}, [](const Call& c) { args::port(c, "p"); }, "invalid args `p`", "u16"},
      {{{"y", {1, 256}}}, [](const Call& c) { args::byte_list(c, "y"); }, "invalid args `y`", "u8"},
      {{{"l", {"a", 1}}}, [](const Call& c) { args::text_list(c, "l"); }, "invalid args `l`", "string"},
      {{{"b", "true"}}, [](const Call& c) { args::boolean(c, "b"); }, "invalid args `b`", "boolean"},
  };
  for (auto& k : cases) {
    Call c = call("cmd", k.a);
    std::string e = error_of([&] { k.read(c); });
    EXPECT_EQ(e.rfind(k.starts, 0), 0u) << e;
    EXPECT_NE(e.find(k.contains), std::string::npos) << e;
  }
}

// A raw call refuses JSON key reads with its own message. header gives "" both for a missing
// header and for a non-ASCII value, while a tab passes through.
TEST(Args, RawBodyToJsonCommandAndHeaders) {
  Call c;
  c.name = "save_file";
  c.raw = true;
  c.headers = {{"x-name", "clip.mp3"}, {"x-bad", "caf\xc3\xa9"}, {"x-tab", "a\tb"}};
  EXPECT_EQ(error_of([&] { args::text(c, "name"); }),
            "invalid args `name` for command `save_file`: command save_file expected a value for key name but the "
            "call carried a bytes payload");
  EXPECT_EQ(args::header(c, "x-name"), "clip.mp3");
  EXPECT_EQ(args::header(c, "x-bad"), "");
  EXPECT_EQ(args::header(c, "x-tab"), "a\tb");
  EXPECT_EQ(args::header(c, "x-none"), "");
}

}  // namespace
