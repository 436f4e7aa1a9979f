// The live half: snapshot and blob routes, the event stream, the action relay and the NDI
// preview route's access check and hand-off.
#include <gtest/gtest.h>

#include "base/time.h"
#include "web/access.h"
#include "web/server.h"
#include "web_harness.h"

using namespace webtest;

namespace {

// The same token strings get different permissions in each test through pass(), so a case's
// outcome comes from that test's pass list, not from the token text.
const std::string kTokA = "tokA-0123456789abcdef";
const std::string kTokB = "tokB-0123456789abcdef";
const std::string kTokC = "tokC-0123456789abcdef";

// The stream count trails clients connecting and leaving, so tests poll it through eventually()
// rather than reading it once.
size_t clients(Server& s) { return s.clients(); }

TEST(WebSnapshot, AnswersTheLiveReplyAndChecksTheQueryToken) {
  Server s;
  s.start();
  Resp r = s.get("/api/snapshot");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  // With nothing published, snap is null while now still carries the server clock in milliseconds;
  // the 5000 ms tolerance only absorbs start-up and request time.
  json j = json::parse(r.body);
  EXPECT_TRUE(j["snap"].is_null());
  EXPECT_NEAR(double(j["now"].get<int64_t>()), double(now_ms()), 5000);
  s.publish(R"({"state":{"x":1}})");
  // The published text comes back parsed under snap, so the route embeds it as JSON rather than as
  // a quoted string.
  EXPECT_EQ(json::parse(s.get("/api/snapshot").body)["snap"], (json{{"state", {{"x", 1}}}}));

  // Repeating the token key is answered 400 with the query reader's own message, not with a login
  // refusal.
  Resp dup = s.get("/api/snapshot?token=a&token=b");
  EXPECT_EQ(dup.status, 400);
  EXPECT_EQ(dup.body, "Failed to deserialize query string: duplicate field `token`");

  // Started with no operator password but a viewer password, so every read route demands a token.
  Server locked;
  locked.start("", "vp");
  Resp no = locked.get("/api/snapshot");
  EXPECT_EQ(no.status, 401);
  EXPECT_EQ(no.body, "login required");
  EXPECT_EQ(no.header("content-type"), "text/plain; charset=utf-8");
  // only the query counts for the read routes
  std::string t = locked.login("vp");
  EXPECT_EQ(locked.get("/api/snapshot", {"Authorization: Bearer " + t}).status, 401);
  EXPECT_EQ(locked.get("/api/snapshot?token=" + t).status, 200);
}

TEST(WebBlob, EachKeyHasItsPermission) {
  Server s;
  // V may only view, R views and is a remote, and C is crew; the table below shows which of these
  // opens each key.
  s.set_passes({{"passes",
                 {pass("V", kTokA, {"view"}), pass("R", kTokB, {"view", "remote"}), pass("C", kTokC, {"crew"})}}});
  s.start("", "vp");
  // Each blob holds its own key in an array, so a body shows which key was served.
  for (const char* k : {"media", "library", "timeline", "activity", "chat"})
    web_publish_blob(s.web, call("web_publish_blob", {{"key", k}, {"json", std::string("[\"") + k + "\"]"}}));
  struct Case {
    const std::string& token;
    const char* key;
    long status;
  };
  // Traced from the table: media and activity open to view (V), library needs what R adds over V,
  // timeline opens to C and not to V, chat stays shut to a view-only pass, and an unknown key
  // answers 200 to the crew pass.
  const Case cases[] = {
      {kTokA, "media", 200},   {kTokA, "activity", 200}, {kTokA, "library", 401}, {kTokA, "timeline", 401},
      {kTokB, "library", 200}, {kTokB, "timeline", 401}, {kTokC, "timeline", 200}, {kTokC, "media", 401},
      {kTokA, "chat", 401},    {kTokC, "unknown", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.token);
    Resp r = s.get(std::string("/api/blob/") + c.key + "?token=" + c.token);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r.body, "login required");
    }
  }
  Resp stored = s.get("/api/blob/media?token=" + kTokA);
  EXPECT_EQ(stored.body, "[\"media\"]");
  EXPECT_EQ(stored.header("cache-control"), "no-store");
  // a key never published (keys are case-sensitive) is null with the JSON type only
  Resp missing = s.get("/api/blob/Chat?token=" + kTokA);
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body, "null");
  EXPECT_EQ(missing.header("content-type"), "application/json");
  // Unlike a stored blob, the null answer carries no cache-control header.
  EXPECT_FALSE(missing.has("cache-control"));
  // Duplicate token keys get 400 here too, and no token at all on this locked server gets 401.
  EXPECT_EQ(s.get("/api/blob/activity?token=x&token=y").status, 400);
  EXPECT_EQ(s.get("/api/blob/activity").status, 401);
}

