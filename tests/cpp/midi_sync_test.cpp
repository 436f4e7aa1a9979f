#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "../fixtures/midi/loopback_ports.h"
#include "midi/midi.h"

#include <boost/asio/io_context.hpp>

namespace {

// The receiver stamps messages with its monotonic clock; the tests drive that clock by hand.
std::atomic<int64_t> g_ns{1'000'000'000'000};
MidiInstant fake_now() { return MidiInstant(std::chrono::nanoseconds(g_ns.load())); }
void advance_ns(int64_t ns) { g_ns += ns; }
void advance_ms(int64_t ms) { advance_ns(ms * 1'000'000); }

Call call(const char* name, json a = json::object()) {
  Call c;
  c.name = name;
  c.args = std::move(a);
  return c;
}

// A desk wired to a loopback cable: what goes out on "Loop" comes back in on "Loop".
struct Desk {
  std::shared_ptr<LoopbackPorts> lib = std::make_shared<LoopbackPorts>();
  boost::asio::io_context io;
  Midi midi{lib, io};
  Desk() {
    midi.sync->clock = fake_now;
    lib->set_outputs({{"Loop"}});
    lib->set_inputs({{"Loop"}});
    json r = midi_set(midi, call("midi_set", {{"out", "Loop"}, {"input", "Loop"}}));
    EXPECT_EQ(r["errors"], json::array());
  }
  void send(json bytes) { midi_send(midi, call("midi_send", {{"bytes", std::move(bytes)}})); }
  void feed(std::vector<uint8_t> bytes) { ASSERT_TRUE(lib->feed("Loop", bytes)); }
  json sync() { return midi_sync(midi, call("midi_sync")); }

