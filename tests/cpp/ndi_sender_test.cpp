#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"

namespace {

struct SenderTest : ::testing::Test {
  // Set once in SetUpTestSuite and never deleted, so it stays alive after each test and keeps its
  // per-name records.
  static inline Standin* standin = nullptr;
  static void SetUpTestSuite() {
    use_standin("full");
    // The streamed text is the runtime loader's error, shown only when loading failed.
    ASSERT_NE(get_ndi_runtime().runtime, nullptr) << get_ndi_runtime().error;
    standin = new Standin(standin_path("full"));
  }
  // Stops everything still running under the table's lock, so a test that fails halfway leaves no
  // sender thread behind for the next one.
  void TearDown() override {
    std::lock_guard<std::mutex> lock(senders.mu);
    stop_all_senders(senders.table);
  }
  Senders senders;

  StandinSenderInfo info(const std::string& name) {
    StandinSenderInfo i{};
    EXPECT_EQ(standin->sender_info(name.c_str(), &i), 1) << name;
    return i;
  }
  // Returns ndi_start's result unchanged: tests expect null on success and catch CommandError when
  // a start is refused.
  json start(const std::string& id, const std::string& name, int fps) {
    Call c;
    c.name = "ndi_start";
    c.args = {{"id", id}, {"name", name}, {"fps", fps}};
    return ndi_start(senders, c);
  }
  // Expects null every time, including when no sender has the id, as the second stop at the end of
  // SenderRepeatsTheNewestFrameAtItsRate shows.
  void stop(const std::string& id) {
    Call c;
    c.name = "ndi_stop";
    c.args = {{"id", id}};
    EXPECT_EQ(ndi_stop(senders, c), nullptr);
  }
  ojson status() { return ndi_status(senders, Call{}); }
};

// Width and height travel as header strings, so the tests can feed text the parser must refuse. An
// empty id leaves x-id out entirely, and a null alpha leaves x-alpha out.
Call frame_call(const std::string& id, const std::string& w, const std::string& h, std::string body,
                const char* alpha = nullptr) {
  Call c;
  c.name = "ndi_frame";
  c.raw = true;
  c.body = std::move(body);
  if (!id.empty()) c.headers["x-id"] = id;
  c.headers["x-width"] = w;
  c.headers["x-height"] = h;
  if (alpha) c.headers["x-alpha"] = alpha;
  return c;
}

// Builds an RGBA picture where byte i is (i*7 + seed) mod 256. With seed 1 it starts 1, 8, 15, so
// each seed gives a different checksum.
std::string picture(int w, int h, uint8_t seed) {
  std::string p(size_t(w) * size_t(h) * 4, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = char(uint8_t(i * 7 + seed));
  return p;
}

uint64_t checksum_of(const std::string& s) { return standin_checksum(reinterpret_cast<const unsigned char*>(s.data()), s.size()); }

// Turns the outcome into text: an empty string for a frame taken or dropped without error,
// otherwise the CommandError message.
std::string frame_error(Senders& senders, const Call& c) {
  try {
    EXPECT_EQ(ndi_frame(senders, c), nullptr);
    return "";
  } catch (const CommandError& e) {
    return e.what();
  }
}

TEST_F(SenderTest, FrameChecksComeInOrder) {
  Call as_json;
  as_json.name = "ndi_frame";
  // Arguments given as JSON instead of a raw body are refused before any header is read.
  as_json.args = {{"x-width", "1"}};
  const std::string px4 = std::string(4, 'x');
  struct Case {
    Call call;
    std::string error;
  };
  // The table's order shows the order of checks: raw body first, then width, then height, then
  // size. Only whole numbers that fit a signed 32-bit int parse, and a leading "+" or "-" is
  // accepted. Size is checked as width*height*4 against the body, and non-positive sizes fail here
  // even when the product is 0, so 0x1080 with 0 bytes is still a mismatch. An empty or unknown id
  // is dropped silently.
  std::vector<Case> cases = {
      {as_json, "expected raw frame bytes"},
      {frame_call("o", "", "1", px4), "bad width"},
      {frame_call("o", "1920.0", "1080", ""), "bad width"},
      {frame_call("o", " 1920", "1080", ""), "bad width"},
      {frame_call("o", "4294967296", "1", ""), "bad width"},
      {frame_call("o", "x", "y", ""), "bad width"},  // width before height
      {frame_call("o", "1", "", px4), "bad height"},
      {frame_call("o", "1", "2147483648", px4), "bad height"},
      {frame_call("o", "0", "1080", ""), "frame size mismatch: 0x1080 vs 0 bytes"},
      {frame_call("o", "-2", "1080", ""), "frame size mismatch: -2x1080 vs 0 bytes"},
      {frame_call("o", "2", "2", std::string(15, 'x')), "frame size mismatch: 2x2 vs 15 bytes"},
      // 65536 × 65536 × 4 does not fit 32 bits: compared in 64
      {frame_call("o", "65536", "65536", ""), "frame size mismatch: 65536x65536 vs 0 bytes"},
      {frame_call("o", "+1", "-0001", px4), "frame size mismatch: 1x-1 vs 4 bytes"},
      {frame_call("nobody", "+1", "1", px4), ""},  // no sender: dropped, no error
      {frame_call("", "1", "1", px4), ""},
  };
  // A missing x-width header reads the same as an empty one.
  Call absent = frame_call("o", "1", "1", px4);
  absent.headers.erase("x-width");
  cases.push_back({absent, "bad width"});
  for (const auto& c : cases) EXPECT_EQ(frame_error(senders, c.call), c.error);
  // None of these calls created a sender.
  EXPECT_TRUE(senders.table.empty());
}

TEST_F(SenderTest, FrameBuffersComeBackToTheirSendersPool) {
  ASSERT_EQ(start("a", "Pool A", 30), nullptr);
  ASSERT_EQ(start("b", "Pool B", 30), nullptr);
  std::map<std::string, std::string> h = {{"x-id", "a"}, {"x-width", "64"}, {"x-height", "36"}};
  // Returns the named sender's pool together with the byte size the headers describe: 64*36*4 =
  // 9216.
  auto pa = ndi_frame_pool(senders, h);
  ASSERT_TRUE(pa);
  EXPECT_EQ(pa->second, size_t(64 * 36 * 4));
  h["x-id"] = "b";
  auto pb = ndi_frame_pool(senders, h);
  ASSERT_TRUE(pb);
  EXPECT_NE(pa->first, pb->first);  // one pool per sender
  // bad headers or no sender: no pool, so nothing is taken from one
  for (auto bad : std::vector<std::map<std::string, std::string>>{
           {{"x-id", "a"}, {"x-width", "0"}, {"x-height", "36"}},
           {{"x-id", "a"}, {"x-width", "64"}},
           {{"x-id", "a"}, {"x-width", "65536"}, {"x-height", "65536"}},
           {{"x-id", "nobody"}, {"x-width", "64"}, {"x-height", "36"}}})
    EXPECT_FALSE(ndi_frame_pool(senders, bad));

  // frames sent from pool buffers: once a frame is replaced and the sender thread lets it go,
  // its very buffer is handed out again
  auto& pool = *pa->first;
  // Collects buffer addresses to count how many distinct allocations the pool actually handed out.
  std::set<const char*> seen;
  for (int n = 0; n < 8; ++n) {
    std::string buf = pool.take(pa->second);
    seen.insert(buf.data());
    std::memset(buf.data(), n, buf.size());
    Call c = frame_call("a", "64", "36", "");
    // Moving the pool's buffer into the body lets that same allocation reach the sender and later
    // return to the pool.
    c.body = std::move(buf);
    EXPECT_EQ(frame_error(senders, c), "");
    // the sender has moved on to the newer frame once the runtime has it
    ASSERT_TRUE(wait_until([&] { return info("Pool A").checksum == checksum_of(std::string(64 * 36 * 4, char(n))); }))
        << "frame " << n;
  }
  // Of eight takes, at least five must be reused and no more than three distinct buffers may
  // appear, so the sender keeps cycling a small fixed set.
  EXPECT_GE(pool.reused(), 5u);
  EXPECT_LE(seen.size(), 3u);
  ASSERT_TRUE(wait_until([&] { return info("Pool A").checksum == checksum_of(std::string(64 * 36 * 4, char(7))); }));
  // Pool B was never drawn from, since every frame went to sender "a".
  EXPECT_EQ(pb->first->reused(), 0u);
}

TEST_F(SenderTest, SenderRepeatsTheNewestFrameAtItsRate) {
  ASSERT_EQ(start("out1", "Stage Left", 30), nullptr);
  // Status lists the runtime's availability, version and error, then one [id, name, connections]
  // entry per running sender.
  EXPECT_EQ(dump_safe(status()), R"({"available":true,"version":"Stand-in NDI 6.0 )"
                                 "\xEF\xBF\xBD"
                                 R"(","error":"","running":[["out1","Stage Left",0]]})");
  StandinSenderInfo i = info("Stage Left");
  EXPECT_EQ(i.alive, 1);
  EXPECT_EQ(i.clock_video, 1);
  EXPECT_EQ(i.clock_audio, 0);
  EXPECT_EQ(i.groups_null, 1);
  EXPECT_EQ(i.frames, 0);  // nothing sent before the first frame