TEST(WebBlob, ChatIsCutToWhatTheViewerMayRead) {
  Server s;
  s.set_passes({{"passes",
                 {pass("A", kTokA, {"chat"}), pass("B", kTokB, {"chat"}), pass("C", kTokC, {"chat"})}}});
  s.start("op");
  // Message 1 has no to or pass, 2 goes to A from B, 3 goes from A to the desk, and 4 has a number
  // as its to; the id strings below trace which reach each viewer.
  json chat = json::array({{{"id", "1"}, {"text", "all"}},
                           {{"id", "2"}, {"to", "A"}, {"pass", "B"}},
                           {{"id", "3"}, {"to", "desk"}, {"pass", "A"}},
                           {{"id", "4"}, {"to", 7}}});
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "chat"}, {"json", chat.dump()}}));
  auto ids = [&s](const std::string& token) {
    json j = json::parse(s.get("/api/blob/chat?token=" + token).body);
    std::string out;
    for (auto& m : j) out += m["id"].get<std::string>();
    return out;
  };
  // The operator gets the stored text back byte for byte, not a filtered rewrite.
  EXPECT_EQ(s.get("/api/blob/chat?token=" + s.login("op")).body, chat.dump());
  // A sees all four: 2 is addressed to it and 3 is its own.
  EXPECT_EQ(ids(kTokA), "1234");
  // B sees 2 as its sender but not 3, which A sent to the desk.
  EXPECT_EQ(ids(kTokB), "124");
  // C is neither sender nor addressee, so only the open message and the one whose to is not a
  // string reach it.
  EXPECT_EQ(ids(kTokC), "14");
  EXPECT_EQ(ids(""), "14");  // an open server: no pass

  // Called directly, text that is not an array, or not JSON at all, becomes an empty list, while
  // with the flag set the text comes back untouched.
  EXPECT_EQ(filter_chat_for_viewer("{}", false, std::nullopt), "[]");
  EXPECT_EQ(filter_chat_for_viewer("not json", false, std::string("A")), "[]");
  EXPECT_EQ(filter_chat_for_viewer("{}", true, std::nullopt), "{}");
}

// What a browser's JSON.stringify writes for a string cut in the middle of a pair, a bad byte
// from a file, and the escapes that must stay as they are.
TEST(WebBlob, AnUnreadableCharacterCostsThatCharacterNotTheList) {
  Server s;
  s.set_passes({{"passes", {pass("A", kTokA, {"view", "chat", "crew"})}}});
  s.start("op");
  // Each entry carries one kind of bad text: a high surrogate without its low half, a lone low
  // surrogate, a proper pair beside an escaped backslash, a raw invalid byte, and a high surrogate
  // at the very end.
  const std::string activity =
      R"([{"id":"a1","text":"Now live: \u201cLLL\ud83c\u201d"},{"id":"a2","text":"Programme loaded: \u201c\udc00x\u201d"},)"
      R"({"id":"a3","text":"pair \ud83c\udfa4 and \\ud800 typed"},{"id":"a4","text":"byte )" "\xff" R"( here"},)"
      R"({"id":"a5","text":"end \ud800"}])";
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "activity"}, {"json", activity}}));
  json got = json::parse(s.get("/api/blob/activity?token=" + kTokA).body);
  // All five entries survive; only each offending character is swapped for the same three
  // replacement bytes.
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0]["text"], "Now live: \xE2\x80\x9CLLL\xEF\xBF\xBD\xE2\x80\x9D");
  EXPECT_EQ(got[1]["text"], "Programme loaded: \xE2\x80\x9C\xEF\xBF\xBDx\xE2\x80\x9D");
  // The valid pair becomes one four-byte character, while the doubled backslash keeps the typed
  // text as it was.
  EXPECT_EQ(got[2]["text"], "pair \xF0\x9F\x8E\xA4 and \\ud800 typed");
  EXPECT_EQ(got[3]["text"], "byte \xEF\xBF\xBD here");
  EXPECT_EQ(got[4]["text"], "end \xEF\xBF\xBD");

  // Two high surrogates in a row are two bad characters, so each gets its own replacement.
  const std::string chat = R"([{"id":"1","who":"Ann\udbff","text":"hi"},{"id":"2","text":"\ud800\ud800"}])";
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "chat"}, {"json", chat}}));
  json msgs = json::parse(s.get("/api/blob/chat?token=" + kTokA).body);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0]["who"], "Ann\xEF\xBF\xBD");
  EXPECT_EQ(msgs[1]["text"], "\xEF\xBF\xBD\xEF\xBF\xBD");

  // The timeline's nested sheets get the same per-character treatment.
  const std::string timeline = R"({"sheets":{"i1":[{"id":"t1","title":"Mic \ud83c"}]}})";
  web_publish_blob(s.web, call("web_publish_blob", {{"key", "timeline"}, {"json", timeline}}));
  json tl = json::parse(s.get("/api/blob/timeline?token=" + kTokA).body);
  EXPECT_EQ(tl["sheets"]["i1"][0]["title"], "Mic \xEF\xBF\xBD");
  // what is no JSON at all still reads as nothing
  EXPECT_EQ(filter_activity_for_viewer("[{\"id\":", false, nullptr), "[]");
}

