/*
 * Decodes incoming MIDI time code and clock into one MidiSyncState record and turns that record
 * into a JSON reading of where the external player is. apply_midi_message updates the record one
 * message at a time: quarter frames gather eight nibbles into a position, a full-frame sysex sets
 * a position directly, and song position, tick, start, continue and stop drive a clock position
 * that runs from an anchor moment. on_midi_input does this under the sync lock on the input
 * thread, while midi_sync_reading copies the record under the same lock and builds the answer
 * outside it, preferring fresh time code over clock.
 */
#include "midi/sync.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// Frame rates chosen by the two rate bits that both quarter frames and full frames carry.
constexpr double kRates[4] = {24, 25, 29.97, 30};

int64_t nanos_between(MidiInstant from, MidiInstant to) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
}

// Age in whole milliseconds; 0 when t lies after now.
uint64_t age_ms(MidiInstant t, MidiInstant now) {
  int64_t ns = nanos_between(t, now);
  return ns <= 0 ? 0 : uint64_t(ns / 1000000);
}

double secs_since(MidiInstant t, MidiInstant now) {
  int64_t ns = nanos_between(t, now);
  if (ns <= 0) return 0;
  // Whole seconds and the remainder are converted apart so a large nanosecond count keeps its
  // fraction in the double, e.g. 1500000000 ns gives 1 + 0.5 = 1.5.
  return double(ns / 1000000000) + double(ns % 1000000000) / 1e9;
}

uint64_t to_unsigned(double x) {
  // The negated test also sends NaN to 0, and values at or past 2^64 saturate instead of
  // overflowing the conversion.
  if (!(x > 0)) return 0;
  if (x >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return uint64_t(x);
}

// JSON has no NaN or infinity, so those become null.
json number(double x) { return std::isfinite(x) ? json(x) : json(nullptr); }

void quarter_frame(MidiSyncState& s, uint8_t d, MidiInstant now) {
  // Bits 4 to 6 of the data byte pick the piece and the low nibble is its value, e.g. 0x35 stores
  // 5 as piece 3.
  unsigned n = (d >> 4) & 7;
  s.pieces[n] = d & 0x0F;
  s.piece_mask |= uint8_t(1u << n);
  s.quarter_at = now;
  // A position is decoded only when piece 7 arrives and all eight pieces have come since the last
  // decode; until then the pieces just wait.
  if (n != 7 || s.piece_mask != 0xFF) return;
  const auto& p = s.pieces;
  unsigned frames = p[0] + (unsigned(p[1]) << 4);
  unsigned secs = p[2] + (unsigned(p[3]) << 4);
  unsigned mins = p[4] + (unsigned(p[5]) << 4);
  // Piece 7 carries the top hour bit in bit 0 and the rate code in bits 1 and 2.
  unsigned hours = p[6] + (unsigned(p[7] & 1) << 4);
  double fps = kRates[(p[7] >> 1) & 3];
  // the position of piece 0 plus the two frames its eight pieces took to arrive
  s.mtc_secs = (double(frames) + 2) / fps + ((60.0 * mins + 3600.0 * hours) + double(secs));
  s.mtc_fps = fps;
  s.mtc_at = now;
  s.piece_mask = 0;
}

void full_frame(MidiSyncState& s, const uint8_t* b, MidiInstant now) {
  // Only a ten-byte universal real-time full-frame message is used; any other sysex is ignored.
  if (b[1] != 0x7F || b[3] != 0x01 || b[4] != 0x01 || b[9] != 0xF7) return;
  // The hours byte holds the rate code in bits 5 and 6 and the hours in its low five bits.
  double fps = kRates[(b[5] >> 5) & 3];
  unsigned hours = b[5] & 0x1F;
  s.mtc_secs = double(b[8]) / fps + (double(b[7]) + (60.0 * b[6] + 3600.0 * hours));
  s.mtc_fps = fps;
  s.mtc_at = now;
  s.quarter_at.reset();  // a jump: not running until quarter frames come again
  s.piece_mask = 0;
}

}  // namespace

double clock_position(const MidiSyncState& s, MidiInstant now) {
  // While running, the position advances with elapsed time from the anchor; when stopped it stays
  // at clock_secs.
  if (s.clock_running && s.anchor_at) return s.clock_secs + secs_since(*s.anchor_at, now);
  return s.clock_secs;
}