  const std::string a = picture(64, 36, 1);
  // Only alpha exactly "1" selects RGBA, as the loop further down confirms.
  EXPECT_EQ(frame_error(senders, frame_call("out1", "64", "36", a, "1")), "");
  ASSERT_TRUE(wait_until([&] { return info("Stage Left").frames >= 5; }));
  i = info("Stage Left");
  EXPECT_EQ(i.checksum, checksum_of(a));
  EXPECT_EQ(i.xres, 64);
  EXPECT_EQ(i.yres, 36);
  EXPECT_EQ(i.fourcc, ndilib::fourcc_RGBA);
  // The rate reaches the runtime as fps*1000 over 1000, so 30 becomes 30000/1000. The stride is
  // 64*4 = 256.
  EXPECT_EQ(i.rate_n, 30000);
  EXPECT_EQ(i.rate_d, 1000);
  EXPECT_EQ(i.stride, 256);
  EXPECT_EQ(i.format, 1);
  EXPECT_EQ(i.aspect, 0.0f);
  EXPECT_EQ(i.timecode, INT64_MAX);
  EXPECT_EQ(i.timestamp, 0);
  EXPECT_EQ(i.metadata_null, 1);

  // anything but exactly "1" sends without alpha
  for (const char* alpha : {"0", "true", " 1", static_cast<const char*>(nullptr)}) {
    // Seeds from alpha's first character, or 9 for null, so each round's picture differs from the
    // one before.
    const std::string b = picture(64, 36, uint8_t(alpha ? alpha[0] : 9));
    EXPECT_EQ(frame_error(senders, frame_call("out1", "64", "36", b, alpha)), "");
    ASSERT_TRUE(wait_until([&] { return info("Stage Left").checksum == checksum_of(b); }));
    EXPECT_EQ(info("Stage Left").fourcc, ndilib::fourcc_RGBX);
  }
  // a rejected frame leaves the previous one repeating
  const uint64_t kept = info("Stage Left").checksum;
  // A 64x35 body under 64x36 headers fails the size check.
  EXPECT_NE(frame_error(senders, frame_call("out1", "64", "36", picture(64, 35, 3))), "");
  const int64_t seen = info("Stage Left").frames;
  // The frame count keeps rising with the same checksum, so the earlier frame is still being
  // repeated.
  ASSERT_TRUE(wait_until([&] { return info("Stage Left").frames >= seen + 5; }));
  EXPECT_EQ(info("Stage Left").checksum, kept);

