/*
 * Tests lyrics reception over NDI metadata. is_lyrics_document decides which metadata texts count.
 * ndi_lyrics starts a receiver thread per source name on the first poll, then returns the newest
 * accepted document with a number that rises on each change. The LyricsTest fixture replaces the
 * receivers' clock with a FakeClock and uses the Standin library to push metadata and read each
 * receiver's counters. Receivers end after more than 15 idle seconds of fake time. TearDown moves
 * the clock 16 s on and waits for every receiver thread to stop, so the next test starts with none
 * running.
 */
#include <gtest/gtest.h>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"

namespace {

using namespace std::chrono_literals;

TEST(LyricsPieces, DocumentPrefixAfterWhiteSpace) {
  // Leading white space is skipped, including Unicode spaces. A zero-width space, a cut-off tag,
  // another root element and empty text all fail.
  const std::pair<const char*, bool> cases[] = {
      {"<halvicor_lyrics/>", true},
      {"\n  <halvicor_lyrics kind=\"lyrics\">", true},
      {"\xE3\x80\x80\xC2\xA0\t<halvicor_lyrics>", true},  // U+3000, U+00A0, tab
      {"\xE2\x80\x8B<halvicor_lyrics>", false},           // U+200B is not white space
      {"<halvicor_lyric", false},
      {"  <other/>", false},
      {"", false},
  };
  for (auto [text, want] : cases) EXPECT_EQ(is_lyrics_document(text), want) << text;
}

struct LyricsTest : ::testing::Test {
  static inline Standin* standin = nullptr;
  static void SetUpTestSuite() {
    use_standin("full");
    ASSERT_NE(get_ndi_runtime().runtime, nullptr);
    standin = new Standin(standin_path("full"));
  }
  FakeClock clock;
  LyricsReceivers lyrics;
  // The clock is set before any poll, so receiver threads only ever see fake time.
  void SetUp() override { lyrics.clock = clock.fn(); }
  void TearDown() override {
    clock.advance(16s);
    wait_until([&] {
      std::lock_guard<std::mutex> l(lyrics.mu);
      for (auto& [k, e] : lyrics.map)
        if (e.running->load()) return false;
      return true;
    });
  }
  // Returns null until a document has arrived; after that, a two-element array of the change
  // number and the text.
  json poll(const std::string& name) {
    Call c;
    c.name = "ndi_lyrics";
    c.args = {{"name", name}};
    return ndi_lyrics(lyrics, c);
  }
  StandinRecvInfo recv(const std::string& source) {
    StandinRecvInfo i{};
    standin->recv_info(source.c_str(), -10, &i);
    return i;
  }
  // pushes metadata and waits until the receiver has taken and freed it
  void send(const std::string& source, const std::string& text) {
    const int64_t before = recv(source).meta_taken;
    standin->push_metadata(source.c_str(), text.c_str());
    // Waiting for both the take count to rise by one and the outstanding count to reach zero means
    // the receiver has taken and freed this frame. Without the wait, a later push could be missed
    // or a poll could run ahead of it.
    ASSERT_TRUE(wait_until([&] { return recv(source).meta_taken == before + 1 && recv(source).meta_out == 0; }));
  }
};

TEST_F(LyricsTest, NewestChangedDocumentWithItsNumber) {
  EXPECT_EQ(poll("Lyrics Pro"), nullptr);
  ASSERT_TRUE(wait_until([&] { return recv("Lyrics Pro").alive == 1; }));
  EXPECT_EQ(recv("Lyrics Pro").color_format, 2);
  EXPECT_TRUE(thread_names().count("ndi-lyrics-Lyri"));

  const std::string a = "\n  <halvicor_lyrics song=\"A\"/>";
  const std::string b = "<halvicor_lyrics song=\"B\"/>";
  send("Lyrics Pro", a);
  EXPECT_EQ(poll("Lyrics Pro"), (json{1, a}));  // leading white space kept
  // Resending the same text does not raise the number, and the two non-lyrics texts that follow
  // are ignored.
  for (int i = 0; i < 10; ++i) send("Lyrics Pro", a);
  send("Lyrics Pro", "<halvicor_lyric");
  send("Lyrics Pro", "<other/>");
  EXPECT_EQ(poll("Lyrics Pro"), (json{1, a}));
  send("Lyrics Pro", b);
  EXPECT_EQ(poll("Lyrics Pro"), (json{2, b}));
  // Going back to an earlier text still counts as a change, so the number rises to 3.
  send("Lyrics Pro", a);
  EXPECT_EQ(poll("Lyrics Pro"), (json{3, a}));
  send("Lyrics Pro", "<halvicor_lyrics>\xFF</halvicor_lyrics>");
  EXPECT_EQ(poll("Lyrics Pro"), (json{4, "<halvicor_lyrics>\xEF\xBF\xBD</halvicor_lyrics>"}));
  std::lock_guard<std::mutex> l(lyrics.mu);
  EXPECT_EQ(lyrics.map.size(), 1u);
  // All polls in this test reused one receiver.
  EXPECT_EQ(recv("Lyrics Pro").created, 1);
}

TEST_F(LyricsTest, EndsAfterFifteenIdleSecondsAndStartsAfresh) {
  EXPECT_EQ(poll("Stage"), nullptr);
  ASSERT_TRUE(wait_until([&] { return recv("Stage").alive == 1; }));
  send("Stage", "<halvicor_lyrics n=\"1\"/>");
  EXPECT_EQ(poll("Stage")[0], 1);
  clock.advance(15s);
  // The real sleep gives the receiver thread time to notice the fake clock before the check.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recv("Stage").alive, 1);  // exactly 15 s is still alive
  clock.advance(1ms);
  ASSERT_TRUE(wait_until([&] { return recv("Stage").alive == 0; }));
  // The ended entry is purged by this poll and a new receiver starts, so numbering restarts at 1
  // and the creation count reaches 2.
  EXPECT_EQ(poll("Stage"), nullptr);  // purged and started again
  ASSERT_TRUE(wait_until([&] { return recv("Stage").alive == 1; }));
  send("Stage", "<halvicor_lyrics n=\"1\"/>");
  EXPECT_EQ(poll("Stage"), (json{1, "<halvicor_lyrics n=\"1\"/>"}));
  EXPECT_EQ(recv("Stage").created, 2);
}

TEST_F(LyricsTest, RefusalsAndAReceiverThatDidNotStart) {
  try {
    poll(std::string("Pro\0X", 5));
    ADD_FAILURE() << "accepted a NUL";
  } catch (const CommandError& e) {
    // The NUL sits at index 3 of "Pro\0X", and the error reports that index.
    EXPECT_STREQ(e.what(), "nul byte found in provided data at position: 3");
  }
  Call missing;
  missing.name = "ndi_lyrics";
  EXPECT_THROW(ndi_lyrics(lyrics, missing), CommandError);

  // The failed receiver still gets a map entry; its running flag drops, and the next poll replaces
  // the entry with a new attempt.
  standin->fail_recv_create(1);
  EXPECT_EQ(poll("Nobody"), nullptr);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> l(lyrics.mu);
    return !lyrics.map.at("Nobody").running->load();
  }));
  standin->fail_recv_create(0);
  EXPECT_EQ(poll("Nobody"), nullptr);  // a new attempt after the purge
  ASSERT_TRUE(wait_until([&] { return recv("Nobody").alive == 1; }));
}

}  // namespace