TEST(WebStream, StateAtOnceThenTimeThenStateOnPublish) {
  Server s;
  s.start();
  Raw c(s.port);
  c.get("/api/stream");
  // Waiting for the first time event also covers the state event, which the checks below expect to
  // arrive first.
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "time") >= 1; }, 3000));
  EXPECT_NE(c.got.find("Content-Type: text/event-stream"), std::string::npos);
  EXPECT_NE(c.got.find("Cache-Control: no-cache, no-transform"), std::string::npos);
  EXPECT_NE(c.got.find("X-Accel-Buffering: no"), std::string::npos);
  auto ev = events_of(c.got);
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "state");
  // The first state event puts now before snap, and with nothing published the object ends with a
  // null snap.
  EXPECT_EQ(ev[0].data.rfind("{\"now\":", 0), 0u);
  EXPECT_TRUE(ev[0].data.ends_with(",\"snap\":null}")) << ev[0].data;
  EXPECT_EQ(ev[1].name, "time");
  EXPECT_TRUE(eventually([&] { return clients(s) == 1; }));

  s.publish(R"({"n":1})");
  ASSERT_TRUE(c.read_until([](const std::string& g) { return g.find(R"("snap":{"n":1}})") != std::string::npos; }, 3000));
  // the same text again is still a new event
  s.publish(R"({"n":1})");
  // Three state events: one on connect and one per publish, even though the second text equals the
  // first.
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "state") >= 3; }, 3000));
  // a second tick two seconds later
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "time") >= 2; }, 3500));
  EXPECT_EQ(c.got.find("\n:\n\n"), std::string::npos);  // no keep-alive while ticks flow
}

TEST(WebStream, NewestTextWinsAndLineBreaksSplitDataLines) {
  Server s;
  s.start();
  Raw c(s.port);
  c.get("/api/stream");
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "time") >= 1; }, 3000));
  // Three quick publishes may be folded into fewer events; only the last text must arrive.
  s.publish("\"a\"");
  s.publish("\"b\"");
  s.publish("[1,\n2]");
  // The line break inside the published text splits the event data, so its second line starts with
  // its own data: prefix.
  ASSERT_TRUE(c.read_until([](const std::string& g) { return g.find("data: 2]}") != std::string::npos; }, 3000));
  EXPECT_NE(c.got.find(",\"snap\":[1,\ndata: 2]}\n\n"), std::string::npos);
  // whatever was folded together, the newest text is the last one sent
  size_t last_state = c.got.rfind("event: state\n");
  EXPECT_LT(last_state, c.got.find(",\"snap\":[1,\ndata: 2]}"));
  // No string snap follows the last state event, so neither of the first two texts was sent after
  // the array.
  EXPECT_EQ(c.got.find("\"snap\":\"", last_state), std::string::npos);
}

