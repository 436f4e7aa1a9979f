// The phone chat route on a real server: who may post, what reaches the control window, the
// body reader's refusals and the shared post limit; and the control-character cleaner.
#include <gtest/gtest.h>

#include <fstream>

#include "web/chat.h"
#include "web_harness.h"

using namespace webtest;

namespace {

const std::string kChat = "tokChat-0123456789abcdef";
const std::string kNoChat = "tokView-0123456789abcdef";
const std::string kNoName = "tokAnon-0123456789abcdef";

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ChatClean, DropsControlCharactersAndCountsCodePoints) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // outside the Basic Multilingual Plane
  struct Case {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"a\tb\r\nc", 500, "ab\nc"},
      {std::string("x\0y", 3) + "\x7f" + "\xC2\x85" + "\xC2\x9F" + "\xC2\xA0z", 500, "xy\xC2\xA0z"},
      {rep("a", 600), 500, rep("a", 500)},
      {rep(emoji, 501), 500, rep(emoji, 500)},
      {rep("\t", 10) + "abc", 2, "ab"},  // dropped characters do not count
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_text(c.in, c.max), c.out);
  }
}

struct Sent {
  std::string token, body;
};

// Posts at most three a second so the shared limit does not answer for the cases.
std::vector<Resp> paced(Server& s, const std::vector<Sent>& sends) {
  std::vector<Resp> out;
  for (size_t i = 0; i < sends.size(); ++i) {
    if (i && i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    out.push_back(s.post_json("/api/chat", sends[i].body, sends[i].token));
  }
  return out;
}

TEST(ChatRoute, RelaysCleanedMessagesWithTheSendersNameAndRole) {
  Server s;
  json named = pass("P", kChat, {"chat"});
  named["name"] = "Stage left";
  json anon = pass("Q", kNoName, {"chat", "view"});
  anon["name"] = "";
  s.set_passes({{"passes", {named, anon}}});
  s.start("op", "vp");
  std::string op = s.login("op");
  std::vector<Resp> got = paced(s, {
      {op, R"({"name":"  Ann\u0007 ","text":"  hello  "})"},
      {kChat, R"({"name":"Someone else","text":"a\tb\r\nc"})"},
      {kNoName, R"(["typed", "x"])"},
      {s.login("vp"), json{{"name", rep("n", 60)}, {"text", rep(" ", 10) + rep("z", 600)}}.dump()},
      {op, R"({"name":"\u0001 \u0002","text":"hi","extra":1})"},
  });
  for (auto& r : got) {
    EXPECT_EQ(r.status, 204) << r.body;
    EXPECT_EQ(r.body, "");
  }
  auto seen = s.rec.all();
  ASSERT_EQ(seen.size(), 5u);
  for (auto& e : seen) {
    EXPECT_EQ(e.event, "qv-sync");
    EXPECT_EQ(e.payload["type"], "chat");
    EXPECT_EQ(e.payload["from"], "web");
  }
  EXPECT_EQ(seen[0].payload, (json{{"type", "chat"}, {"from", "web"}, {"who", "Ann"}, {"text", "hello"},
                                   {"role", "control"}, {"pass", nullptr}}));
  EXPECT_EQ(seen[1].payload["who"], "Stage left");
  EXPECT_EQ(seen[1].payload["pass"], "P");
  EXPECT_EQ(seen[1].payload["role"], "view");
  EXPECT_EQ(seen[1].payload["text"], "ab\nc");
  EXPECT_EQ(seen[2].payload["who"], "Guest");  // a pass's own (empty) name wins over the typed one
  EXPECT_EQ(seen[2].payload["pass"], "Q");
  EXPECT_EQ(seen[3].payload["who"], rep("n", 40));
  EXPECT_EQ(seen[3].payload["text"], rep("z", 490));  // the cap comes before the trim
  EXPECT_EQ(seen[3].payload["role"], "view");
  EXPECT_EQ(seen[4].payload["who"], "Guest");
}

// The table the desk's own check is tested against too (tests/js/chat_names.test.js).
TEST(ChatGuestName, NamesThatReadAlikeAreTheSameName) {
  std::ifstream in(ZQ_SOURCE_DIR "/tests/fixtures/chat/name_variants.json");
  ASSERT_TRUE(in.good());
  json table = json::parse(in);
  ASSERT_GT(table["cases"].size(), 0u);
  for (const auto& c : table["cases"]) {
    const std::string owner = c["owner"], typed = c["typed"], what = c["what"];
    const bool same = c["same"];
    // as a pass holder's name, and (for the desk's) as the desk's own
    const std::string as_pass = guest_chat_name(typed, {owner});
    EXPECT_EQ(as_pass.ends_with(" (guest)"), same) << what << ": " << as_pass;
    if (owner == "Control desk") {
      EXPECT_EQ(guest_chat_name(typed, {}).ends_with(" (guest)"), same) << what;
    }
  }
}

TEST(ChatGuestName, NamesOfPassesAndTheDeskStayWithTheirHolders) {
  const std::string mark = "\xF0\x9F\x8E\x9B";
  const std::vector<std::string> passes = {"Stage left", "Kofi", ""};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"Ann", "Ann"},
      {"kofi", "kofi (guest)"},
      {"STAGE LEFT", "STAGE LEFT (guest)"},
      {"Control desk", "Control desk (guest)"},
      {mark + " Control desk", "Control desk (guest)"},
      {mark + "\xEF\xB8\x8F Kofi", "Kofi (guest)"},
      {mark + " Ann", "Ann"},
      {mark, ""},
      {"Kofi2", "Kofi2"},
      {"", ""},
      // bidi controls go where the name comes in, so a reversed name shows as it was typed
      {"\xE2\x80\xAE" "ksed lortnoC", "ksed lortnoC"},
      {"\xE2\x81\xA6" "Ann" "\xE2\x81\xA9", "Ann"},
      {"\xE2\x80\x8F" "Kofi", "Kofi (guest)"},
      // the mark behind a zero-width space or a word joiner is still the mark
      {"\xE2\x80\x8B" + mark + " Control desk", "Control desk (guest)"},
      {"\xE2\x81\xA0" + mark + " Ann", "Ann"},
  };
  for (const auto& c : cases) EXPECT_EQ(guest_chat_name(c.in, passes), c.out) << c.in;
  EXPECT_EQ(clean_sender_name("\xE2\x80\xAE" "ksed lortnoC " "\xE2\x80\x8E"), "ksed lortnoC") << "a cue editor's name too";
  // the mark and the suffix keep the name within the 40 characters the desk keeps
  const std::string long_name = rep("k", 40);
  EXPECT_EQ(guest_chat_name(long_name, {long_name}), rep("k", 32) + " (guest)");

  Server s;
  json named = pass("P", kChat, {"chat"});
  named["name"] = "Kofi";
  s.set_passes({{"passes", {named}}});
  s.start("op", "");
  std::vector<Resp> got = paced(s, {{"", R"({"name":"KOFI","text":"hi"})"}, {kChat, R"({"name":"x","text":"hi"})"},
                                    {"", json{{"name", mark + " Control desk"}, {"text", "hi"}}.dump()}});
  for (auto& r : got) EXPECT_EQ(r.status, 204) << r.body;
  auto seen = s.rec.all();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].payload["who"], "KOFI (guest)");
  EXPECT_EQ(seen[1].payload["who"], "Kofi");  // the holder
  EXPECT_EQ(seen[2].payload["who"], "Control desk (guest)");
}