  // The eight quarter frames of one position, 1/4 frame apart; the clock stops at piece 7.
  void quarter_frames(unsigned h, unsigned m, unsigned s, unsigned f, unsigned rate, double fps,
                      int skip = -1) {
    const unsigned v[8] = {f & 15, f >> 4, s & 15, s >> 4, m & 15, m >> 4, h & 15, (h >> 4) | (rate << 1)};
    for (unsigned n = 0; n < 8; ++n) {
      if (n) advance_ns(int64_t(1e9 / fps / 4));
      if (int(n) != skip) send({0xF1, (n << 4) | v[n]});
    }
  }
};

TEST(MidiSync, NothingReceivedIsTheEmptyReading) {
  Desk d;
  EXPECT_EQ(d.sync(), json({{"source", ""}, {"running", false}, {"secs", 0}, {"ageMs", nullptr}}));
  d.send({0x90, 60, 100});  // channel messages and sensing are not sync
  d.send({0xFE});
  d.send({0xF1});  // too short to be a quarter frame
  d.send({0xF2, 1});
  EXPECT_EQ(d.sync()["source"], "");
}

TEST(MidiSync, TimeCodeRunsAtEachRate) {
  struct Case {
    unsigned rate;
    double fps;
    unsigned h, m, s, f;
  };
  const Case cases[] = {
      {0, 24, 0, 59, 59, 20},  // runs over an hour
      {1, 25, 0, 0, 10, 0},
      {2, 29.97, 0, 10, 0, 0},
      {3, 30, 1, 2, 3, 26},  // over a second
      {3, 30, 23, 59, 59, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fps);
    Desk d;
    unsigned frame = c.f, s = c.s, m = c.m, h = c.h;
    unsigned per_sec = unsigned(std::ceil(c.fps));
    for (int k = 0; k < 8; ++k) {
      if (k) advance_ns(int64_t(1e9 / c.fps / 4));
      d.quarter_frames(h, m, s, frame, c.rate, c.fps);
      // piece 0 started at this position; two frames passed while the eight pieces came
      double want = (frame + 2) / c.fps + (3600.0 * h + 60.0 * m + s);
      json r = d.sync();
      EXPECT_EQ(r["source"], "mtc");
      EXPECT_EQ(r["running"], true);
      EXPECT_NEAR(r["secs"].get<double>(), want, 1e-9);
      EXPECT_EQ(r["fps"].get<double>(), c.fps);
      EXPECT_TRUE(r["bpm"].is_null());
      EXPECT_EQ(r["ageMs"], 0);
      frame += 2;
      if (frame >= per_sec) frame -= per_sec, ++s;
      if (s == 60) s = 0, ++m;
      if (m == 60) m = 0, ++h;
      char sm[32];
      std::snprintf(sm, sizeof sm, "%02u:%02u:%02u:%02u", h, m, s, frame);
      EXPECT_EQ(r["smpte"], sm);
    }
  }
}

TEST(MidiSync, TenSecondsAtTwentyFiveAndItsAgeing) {
  Desk d;
  d.quarter_frames(0, 0, 10, 0, 1, 25);
  json r = d.sync();
  EXPECT_DOUBLE_EQ(r["secs"].get<double>(), 10.08);
  EXPECT_EQ(r["smpte"], "00:00:10:02");

  advance_ms(100);  // running: the position runs on from the decode
  EXPECT_NEAR(d.sync()["secs"].get<double>(), 10.18, 1e-9);
  advance_ms(149);
  r = d.sync();
  EXPECT_EQ(r["running"], true);
  EXPECT_EQ(r["ageMs"], 249);
  advance_ms(1);
  r = d.sync();
  EXPECT_EQ(r["running"], false);
  EXPECT_DOUBLE_EQ(r["secs"].get<double>(), 10.08);  // stopped where it was decoded
  EXPECT_EQ(r["ageMs"], 250);
  EXPECT_EQ(r["smpte"], "00:00:10:02");

  d.send({0xF8});  // clock seen too: still the time code while it qualifies
  advance_ms(599'999 - 250);
  r = d.sync();
  EXPECT_EQ(r["source"], "mtc");
  advance_ms(1);
  r = d.sync();
  EXPECT_EQ(r["source"], "clock");
  EXPECT_EQ(r["running"], false);
}

TEST(MidiSync, OldTimeCodeWithoutClockBecomesTheEmptyReading) {
  Desk d;
  d.quarter_frames(0, 0, 1, 0, 1, 25);
  advance_ms(600'000);
  EXPECT_EQ(d.sync()["source"], "");
}

TEST(MidiSync, MissingPieceDelaysThePosition) {
  Desk d;
  d.quarter_frames(0, 0, 10, 0, 1, 25, /*skip=*/3);
  EXPECT_EQ(d.sync()["source"], "");
  // the next position's pieces 0-3 fill the gap; nothing is decoded before its piece 7
  advance_ms(10);
  for (unsigned n = 0; n < 4; ++n) d.send({0xF1, (n << 4) | (n == 0 ? 2u : n == 2 ? 10u : 0u)});
  EXPECT_EQ(d.sync()["source"], "");
  for (unsigned n = 4; n < 8; ++n) d.send({0xF1, (n << 4) | (n == 7 ? 2u : 0u)});
  EXPECT_DOUBLE_EQ(d.sync()["secs"].get<double>(), 10.16);
  // a piece 7 right after a decode does not decode again
  d.send({0xF1, 0x70 | 2});
  advance_ms(100);
  EXPECT_NEAR(d.sync()["secs"].get<double>(), 10.26, 1e-9);
}

TEST(MidiSync, FullFrameJumps) {
  Desk d;
  d.quarter_frames(0, 0, 10, 0, 1, 25);
  d.feed({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x00, 0xF7});
  advance_ms(40);
  json r = d.sync();
  EXPECT_EQ(r["source"], "mtc");
  EXPECT_EQ(r["running"], false);  // not running until quarter frames come again
  EXPECT_DOUBLE_EQ(r["secs"].get<double>(), 3723);
  EXPECT_EQ(r["ageMs"], 40);
  EXPECT_EQ(r["smpte"], "01:02:03:00");
  EXPECT_EQ(r["fps"], 25);

  // 30 fps, 12 frames, with a trailing byte; other sysex is ignored
  d.feed({0xF0, 0x7F, 0x01, 0x01, 0x01, 0x60 | 2, 0, 0, 12, 0xF7, 0x00});
  d.feed({0xF0, 0x7F, 0x7F, 0x01, 0x02, 0x21, 0x02, 0x03, 0x00, 0xF7});
  d.feed({0xF0, 0x7E, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x00, 0xF7});
  d.feed({0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 0x02, 0x03, 0x00});
  r = d.sync();
  EXPECT_DOUBLE_EQ(r["secs"].get<double>(), 7200.4);
  EXPECT_EQ(r["fps"], 30);
  EXPECT_EQ(r["ageMs"], 0);
  EXPECT_EQ(r["smpte"], "02:00:00:12");
}

// 120 beats a minute: 24 ticks a beat, one every 20.8333 ms.
constexpr int64_t kTick120 = 1'000'000'000 / 48;

TEST(MidiSync, ClockStartTicksStopContinue) {
  Desk d;
  d.send({0xFA});
  for (int i = 0; i < 96; ++i) {
    advance_ns(kTick120);
    d.send({0xF8});
  }
  json r = d.sync();
  EXPECT_EQ(r["source"], "clock");
  EXPECT_EQ(r["running"], true);
  EXPECT_EQ(r["bpm"], 120);
  EXPECT_TRUE(r["fps"].is_null());
  EXPECT_NEAR(r["secs"].get<double>(), 2.0, 1e-6);
  EXPECT_EQ(r["smpte"], "00:00:01:24");  // 1.99999998 s

  advance_ms(250);  // one interval far too long is not a tempo
  d.send({0xF8});
  EXPECT_EQ(d.sync()["bpm"], 120);

  d.send({0xFC});
  double stopped = d.sync()["secs"].get<double>();
  EXPECT_NEAR(stopped, 2.25, 1e-6);
  advance_ms(1000);
  r = d.sync();
  EXPECT_EQ(r["running"], false);
  EXPECT_DOUBLE_EQ(r["secs"].get<double>(), stopped);
  EXPECT_EQ(r["ageMs"], 1000);

  d.send({0xFB});
  advance_ms(400);
  EXPECT_NEAR(d.sync()["secs"].get<double>(), stopped + 0.4, 1e-9);
  EXPECT_EQ(d.sync()["running"], false);  // position runs, but no tick for 400 ms... then
  d.send({0xF8});
  EXPECT_EQ(d.sync()["running"], true);
  advance_ms(499);
  EXPECT_EQ(d.sync()["running"], true);
  advance_ms(1);
  EXPECT_EQ(d.sync()["running"], false);
}

TEST(MidiSync, TempoFollowsSmoothly) {
  Desk d;
  for (int i = 0; i < 200; ++i) {
    advance_ns(kTick120);
    d.send({0xF8});
  }
  json r = d.sync();
  EXPECT_EQ(r["running"], false);  // ticks without Start
  EXPECT_EQ(r["secs"], 0);
  EXPECT_EQ(r["bpm"], 120);
  // 100 bpm: 25 ms a tick; the smoothed interval gets there
  for (int i = 0; i < 200; ++i) {
    advance_ms(25);
    d.send({0xF8});
  }
  EXPECT_EQ(d.sync()["bpm"], 100);
  advance_ns(2'000'000);  // 2 ms is too short to count
  d.send({0xF8});
  EXPECT_EQ(d.sync()["bpm"], 100);
}

TEST(MidiSync, SongPosition) {
  {
    Desk d;  // no tick yet: half a second a beat
    d.send({0xF2, 32, 0});
    json r = d.sync();
    EXPECT_EQ(r["source"], "clock");
    EXPECT_DOUBLE_EQ(r["secs"].get<double>(), 4);
    EXPECT_EQ(r["bpm"], 0);
    EXPECT_EQ(r["smpte"], "00:00:04:00");
  }
  {
    Desk d;  // ticks 20 ms apart: 0.48 s a beat
    for (int i = 0; i < 3; ++i) {
      d.send({0xF8});
      advance_ms(20);
    }
    d.send({0xF2, 32, 0});
    EXPECT_NEAR(d.sync()["secs"].get<double>(), 3.84, 1e-9);
    advance_ms(1000);  // not running: stays put
    EXPECT_NEAR(d.sync()["secs"].get<double>(), 3.84, 1e-9);
    d.send({0xF2, 0, 1});  // msb counts 128 sixteenths
    EXPECT_NEAR(d.sync()["secs"].get<double>(), 32 * 0.48, 1e-9);
  }
  {
    Desk d;  // while running, the position runs on from the new place
    d.send({0xFA});
    advance_ms(3000);
    d.send({0xF2, 8, 0});
    advance_ms(500);
    EXPECT_NEAR(d.sync()["secs"].get<double>(), 1.5, 1e-9);
  }
}

TEST(MidiSync, SmpteText) {
  struct Case {
    double secs, fps;
    const char* text;
  };
  const Case cases[] = {
      {-5, 25, "00:00:00:00"},       {std::nan(""), 25, "00:00:00:00"}, {360000.5, 25, "100:00:00:12"},
      {3723.5, 30, "01:02:03:15"},   {59.99, 24, "00:00:59:23"},        {0, 29.97, "00:00:00:00"},
      {7200.4, 30, "02:00:00:12"},   {0.9999999999, 30, "00:00:00:29"},   {1e30, 25, "5124095576030431:00:15:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(smpte_text(c.secs, c.fps), c.text) << c.secs;
}

}  // namespace