  standin->set_connections(3);
  ASSERT_TRUE(wait_until([&] { return status()["running"][0][2] == 3; }));
  standin->set_connections(0);
  EXPECT_GE(info("Stage Left").polls, 1);

  stop("out1");
  i = info("Stage Left");
  // The record is read right after stop returns, with no wait, so stop has to be synchronous.
  EXPECT_EQ(i.alive, 0);  // the stop returns after the NDI sender is gone
  EXPECT_EQ(i.null_frames, 1);
  EXPECT_EQ(status()["running"], ojson::array());
  stop("out1");  // again: no sender, no error
}

// At one frame a second a frame handed over just after a repeat went out is sent with the next
// tick, a second later at most; a sender that took new frames only as it began a tick sent it
// with the tick after that, nearly two seconds later. (The margin between is for a busy machine.)
TEST_F(SenderTest, ANewFrameGoesOutWithTheNextTick) {
  ASSERT_EQ(start("slow", "Slow Lane", 1), nullptr);
  const std::string a = picture(8, 8, 1), b = picture(8, 8, 2);
  EXPECT_EQ(frame_error(senders, frame_call("slow", "8", "8", a)), "");
  // Waiting for two frames ensures the one-second repeat cycle is already running.
  ASSERT_TRUE(wait_until([&] { return info("Slow Lane").frames >= 2; }));
  const int64_t seen = info("Slow Lane").frames;
  // Waits for a fresh repeat to go out, so b is handed over just after a tick. The 5 s limit
  // leaves room for one-second ticks.
  ASSERT_TRUE(wait_until([&] { return info("Slow Lane").frames > seen; }, std::chrono::milliseconds(5000)));
  const auto handed = std::chrono::steady_clock::now();
  EXPECT_EQ(frame_error(senders, frame_call("slow", "8", "8", b)), "");
  ASSERT_TRUE(wait_until([&] { return info("Slow Lane").checksum == checksum_of(b); }));
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - handed);
  // 1500 ms falls between the one-tick bound of 1 s and the roughly 2 s a two-tick delay would
  // take.
  EXPECT_LT(took.count(), 1500);
}