TEST(WebStream, RefusedWithoutAccessAndCountsEachOpenStream) {
  Server s;
  s.set_passes({{"passes", {pass("V", kTokA, {"view"}), pass("T", kTokB, {"tag"})}}});
  s.start("", "vp");
  Resp no = s.get("/api/stream");
  EXPECT_EQ(no.status, 401);
  EXPECT_EQ(no.body, "login required");
  EXPECT_EQ(s.get("/api/stream?token=" + kTokB).status, 401);  // tag alone is not enough
  // Refused requests never became streams, so the count stays at zero.
  EXPECT_EQ(clients(s), 0u);

  auto a = std::make_unique<Raw>(s.port);
  auto b = std::make_unique<Raw>(s.port);
  a->get("/api/stream?token=" + kTokA);
  b->get("/api/stream?token=" + kTokA);
  ASSERT_TRUE(a->read_until([](const std::string& g) { return count_events(g, "state") >= 1; }, 3000));
  ASSERT_TRUE(b->read_until([](const std::string& g) { return count_events(g, "state") >= 1; }, 3000));
  EXPECT_TRUE(eventually([&] { return clients(s) == 2; }));
  a.reset();  // the phone goes away
  EXPECT_TRUE(eventually([&] { return clients(s) == 1; }));
}

TEST(WebStream, RevokedPassIsShutOutAtTheNextTick) {
  Server s;
  s.set_passes({{"passes", {pass("V", kTokA, {"view"})}}});
  s.start("", "vp");
  Raw c(s.port);
  c.get("/api/stream?token=" + kTokA);
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "time") >= 1; }, 3000));
  // Revoking the pass the stream was opened with; the stream is closed at a later tick, within
  // three seconds here.
  s.set_passes({{"passes", {pass("V", kTokA, {"view"}, {{"revoked", true}})}}});
  size_t states = count_events(c.got, "state");
  EXPECT_TRUE(c.wait_closed(3000));
  EXPECT_EQ(count_events(c.got, "state"), states);  // no last event
  EXPECT_TRUE(eventually([&] { return clients(s) == 0; }));
}

TEST(WebStream, StopAndRestartEndTheRunsStreams) {
  Server s;
  s.start();
  Raw c(s.port);
  c.get("/api/stream");
  ASSERT_TRUE(c.read_until([](const std::string& g) { return count_events(g, "state") >= 1; }, 3000));
  // Starting again ends the streams of the earlier run, even on the same port.
  s.start();  // a restart on the same port
  EXPECT_TRUE(c.wait_closed(2000));
  Raw d(s.port);
  d.get("/api/stream");
  ASSERT_TRUE(d.read_until([](const std::string& g) { return count_events(g, "state") >= 1; }, 3000));
  // Stopping closes the streams of the current run as well.
  web_stop(s.web, call("web_stop"));
  EXPECT_TRUE(d.wait_closed(2000));
}

TEST(WebAction, RelaysAllowedActionsFromTheOperatorOrARemotePass) {
  Server s;
  s.set_passes({{"passes", {pass("R", kTokA, {"remote"}), pass("V", kTokB, {"view", "chat"}),
                            pass("X", kTokC, {"remote"}, {{"revoked", true}})}}});
  s.start("op", "vp", std::string(20, 'k'));
  std::string op = s.login("op");
  // The same key and viewer password give a viewer's token without a login request.
  std::string viewer = derive_view_token(std::string(20, 'k'), "vp");

  struct Case {
    std::string token;
    std::string body;
    long status;
    const char* text;
  };
  // A view token, a view and chat pass, a revoked remote pass and no token are all 401; reset and
  // Next are 400 for the operator, so the name check is case-sensitive; the last four carry no
  // token yet get 422 or 400, so the body is checked before the login.
  const Case cases[] = {
      {op, R"({"name":"next"})", 204, ""},
      {kTokA, R"({"name":"addTime","arg":60000})", 204, ""},
      {op, R"(["goTo",3])", 204, ""},
      {viewer, R"({"name":"next"})", 401, "login required"},
      {kTokB, R"({"name":"next"})", 401, "login required"},
      {kTokC, R"({"name":"next"})", 401, "login required"},
      {"", R"({"name":"next"})", 401, "login required"},
      {op, R"({"name":"reset"})", 400, "action not allowed"},
      {op, R"({"name":"Next"})", 400, "action not allowed"},
      {"", R"({"arg":1})", 422, "Failed to deserialize the JSON body into the target type: missing field `name`"},
      {"", R"({"name":"next","name":"prev"})", 422, "Failed to deserialize the JSON body into the target type: duplicate field `name`"},
      {"", R"(["next"])", 422, "Failed to deserialize the JSON body into the target type: invalid length 1, expected struct ActionReq with 2 elements"},
      {"", R"({"name":)", 400, "Failed to parse the request body as JSON: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + c.token);
    Resp r = s.post_json("/api/action", c.body, c.token);
    EXPECT_EQ(r.status, c.status);
    // rfind at position 0 checks a prefix, since parse errors append reader detail after the fixed
    // text.
    EXPECT_EQ(r.body.rfind(c.text, 0), 0u) << r.body;
  }
  Resp plain = request("POST", s.base + "/api/action", R"({"name":"next"})",
                       {"Content-Type: text/plain", "Authorization: Bearer " + op});
  // A wrong content type is 415 and relays nothing, as the count of three below shows.
  EXPECT_EQ(plain.status, 415);

  auto seen = s.rec.all();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].label, "main");
  EXPECT_EQ(seen[0].event, "qv-sync");
  // The object form without arg relays a null arg, and the payload dumps with its keys sorted.
  EXPECT_EQ(seen[0].payload.dump(), R"({"arg":null,"from":"web","name":"next","type":"action"})");
  EXPECT_EQ(seen[1].payload["arg"], 60000);
  EXPECT_EQ(seen[2].payload["name"], "goTo");
  EXPECT_EQ(seen[2].payload["arg"], 3);

  // many in quick succession: no limit on this route
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s.post_json("/api/action", R"({"name":"next"})", op).status, 204);

  // no control window to hand it to
  s.rec.has_main = false;
  Resp failed = s.post_json("/api/action", R"({"name":"next"})", op);
  EXPECT_EQ(failed.status, 500);
  EXPECT_FALSE(failed.body.empty());
}