void apply_midi_message(MidiSyncState& s, const uint8_t* b, size_t len, MidiInstant now) {
  if (len == 0) return;
  uint8_t first = b[0];
  // Each branch checks its length before reading data bytes, so a short message of one of these
  // kinds falls to the switch and is ignored there.
  if (len >= 2 && first == 0xF1) {
    quarter_frame(s, b[1], now);
  } else if (len >= 10 && first == 0xF0) {
    full_frame(s, b, now);
  } else if (len >= 3 && first == 0xF2) {
    // Song position counts sixteenth notes in two 7-bit bytes, low byte first, four to a beat;
    // e.g. b[1]=0, b[2]=1 gives 128 × 0.25 = 32 beats, and with no measured tick at 0.5 s a beat
    // that is 16 s.
    double beats = double(unsigned(b[2]) * 128 + b[1]) * 0.25;
    s.clock_secs = beats * (s.tick_secs > 0 ? 24 * s.tick_secs : 0.5);
    s.anchor_at = now;
    s.clock_seen_at = now;
  } else {
    switch (first) {
      case 0xF8:
        if (s.tick_at) {
          double h = secs_since(*s.tick_at, now);
          // Intervals outside 2 to 200 ms are not measured; the first valid one seeds the average
          // and later ones move it by a tenth, e.g. 0.02 then 0.03 gives 0.021.
          if (h > 0.002 && h < 0.2) s.tick_secs = s.tick_secs > 0 ? 0.1 * h + 0.9 * s.tick_secs : h;
        }
        s.tick_at = now;
        s.clock_seen_at = now;
        break;
      case 0xFA:
        // Start resets the position to zero, while continue below resumes from the stored
        // position.
        s.clock_running = true;
        s.clock_secs = 0;
        s.anchor_at = now;
        s.clock_seen_at = now;
        break;
      case 0xFB:
        s.clock_running = true;
        s.anchor_at = now;
        s.clock_seen_at = now;
        break;
      case 0xFC:
        // Stop freezes the position reached so far before clearing the flag, so a later continue
        // resumes from there.
        s.clock_secs = clock_position(s, now);
        s.clock_running = false;
        s.anchor_at = now;
        s.clock_seen_at = now;
        break;
      default:
        break;
    }
  }
}

void on_midi_input(MidiSync& sync, const uint8_t* bytes, size_t len, double) {
  std::lock_guard lock(sync.mu);
  apply_midi_message(sync.state, bytes, len, sync.clock());
}

std::string smpte_text(double secs, double fps) {
  // Negative positions print as zero.
  double s = secs > 0 ? secs : 0;
  double whole = std::floor(s);
  uint64_t w = to_unsigned(whole);
  // A decoded position such as 7200 + 12/30 s comes back as 11.9999... frames; a nudge far below
  // one frame keeps it on its own frame, and the clamp keeps the frame number below the rate.
  uint64_t frames = to_unsigned(std::floor((s - whole) * fps + 1e-6));
  uint64_t top = to_unsigned(std::ceil(fps));
  if (top > 0 && frames >= top) frames = top - 1;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu:%02llu", (unsigned long long)(w / 3600),
                (unsigned long long)((w / 60) % 60), (unsigned long long)(w % 60),
                (unsigned long long)frames);
  return buf;
}

json midi_sync_reading(const MidiSyncState& s, MidiInstant now) {
  json r = json::object();
  if (s.mtc_at) {
    // Time code counts as running while quarter frames came within 250 ms, and only then is the
    // decoded position moved forward by the time since its decode.
    bool running = s.quarter_at && age_ms(*s.quarter_at, now) < 250;
    double secs = s.mtc_secs + (running ? secs_since(*s.mtc_at, now) : 0);
    // A stopped time-code position is still reported for ten minutes after its decode; older ones
    // give way to the clock.
    if (running || age_ms(*s.mtc_at, now) < 600000) {
      double fps = s.mtc_fps > 0 ? s.mtc_fps : 25;
      r["source"] = "mtc";
      r["running"] = running;
      r["secs"] = number(secs);
      r["fps"] = number(fps);
      r["bpm"] = nullptr;
      r["ageMs"] = age_ms(s.quarter_at ? *s.quarter_at : *s.mtc_at, now);
      r["smpte"] = smpte_text(secs, fps);
      return r;
    }
  }
  if (s.clock_seen_at) {
    bool running = s.clock_running && s.tick_at && age_ms(*s.tick_at, now) < 500;
    double secs = clock_position(s, now);
    // Beats per minute from the smoothed tick at 24 ticks a beat, rounded to one decimal: a 0.02 s
    // tick gives 60 / 0.48 = 125.0.
    double bpm = s.tick_secs > 0 ? std::round(60 / (s.tick_secs * 24) * 10) / 10 : 0;
    r["source"] = "clock";
    r["running"] = running;
    r["secs"] = number(secs);
    r["fps"] = nullptr;
    r["bpm"] = number(bpm);
    r["ageMs"] = age_ms(*s.clock_seen_at, now);
    r["smpte"] = smpte_text(secs, 25);
    return r;
  }
  // With neither source seen the reply has an empty source and a null age, and no fps, bpm or
  // smpte members.
  r["source"] = "";
  r["running"] = false;
  r["secs"] = 0;
  r["ageMs"] = nullptr;
  return r;
}

json midi_sync_reading(MidiSync& sync) {
  MidiSyncState copy;
  MidiInstant now;
  {
    // The callback waits on this lock for every tick: copy the record out and build the reply
    // after releasing it.
    std::lock_guard lock(sync.mu);
    copy = sync.state;
    now = sync.clock();
  }
  return midi_sync_reading(copy, now);
}
