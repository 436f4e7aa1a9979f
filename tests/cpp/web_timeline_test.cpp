// The crew timeline's tag route (checks, limit, sender naming, relay) and the per-viewer cut
// of the timeline blob.
#include <gtest/gtest.h>

#include "web/access.h"
#include "web/server.h"
#include "web_harness.h"

using namespace webtest;

namespace {

const std::string kPassTok = "tokS-0123456789abcdef";
const std::string kViewTok = "tokV-0123456789abcdef";

// Builds a tag request whose compact JSON the server parses. The name defaults to "Ana", which is
// the "who" the first test sees relayed for a sender with no token.
std::string body(const std::string& op, const std::string& item, const json& tag, const std::string& name = "Ana") {
  return json{{"name", name}, {"op", op}, {"item", item}, {"tag", tag}}.dump();
}

// Waits a little over a second so that the next posts fall in a fresh limit window. The second
// test calls it before every third post, because the first test shows a fourth post within one
// window refused with 429.
void next_window() { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); }

TEST(WebTimeline, ChecksShapeThenTagPermissionThenTheEdit) {
  Server s;
  s.set_passes({{"passes", {pass("V", kViewTok, {"view", "crew"})}}});
  s.start();
  std::string two_byte(33, ' ');
  std::string item33;
  for (int i = 0; i < 33; ++i) item33 += "\xc3\xa9";  // é: 66 bytes, 33 characters
  // the compact text of {"t":"…"} is 8 bytes plus the text
  json tag4000 = {{"t", std::string(3992, 'x')}};
  // The compact tag text is 8 + 3993 = 4001 bytes, one over the cap. tag4000 (8 + 3992) is
  // accepted later, so the cap is 4000 bytes of the tag's compact text.
  json tag4001 = {{"t", std::string(3993, 'x')}};
  // One refused request: the token to send (empty means none), the raw body, the expected status,
  // and the text the response body must start with.
  struct Case {
    std::string token, body;
    long status;
    const char* text;
  };
  // Shape errors come first as 422 (missing, duplicated or wrongly typed field), then malformed
  // JSON as 400. Next, kViewTok's pass, which lacks "tag", gets 401. Last come "bad tag" 400s: op
  // spelled in another case or unknown, an item of 65 bytes or of 33 two-byte characters (64 'i'
  // pass later, so the item limit counts bytes), and a tag that is not an object or is too large.
  const Case cases[] = {
      {"", R"({"op":"save","item":"i","tag":{}})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"", R"({"name":"a","op":"save","op":"delete","item":"i","tag":{}})", 422,
       "Failed to deserialize the JSON body into the target type: duplicate field `op`"},
      {"", R"({"name":1,"op":"save","item":"i","tag":{}})", 422,
       "Failed to deserialize the JSON body into the target type: invalid type: integer, expected a string"},
      {"", R"({"name":"a","op":"save","item":"i"})", 422,
       "Failed to deserialize the JSON body into the target type: missing field `tag`"},
      {"", "{", 400, "Failed to parse the request body as JSON: "},
      {kViewTok, body("save", "i", json::object()), 401, "login required"},
      {"", body("Save", "i", json::object()), 400, "bad tag"},
      {"", body("remove", "i", json::object()), 400, "bad tag"},
      {"", body("save", std::string(65, 'i'), json::object()), 400, "bad tag"},
      {"", body("save", item33, json::object()), 400, "bad tag"},
      {"", body("save", "i", nullptr), 400, "bad tag"},
      {"", body("save", "i", json::array()), 400, "bad tag"},
      {"", body("save", "i", "x"), 400, "bad tag"},
      {"", body("save", "i", tag4001), 400, "bad tag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    Resp r = s.post_json("/api/timeline", c.body, c.token);
    EXPECT_EQ(r.status, c.status);
    // rfind with position 0 is a prefix test, so any parser detail after the expected text (as for
    // the "{" body) doesn't matter.
    EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << r.body;
  }
  // No refused request reached the relay recorder.
  EXPECT_TRUE(s.rec.all().empty());

  // none of the refusals above used up the limit; white space in the body does not count
  std::string spaced = body("save", std::string(64, 'i'), tag4000);
  // The spaces go right after the opening brace, so the body stays valid JSON. The item is exactly
  // 64 bytes and the tag exactly 4000 compact bytes: both at their limits.
  spaced.insert(1, std::string(200, ' '));
  EXPECT_EQ(s.post_json("/api/timeline", spaced).status, 204);
  EXPECT_EQ(s.post_json("/api/timeline", body("delete", "", json::object())).status, 204);
  EXPECT_EQ(s.post_json("/api/timeline", body("save", "i", {{"id", "t1"}})).status, 204);
  // This is the fourth accepted-shape post in the same window, so it is refused with 429.
  Resp slow = s.post_json("/api/timeline", body("save", "i", json::object()));
  EXPECT_EQ(slow.status, 429);
  EXPECT_EQ(slow.body, "slow down");
  EXPECT_EQ(s.post_json("/api/timeline", body("Save", "i", json::object())).status, 400);  // still checked first
  auto seen = s.rec.all();
  // Only the three 204 posts were relayed; the 429 and the 400 left no record.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].event, "qv-sync");
  // A sender with no token is relayed with role "view" and an empty pass.
  EXPECT_EQ(seen[2].payload.dump(),
            R"({"from":"web","item":"i","op":"save","pass":"","role":"view","tag":{"id":"t1"},"type":"timeline","who":"Ana"})");
}

TEST(WebTimeline, NamesTheSenderByPassSessionOrCleanedName) {
  Server s;
  // The pass holder's own name "Sam" replaces whatever name they type, as the cases below expect.
  s.set_passes({{"passes", {pass("S", kPassTok, {"crew", "tag"}, {{"name", "Sam"}})}}});
  s.start("op");
  std::string op = s.login("op");
  struct Case {
    std::string token, name, who, role, pass;
  };
  // Each case gives: token, typed name, expected relayed who, role, pass id. Control, C1 and
  // zero-width-free trailing blanks are stripped; an all-blank name becomes "Crew"; long names are
  // cut to 38 characters after trimming. A typed name matching the pass holder's or the desk's
  // name without the matching credential gets " (guest)". Case ("sAM") and a leading emoji don't
  // prevent the match.
  const Case cases[] = {
      {kPassTok, "Mallory", "Sam", "view", "S"},
      {op, "Desk", "Desk", "control", ""},
      {"", std::string("\x01\x1f \t") + "\xc2\x85" + "  ", "Crew", "view", ""},
      {"", "  " + std::string(45, 'n'), std::string(38, 'n'), "view", ""},
      {"", "Zo\x7f\xc2\x9f" "e \xe2\x80\x83", "Zoe", "view", ""},
      // a pass holder's name or the desk's, typed without the pass, is marked as the chat marks it
      {"", "sAM", "sAM (guest)", "view", ""},
      {"", "\xF0\x9F\x8E\x9B Control\xE2\x80\x8B desk", "Control\xE2\x80\x8B desk (guest)", "view", ""},
      {op, "Control desk", "Control desk (guest)", "control", ""},
      {kPassTok, "Control desk", "Sam", "view", "S"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Starts a new window before posts 0, 3 and 6, so no window holds more than three posts.
    if (n++ % 3 == 0) next_window();
    EXPECT_EQ(s.post_json("/api/timeline", body("save", "i", json::object(), c.name), c.token).status, 204);
  }
  auto seen = s.rec.all();
  // One relayed record per case, in case order.
  ASSERT_EQ(seen.size(), std::size(cases));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].payload["who"], cases[i].who);
    EXPECT_EQ(seen[i].payload["role"], cases[i].role);
    EXPECT_EQ(seen[i].payload["pass"], cases[i].pass);
  }
  next_window();
  // With the recorder reporting no main window the relay fails, and the route answers 500 with
  // some message.
  s.rec.has_main = false;
  Resp failed = s.post_json("/api/timeline", body("save", "i", json::object()));
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());
}