TEST_F(SenderTest, StartKeepsReplacesAndRefuses) {
  ASSERT_EQ(start("s", "Keep", 30), nullptr);
  // Same id and same name keep the existing sender: created stays 1.
  ASSERT_EQ(start("s", "Keep", 5), nullptr);  // same name: nothing changes, whatever fps says
  EXPECT_EQ(info("Keep").created, 1);
  EXPECT_EQ(info("Keep").alive, 1);

  // A new name for the same id replaces the sender, and the old one is shut down.
  ASSERT_EQ(start("s", "Renamed", 30), nullptr);
  EXPECT_EQ(info("Keep").alive, 0);
  EXPECT_EQ(info("Keep").null_frames, 1);
  EXPECT_EQ(info("Renamed").alive, 1);
  EXPECT_EQ(dump_safe(status()["running"]), R"([["s","Renamed",0]])");

  try {
    // An 8-byte name with a NUL at index 3 must be refused, and the message reports that position.
    start("s", std::string("Bad\0Name", 8), 30);
    ADD_FAILURE() << "a name with NUL started";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "nul byte found in provided data at position: 3");
  }
  // The id's previous sender is removed before the name is checked, so a refused rename leaves the
  // id with no sender at all.
  EXPECT_EQ(info("Renamed").alive, 0);  // the old sender of the id is gone all the same
  EXPECT_EQ(status()["running"], ojson::array());

  standin->fail_send_create(1);
  try {
    start("t", "Refused", 30);
    ADD_FAILURE() << "started without an NDI sender";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "could not create NDI sender");
  }
  standin->fail_send_create(0);
  EXPECT_TRUE(senders.table.empty());
}

TEST_F(SenderTest, FrameRatesAreClamped) {
  // Rates at or below 0 become 1, and rates above 60 become 60. Everything in between is kept as
  // given.
  const std::vector<std::pair<int, int>> cases = {{0, 1}, {-5, 1}, {1, 1}, {2, 2}, {60, 60}, {61, 60}, {1000, 60}};
  for (auto [in, out] : cases) EXPECT_EQ(clamp_fps(in), out) << in;
  // the clamped rate is what the runtime is told
  ASSERT_EQ(start("fast", "Fast", 1000), nullptr);
  ASSERT_EQ(start("slow", "Slow", -5), nullptr);
  const std::string px = picture(4, 4, 0);
  EXPECT_EQ(frame_error(senders, frame_call("fast", "4", "4", px)), "");
  EXPECT_EQ(frame_error(senders, frame_call("slow", "4", "4", px)), "");
  ASSERT_TRUE(wait_until([&] { return info("Fast").frames > 0 && info("Slow").frames > 0; }));
  // The clamped rates reach the runtime: 1000 is clamped to 60, giving 60000, and -5 is clamped to
  // 1, giving 1000.
  EXPECT_EQ(info("Fast").rate_n, 60000);
  EXPECT_EQ(info("Slow").rate_n, 1000);
}

TEST_F(SenderTest, ThreadsAreNamedAndShutdownStopsAll) {
  // Thread names are "ndi-" plus the sender name cut to 15 bytes. "Balcony Wide Shot" therefore
  // keeps only its first 11 bytes.
  ASSERT_EQ(start("a", "Bühne Süd", 30), nullptr);  // "ndi-Bühne Süd" is 15 bytes
  ASSERT_EQ(start("b", "Balcony Wide Shot", 30), nullptr);
  auto names = thread_names();
  EXPECT_TRUE(names.count("ndi-Bühne Süd")) << "named sender thread";
  EXPECT_TRUE(names.count("ndi-Balcony Wid"));
  {
    std::lock_guard<std::mutex> lock(senders.mu);
    stop_all_senders(senders.table);
    EXPECT_TRUE(senders.table.empty());
  }
  EXPECT_EQ(info("Bühne Süd").alive, 0);
  EXPECT_EQ(info("Balcony Wide Shot").alive, 0);
  // The thread is already gone once stop_all_senders returns.
  EXPECT_FALSE(thread_names().count("ndi-Balcony Wid"));
}

}  // namespace