TEST(ChatRoute, RefusalsRelayNothingAndUseNoSlotOfTheLimit) {
  Server s;
  s.set_passes({{"passes", {pass("V", kNoChat, {"view"})}}});
  s.start("op", "vp");
  std::string op = s.login("op");
  const std::string dm = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string token, body, type;
    long status;
    std::string text;
  } cases[] = {
      {op, R"({"name":"a","text":"b"})", "text/plain", 415, "Expected request with `Content-Type: application/json`"},
      {op, "{not json", "application/json", 400, "Failed to parse the request body as JSON: "},
      {op, R"({"name":"a","name":"b","text":"c"})", "application/json", 422, dm + "duplicate field `name`"},
      {op, R"({"name":"a"})", "application/json", 422, dm + "missing field `text`"},
      {op, R"({"name":"a","text":5})", "application/json", 422, dm + "invalid type: "},
      {op, R"(["a","b","c"])", "application/json", 422, dm + "invalid length 3, expected struct ChatReq with 2 elements"},
      {op, R"("hi")", "application/json", 422, dm + "invalid type: "},
      {"", R"({"name":"a","text":"b"})", "application/json", 401, "login required"},
      {kNoChat, R"({"name":"a","text":"b"})", "application/json", 401, "login required"},
      {op, R"({"name":"a","text":" \n\u0003\t "})", "application/json", 400, "empty message"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    std::vector<std::string> h = {"Content-Type: " + c.type, "Authorization: Bearer " + c.token};
    Resp r = request("POST", s.base + "/api/chat", c.body, h);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.substr(0, c.text.size()), c.text);
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(s.rec.all().empty());

  // None of the above took a slot: three posts pass, the fourth is refused, and an empty text
  // is still answered 400 while the limit is full.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string ok = R"({"name":"a","text":"b"})";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.post_json("/api/chat", ok, op).status, 204);
  Resp full = s.post_json("/api/chat", ok, op);
  EXPECT_EQ(full.status, 429);
  EXPECT_EQ(full.body, "slow down");
  EXPECT_EQ(s.post_json("/api/chat", R"({"name":"a","text":"  "})", op).status, 400);
  EXPECT_EQ(s.rec.all().size(), 3u);
}

TEST(ChatRoute, OpenServerTakesAnyoneAndAFailedRelayIs500) {
  Server s;
  s.start();
  Resp r = s.post_json("/api/chat", R"({"name":"Bo","text":"hey"})");
  EXPECT_EQ(r.status, 204);
  ASSERT_EQ(s.rec.all().size(), 1u);
  EXPECT_EQ(s.rec.all()[0].payload["who"], "Bo");
  EXPECT_EQ(s.rec.all()[0].payload["role"], "view");
  {
    std::lock_guard<std::mutex> lk(s.rec.mu);
    s.rec.has_main = false;
  }
  r = s.post_json("/api/chat", R"({"name":"Bo","text":"hey"})");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "window not found: main");
  EXPECT_EQ(request("GET", s.base + "/api/chat").status, 405);
}

}  // namespace