TEST(WebAction, OpenServerStillNeedsARemotePass) {
  Server s;
  s.start();
  // With no passwords the read routes are open, but acting still needs a remote pass, so nothing
  // is relayed.
  EXPECT_EQ(s.post_json("/api/action", R"({"name":"next"})").status, 401);
  EXPECT_TRUE(s.rec.all().empty());
}

TEST(WebNdi, ChecksTheQueryTokenThenHandsOffToThePreview) {
  Server s;
  s.set_passes({{"passes", {pass("C", kTokA, {"crew"}), pass("V", kTokB, {"view"})}}});
  std::mutex mu;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> asked;
  WebEnv env = s.web.env();
  // The callback records the name and query it is handed and answers a fixed image reply, so the
  // test sees exactly what the route passed through and back.
  env.ndi_preview = [&](const std::string& name, const std::map<std::string, std::string>& q) {
    std::lock_guard<std::mutex> lk(mu);
    asked.emplace_back(name, q);
    return HttpReply{200,
                     {{"Cache-Control", "no-store"}, {"Access-Control-Expose-Headers", "x-seq"},
                      {"Content-Type", "image/jpeg"}, {"x-seq", "7"}},
                     "JPEG"};
  };
  s.web.set_env(env);
  s.start("", "vp");

  EXPECT_EQ(s.get("/api/ndi/cam?token=" + kTokA).status, 401);                   // crew only
  EXPECT_EQ(s.get("/api/ndi/cam", {"Authorization: Bearer " + kTokB}).status, 401);  // header ignored
  // since must be a number and full a plain flag; empty or non-numeric since, full=true and a
  // repeated q are 400 before the callback runs, as the single recorded call shows.
  EXPECT_EQ(s.get("/api/ndi/cam?token=" + kTokB + "&since=x").status, 400);
  EXPECT_EQ(s.get("/api/ndi/cam?token=" + kTokB + "&since=").status, 400);
  EXPECT_EQ(s.get("/api/ndi/cam?token=" + kTokB + "&full=true").status, 400);
  EXPECT_EQ(s.get("/api/ndi/cam?token=" + kTokB + "&q=low&q=high").status, 400);
  // The path segment is percent-decoded while a plus stays a plus, and since=%2B7 decodes to +7,
  // which is accepted and passed on as written.
  Resp r = s.get("/api/ndi/Studio%2FCam%201+x?token=" + kTokB + "&since=%2B7&q=MEDIUM&full=1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "JPEG");
  EXPECT_EQ(r.header("x-seq"), "7");
  EXPECT_EQ(r.header("content-type"), "image/jpeg");
  {
    std::lock_guard<std::mutex> lk(mu);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Studio/Cam 1+x");
    EXPECT_EQ(asked[0].second, (std::map<std::string, std::string>{{"since", "+7"}, {"q", "MEDIUM"}, {"full", "1"}}));
  }

  Server none;  // no NDI back end behind the server
  none.start();
  Resp n = none.get("/api/ndi/cam");
  // Without a callback the route answers 503 with an empty body, even with no token on this open
  // server.
  EXPECT_EQ(n.status, 503);
  EXPECT_EQ(n.body, "");
}

}  // namespace
