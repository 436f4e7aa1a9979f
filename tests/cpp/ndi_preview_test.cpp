/*
 * Tests NDI video previews served as JPEG. parse_preview_quality picks a level, and halve_rgba
 * averages 2×2 blocks. PreviewEncoder and encode_preview_jpeg turn RGBA rows into 4:2:0 JPEG.
 * serve_ndisrc_uri and ndi_preview_http answer requests from a map of receivers keyed by source
 * name and level. A request starts the receiver if needed and answers 204 with the current x-seq
 * until a picture newer than "since" exists, then 200 with the JPEG. PreviewTest drives receivers
 * with a FakeClock and pushes solid frames through the Standin library; TearDown moves the clock
 * 16 s on and waits until every receiver thread has ended.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"

namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Decoded {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// Decodes to packed RGB and checks that the encoder used 4:2:0 chroma. If the header cannot be
// read, width and height stay 0 and rgb stays empty.
Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle h = tjInitDecompress();
  int sub = 0, cs = 0;
  if (tjDecompressHeader3(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), &d.width, &d.height,
                          &sub, &cs) == 0) {
    EXPECT_EQ(sub, TJSAMP_420);
    d.rgb.resize(size_t(d.width) * size_t(d.height) * 3);
    tjDecompress2(h, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size(), d.rgb.data(), d.width, 0,
                  d.height, TJPF_RGB, 0);
  }
  tjDestroy(h);
  return d;
}

// Fills a w×h RGBA area with alpha 0x11 inside a stride-wide buffer. The padding bytes are white,
// so reading past the row width would show up as bright pixels.
std::vector<uint8_t> solid(int w, int h, int stride, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> p(size_t(stride) * size_t(h), 0xFF);  // padding bytes white
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[size_t(y) * size_t(stride) + size_t(x) * 4];
      q[0] = r, q[1] = g, q[2] = b, q[3] = 0x11;
    }
  return p;
}

// Returns the first header with this name, or "(none)" when there is none.
std::string header(const HttpReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "(none)";
}

TEST(PreviewPieces, QualityLevels) {
  struct Case {
    const char* q;
    bool full;
    PreviewQuality want;
  };
  // A recognised lowercase q wins over full. Anything else, including "MEDIUM", an empty q or no
  // q, gives high when full is set and low when it is not.
  const Case cases[] = {
      {"low", true, PreviewQuality::low},     {"med", false, PreviewQuality::med},
      {"medium", false, PreviewQuality::med}, {"high", false, PreviewQuality::high},
      {"MEDIUM", false, PreviewQuality::low}, {"MEDIUM", true, PreviewQuality::high},
      {"", false, PreviewQuality::low},       {nullptr, true, PreviewQuality::high},
      {nullptr, false, PreviewQuality::low},
  };
  for (const auto& c : cases) {
    std::string q = c.q ? c.q : "";
    EXPECT_EQ(parse_preview_quality(c.q ? &q : nullptr, c.full), c.want) << (c.q ? c.q : "(none)") << c.full;
  }
}

// The block sums to 1019, and 1019/4 truncates to 254, so the sum must be kept wider than a byte.
// A 3×3 input gives a single output pixel, so the 200 in the odd column must have no effect.
TEST(PreviewPieces, HalvingAveragesWithoutOverflow) {
  // one 2×2 block per channel: 255, 255, 255, 254 → 254; an odd last column/row is dropped
  std::vector<uint8_t> px(3 * 4 * 3, 0);
  auto at = [&](int y, int x) { return &px[size_t(y) * 12 + size_t(x) * 4]; };
  for (int c = 0; c < 4; ++c) at(0, 0)[c] = at(0, 1)[c] = at(1, 0)[c] = 255, at(1, 1)[c] = 254;
  at(0, 2)[0] = 200;
  const std::string half = halve_rgba(px.data(), 3, 3, 12);
  ASSERT_EQ(half.size(), 4u);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(uint8_t(half[size_t(c)]), 254);
}

// A width of 1283 gives 641 output columns, and a height of 5 gives 2 rows. Each row is followed
// by 12 padding bytes, and a fixed-seed generator fills every byte so the expected means can be
// recomputed below.
TEST(PreviewPieces, HalvingMatchesBlockMeansAcrossLongPaddedRows) {
  // rows longer than the working chunk, an odd width and height, and padding after each row
  const int w = 1283, h = 5, stride = w * 4 + 12;
  std::vector<uint8_t> px(size_t(stride) * h);
  uint32_t seed = 7;
  for (auto& b : px) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
  const std::string half = halve_rgba(px.data(), w, h, stride);
  ASSERT_EQ(half.size(), size_t(w / 2) * 4 * (h / 2));
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w / 2; ++x)
      for (int c = 0; c < 4; ++c) {
        auto p = [&](int yy, int xx) { return unsigned(px[size_t(yy) * stride + size_t(xx) * 4 + c]); };
        // The expected value is the truncating mean of the four source bytes for this channel.
        const unsigned want = (p(2 * y, 2 * x) + p(2 * y, 2 * x + 1) + p(2 * y + 1, 2 * x) + p(2 * y + 1, 2 * x + 1)) / 4;
        ASSERT_EQ(uint8_t(half[(size_t(y) * (w / 2) + x) * 4 + c]), want) << y << "," << x << "," << c;
      }
}

TEST(PreviewPieces, OneEncoderServesPicturesOfChangingSizes) {
  PreviewEncoder enc;
  const struct {
    int w, h;
    bool halve;
    int want_w;
  } seq[] = {{1920, 1080, true, 960}, {64, 32, false, 64}, {2560, 1440, true, 1280}, {1920, 1080, false, 1920}};
  // One encoder is reused across sizes and halving choices. The red channel must come back within
  // 8 of 200 after JPEG loss.
  for (const auto& c : seq) {
    auto px = solid(c.w, c.h, c.w * 4, 200, 20, 90);
    auto jpeg = enc.encode(px.data(), px.size(), c.w, c.h, c.w * 4, 80, c.halve);
    ASSERT_TRUE(jpeg) << c.w;
    Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.want_w);
    ASSERT_FALSE(d.rgb.empty());
    EXPECT_NEAR(int(d.rgb[0]), 200, 8);
  }
  // a frame shorter than its stated size gives no picture, halved or not
  auto shortpx = solid(1920, 10, 1920 * 4, 0, 0, 0);
  // The buffer holds 10 rows but the frame claims 1080, so the encoder refuses it before reading.
  EXPECT_FALSE(enc.encode(shortpx.data(), shortpx.size(), 1920, 1080, 1920 * 4, 80, true));
  EXPECT_FALSE(enc.encode(shortpx.data(), shortpx.size(), 1920, 1080, 1920 * 4, 80, false));
}

TEST(PreviewPieces, JpegSizesByLevelAndStride) {
  struct Case {
    int w, h;
    bool halve;
    int want_w, want_h;
  };
  // With halve set, widths up to 1280 are kept as they are, and wider frames are halved with the
  // odd row and column dropped: 1281×721 gives 640×360.
  const Case cases[] = {
      {1920, 1080, true, 960, 540}, {1278, 720, true, 1278, 720}, {1281, 721, true, 640, 360},
      {1920, 1080, false, 1920, 1080}, {1280, 1, true, 1280, 1},
  };
  for (const auto& c : cases) {
    auto px = solid(c.w, c.h, c.w * 4, 10, 200, 30);
    auto jpeg = encode_preview_jpeg(px.data(), px.size(), c.w, c.h, c.w * 4, 72, c.halve);
    ASSERT_TRUE(jpeg) << c.w;
    Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.want_w);
    EXPECT_EQ(d.height, c.want_h);
  }
  // padded rows: only the first width pixels of each row make the picture
  auto padded = solid(16, 16, 16 * 4 + 32, 0, 0, 0);
  auto jpeg = encode_preview_jpeg(padded.data(), padded.size(), 16, 16, 16 * 4 + 32, 82, false);
  ASSERT_TRUE(jpeg);
  Decoded d = decode(*jpeg);
  ASSERT_EQ(d.width, 16);
  // Every decoded byte stays dark, so the white padding after each 16-pixel row was never read.
  for (uint8_t v : d.rgb) EXPECT_LT(v, 24);
  // sizes outside 1..65535 give no picture
  std::vector<uint8_t> row(70000 * 4, 0);
  // A 70000-pixel width is above the 65535 limit, and a zero width is below 1; both give no
  // picture.
  EXPECT_FALSE(encode_preview_jpeg(row.data(), row.size(), 70000, 1, 70000 * 4, 70, false));
  EXPECT_FALSE(encode_preview_jpeg(row.data(), row.size(), 0, 1, 0, 70, false));
}

struct PreviewTest : ::testing::Test {
  static inline Standin* standin = nullptr;
  static void SetUpTestSuite() {
    use_standin("full");
    ASSERT_NE(get_ndi_runtime().runtime, nullptr);
    standin = new Standin(standin_path("full"));
  }
  FakeClock clock;
  Receivers receivers;
  void SetUp() override { receivers.clock = clock.fn(); }
  void TearDown() override {
    // let every receiver of this test end before the next one starts
    clock.advance(16s);
    wait_until([&] {
      std::lock_guard<std::mutex> l(receivers.mu);
      for (auto& [k, e] : receivers.map)
        if (e.running->load()) return false;
      return true;
    });
  }
  void set_sources(const std::vector<std::string>& names) {
    std::vector<const char*> p;
    for (const auto& n : names) p.push_back(n.c_str());
    standin->set_sources(p.data(), int(p.size()));
  }
  // Receivers are looked up by source name and the bandwidth they asked for. These tests use 0 for
  // low and 100 for med and high.
  StandinRecvInfo recv(const std::string& source, int32_t bandwidth) {
    StandinRecvInfo i{};
    standin->recv_info(source.c_str(), bandwidth, &i);
    return i;
  }
  HttpReply get(const std::string& uri) { return serve_ndisrc_uri(&receivers, uri); }
  void push(const std::string& source, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    auto px = solid(w, h, w * 4, r, g, b);
    standin->push_video(source.c_str(), w, h, w * 4, px.data());
  }
};

TEST_F(PreviewTest, SchemeServesNumberedPicturesPacedByLevel) {
  set_sources({"Cam 1"});
  // The first request for a source starts its receiver and answers 204 with an empty body and
  // x-seq 0.
  HttpReply first = get("ndisrc://localhost/Cam%201?since=0&q=low");
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.body, "");
  EXPECT_EQ(first.headers, (Headers{{"Access-Control-Allow-Origin", "*"},
                                    {"Access-Control-Expose-Headers", "x-seq"},
                                    {"Cache-Control", "no-store"},
                                    {"Content-Type", "text/plain"},
                                    {"x-seq", "0"}}));
  ASSERT_TRUE(wait_until([&] { return recv("Cam 1", 0).alive == 1; }));
  StandinRecvInfo ri = recv("Cam 1", 0);
  EXPECT_EQ(ri.color_format, 2);
  EXPECT_EQ(ri.allow_fields, 0);
  EXPECT_EQ(ri.recv_name_null, 1);
  EXPECT_EQ(ri.url_null, 1);
  EXPECT_TRUE(thread_names().count("ndi-in-Cam 1"));

  push("Cam 1", 64, 48, 220, 20, 20);
  HttpReply pic;
  // Polls until the pushed frame has been encoded; it becomes picture number 1.
  ASSERT_TRUE(wait_until([&] { return (pic = get("ndisrc://localhost/Cam%201?since=0&q=low")).status == 200; }));
  EXPECT_EQ(header(pic, "x-seq"), "1");
  EXPECT_EQ(header(pic, "Content-Type"), "image/jpeg");
  Decoded d = decode(pic.body);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  EXPECT_GT(d.rgb[0], 180);
  EXPECT_LT(d.rgb[1], 60);

  // A since equal to the current number means there is nothing newer, so the reply is 204 with the
  // same x-seq.
  HttpReply same = get("ndisrc://localhost/Cam%201?since=1&q=low");
  EXPECT_EQ(same.status, 204);
  EXPECT_EQ(header(same, "x-seq"), "1");
  // since is read leniently: "+1" is 1, anything unreadable is 0 and fetches the picture
  EXPECT_EQ(get("ndisrc://localhost/Cam%201?q=low&since=+1").status, 204);
  for (const char* since : {"since=-1", "since=1x", "since=", "since=18446744073709551616", "x=1"})
    EXPECT_EQ(get(std::string("ndisrc://localhost/Cam%201?q=low&") + since).status, 200) << since;

  // within 50 ms of the last picture a new frame is taken but not encoded
  push("Cam 1", 64, 48, 20, 220, 20);
  // The second frame is taken and freed without being encoded, because the fake clock has not
  // moved 50 ms, so x-seq stays 1.
  ASSERT_TRUE(wait_until([&] { return recv("Cam 1", 0).video_taken == 2 && recv("Cam 1", 0).video_out == 0; }));
  EXPECT_EQ(header(get("ndisrc://localhost/Cam%201?since=1&q=low"), "x-seq"), "1");
  // After 50 ms of fake time the next frame is encoded as picture 2; it is the blue one.
  clock.advance(50ms);
  push("Cam 1", 64, 48, 20, 20, 220);
  ASSERT_TRUE(wait_until([&] { return get("ndisrc://localhost/Cam%201?since=1&q=low").status == 200; }));
  pic = get("ndisrc://localhost/Cam%201?since=1&q=low");
  EXPECT_EQ(header(pic, "x-seq"), "2");
  EXPECT_GT(decode(pic.body).rgb[2], 180);
  EXPECT_EQ(recv("Cam 1", 0).video_out, 0);  // every captured frame was freed
}

TEST_F(PreviewTest, SchemeRequestFieldsAndRefusals) {
  set_sources({"Cam", "Cam 1", "Cam+1", "Wide"});
  // the path's leading slashes go; "+" is a space; an encoded plus stays a plus
  EXPECT_EQ(get("ndisrc://localhost///Cam?q=low").status, 204);
  EXPECT_EQ(get("ndisrc://localhost/Cam+1?q=high").status, 204);
  EXPECT_EQ(get("ndisrc://localhost/Cam%2B1?q=medium").status, 204);
  ASSERT_TRUE(wait_until([&] {
    return recv("Cam", 0).alive == 1 && recv("Cam 1", 100).alive == 1 && recv("Cam+1", 100).alive == 1;
  }));
  {
    std::lock_guard<std::mutex> l(receivers.mu);
    EXPECT_TRUE(receivers.map.count({"Cam 1", PreviewQuality::high}));
    EXPECT_TRUE(receivers.map.count({"Cam+1", PreviewQuality::med}));
  }
  // "med" reaches the receiver "medium" started; full=1 without q is high, full=true is not full
  EXPECT_EQ(get("ndisrc://localhost/Cam%2B1?q=med").status, 204);
  EXPECT_EQ(get("ndisrc://localhost/Wide?full=1").status, 204);
  EXPECT_EQ(get("ndisrc://localhost/Wide?full=true").status, 204);
  {
    std::lock_guard<std::mutex> l(receivers.mu);
    // The five entries are Cam low, Cam 1 high, Cam+1 med, Wide high and Wide low. The "med"
    // request reused the entry made by "medium", and full=true fell back to low.
    EXPECT_EQ(receivers.map.size(), 5u);
    EXPECT_TRUE(receivers.map.count({"Wide", PreviewQuality::high}));
    EXPECT_TRUE(receivers.map.count({"Wide", PreviewQuality::low}));
  }
  // med halves wide frames
  ASSERT_TRUE(wait_until([&] { return recv("Cam+1", 100).alive == 1; }));
  push("Cam+1", 1280, 720, 50, 50, 50);
  HttpReply pic;
  ASSERT_TRUE(wait_until([&] { return (pic = get("ndisrc://localhost/Cam%2B1?q=med")).status == 200; }));
  // encode_preview_jpeg with halve set keeps a 1280-wide frame, but the med level gives 640 here.
  EXPECT_EQ(decode(pic.body).width, 640);

  // a NUL in the name, no state, a name discovery does not list
  HttpReply nul = get("ndisrc://localhost/Cam%00X?q=low");
  // A NUL in the name gives a 503 that still carries the CORS header.
  EXPECT_EQ(nul.status, 503);
  EXPECT_EQ(nul.body, "nul byte found in provided data at position: 3");
  EXPECT_EQ(header(nul, "Access-Control-Allow-Origin"), "*");
  // With no receiver map the reply is 500 "no state" with the same five headers.
  HttpReply none = serve_ndisrc_request(nullptr, "/Cam", "q=low");
  EXPECT_EQ(none.status, 500);
  EXPECT_EQ(none.body, "no state");
  EXPECT_EQ(none.headers.size(), 5u);
  HttpReply ghost = get("ndisrc://localhost/Ghost?q=low");
  // A source that discovery does not list gets a 204 with x-seq 0, and no receiver entry is made
  // for it.
  EXPECT_EQ(ghost.status, 204);
  EXPECT_EQ(header(ghost, "x-seq"), "0");
  std::lock_guard<std::mutex> l(receivers.mu);
  EXPECT_FALSE(receivers.map.count({"Ghost", PreviewQuality::low}));
}

TEST_F(PreviewTest, ReceiversEndAfterFifteenIdleSecondsAndAreLimited) {
  std::vector<std::string> names;
  for (int i = 0; i < 17; ++i) names.push_back("Src " + std::to_string(i));
  set_sources(names);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(get("ndisrc://localhost/Src%20" + std::to_string(i)).status, 204);
  // Sixteen receivers are already live, so the seventeenth source is refused.
  HttpReply full = get("ndisrc://localhost/Src%2016");
  EXPECT_EQ(full.status, 503);
  EXPECT_EQ(full.body, "too many previews");
  ASSERT_TRUE(wait_until([&] { return recv("Src 0", 0).alive == 1 && recv("Src 15", 0).alive == 1; }));

  push("Src 0", 8, 8, 1, 2, 3);
  ASSERT_TRUE(wait_until([&] { return get("ndisrc://localhost/Src%200").status == 200; }));
  // exactly 15 s without a request is still alive
  clock.advance(15s);
  // The real sleep gives each capture thread time to check the fake clock.
  std::this_thread::sleep_for(600ms);  // more than two capture turns
  EXPECT_EQ(recv("Src 1", 0).alive, 1);
  clock.advance(1ms);
  ASSERT_TRUE(wait_until([&] { return recv("Src 1", 0).alive == 0 && recv("Src 0", 0).alive == 0; }));
  // the next request purges the ended entries; Src 0 starts again from nothing
  EXPECT_EQ(get("ndisrc://localhost/Src%2016").status, 204);
  HttpReply again = get("ndisrc://localhost/Src%200");
  EXPECT_EQ(again.status, 204);
  EXPECT_EQ(header(again, "x-seq"), "0");
  ASSERT_TRUE(wait_until([&] { return recv("Src 0", 0).alive == 1; }));
  push("Src 0", 8, 8, 1, 2, 3);
  HttpReply pic;
  ASSERT_TRUE(wait_until([&] { return (pic = get("ndisrc://localhost/Src%200")).status == 200; }));
  EXPECT_EQ(header(pic, "x-seq"), "1");
  EXPECT_EQ(recv("Src 0", 0).created, 2);
}

TEST_F(PreviewTest, ServerRouteAnswers) {
  set_sources({"Phone Cam"});
  // This route adds no CORS origin header, and it sends no Content-Type on a 204.
  const Headers base = {{"Cache-Control", "no-store"}, {"Access-Control-Expose-Headers", "x-seq"}};
  HttpReply first = ndi_preview_http(receivers, "Phone Cam", {{"since", "0"}, {"q", "low"}});
  EXPECT_EQ(first.status, 204);
  EXPECT_EQ(first.headers, base);
  ASSERT_TRUE(wait_until([&] { return recv("Phone Cam", 0).alive == 1; }));
  push("Phone Cam", 32, 32, 0, 0, 255);
  HttpReply pic;
  ASSERT_TRUE(wait_until([&] { return (pic = ndi_preview_http(receivers, "Phone Cam", {{"q", "low"}})).status == 200; }));
  Headers want = base;
  want.emplace_back("Content-Type", "image/jpeg");
  want.emplace_back("x-seq", "1");
  EXPECT_EQ(pic.headers, want);
  EXPECT_EQ(decode(pic.body).width, 32);
  // This route also reads "+1" as 1.
  HttpReply same = ndi_preview_http(receivers, "Phone Cam", {{"since", "+1"}, {"q", "low"}});
  EXPECT_EQ(same.status, 204);
  want = base;
  want.emplace_back("x-seq", "1");
  EXPECT_EQ(same.headers, want);

  // unreadable numbers are refused; full=2 is not full, full=1 alone is high
  for (auto q : std::vector<std::map<std::string, std::string>>{
           {{"since", ""}}, {{"since", "-1"}}, {{"full", "true"}}, {{"full", "256"}}}) {
    // Unlike the URI path, this route refuses unreadable numbers with a 400 and a text body. An
    // empty or negative since, full=true and full=256 are all refused here, while full=2 is
    // accepted below.
    HttpReply bad = ndi_preview_http(receivers, "Phone Cam", q);
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.headers, (Headers{{"Content-Type", "text/plain; charset=utf-8"}}));
    EXPECT_EQ(bad.body.rfind("Failed to deserialize query string: ", 0), 0u) << bad.body;
  }
  // full=2 is not full, so it reaches the low receiver, which already has a picture. The next
  // request's full=+1 counts as 1 and starts a new high receiver, which answers 204.
  EXPECT_EQ(ndi_preview_http(receivers, "Phone Cam", {{"full", "2"}}).status, 200);  // the low receiver
  EXPECT_EQ(ndi_preview_http(receivers, "Phone Cam", {{"full", "+1"}}).status, 204);
  // q=MEDIUM is not recognised, so full=1 makes it high and it reuses the same high entry, which
  // leaves two entries in total.
  EXPECT_EQ(ndi_preview_http(receivers, "Phone Cam", {{"q", "MEDIUM"}, {"full", "1"}}).status, 204);
  {
    std::lock_guard<std::mutex> l(receivers.mu);
    EXPECT_TRUE(receivers.map.count({"Phone Cam", PreviewQuality::high}));
    EXPECT_EQ(receivers.map.size(), 2u);
  }
  HttpReply nul = ndi_preview_http(receivers, std::string("Ph\0ne", 5), {});
  EXPECT_EQ(nul.status, 503);
  EXPECT_EQ(nul.headers, base);
  // The NUL is at index 2 of "Ph\0ne"; the 503 reply carries only the base headers.
  EXPECT_EQ(nul.body, "nul byte found in provided data at position: 2");
}

}  // namespace