TEST(WebTimeline, BlobCarriesDepartmentOnlyCuesOnlyToThoseWhoHoldTheDepartment) {
  Server s;
  // Pass S holds the "sound" department; pass V holds none.
  s.set_passes({{"passes",
                 {pass("S", kPassTok, {"crew"}, {{"depts", {"sound"}}}), pass("V", kViewTok, {"crew"})}}});
  s.start("op");
  std::string op = s.login("op");
  // Cue a is internal to sound, b is internal to projection, and c is not internal and belongs to
  // no department.
  json blob = json::parse(R"({"depts":[],"sheets":{"i1":[{"id":"a","dept":"sound","internal":true},
      {"id":"b","dept":"projection","internal":true},{"id":"c","dept":"","internal":false}]},
      "locks":{"everyone":false}})");
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "timeline"}, {"json", blob.dump()}}));
  // Fetches the timeline blob as the given token sees it and joins the ids of sheet i1 in order.
  auto ids = [&](const std::string& token) {
    Resp r = s.get("/api/blob/timeline?token=" + token);
    EXPECT_EQ(r.status, 200);
    std::string out;
    json got = json::parse(r.body);
    for (auto& t : got["sheets"]["i1"]) out += t["id"].get<std::string>();
    return out;
  };
  // The desk session sees every cue. S sees its own department's internal cue plus the shared one.
  // V and a request with no token see only the shared cue.
  EXPECT_EQ(ids(op), "abc");
  EXPECT_EQ(ids(kPassTok), "ac");
  EXPECT_EQ(ids(kViewTok), "c");
  EXPECT_EQ(ids(""), "c");
}

}  // namespace
