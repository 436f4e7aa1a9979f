#pragma once
// The receiver of MIDI time code and clock: decodes what arrives on the input port into one
// record and answers where the external player is.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/json.h"

using MidiInstant = std::chrono::steady_clock::time_point;

struct MidiSyncState {
  std::optional<MidiInstant> mtc_at;         // last complete time-code position decoded
  std::optional<MidiInstant> quarter_at;     // last quarter frame
  std::optional<MidiInstant> anchor_at;      // the clock position runs from here
  std::optional<MidiInstant> tick_at;        // last clock tick
  std::optional<MidiInstant> clock_seen_at;  // last clock-family message
  std::array<uint8_t, 8> pieces{};           // quarter-frame nibbles as last received
  double mtc_secs = 0;
  double mtc_fps = 0;
  double clock_secs = 0;  // clock position at anchor_at
  double tick_secs = 0;   // smoothed tick interval, 0 until measured
  bool clock_running = false;
  uint8_t piece_mask = 0;  // pieces seen since the last decoded position
};

inline MidiInstant midi_steady_now() { return std::chrono::steady_clock::now(); }

// The record behind its one lock, shared by the input callback and the commands.
struct MidiSync {
  std::mutex mu;
  MidiSyncState state;
  MidiInstant (*clock)() = midi_steady_now;  // monotonic; tests substitute a clock of their own
};

// One message as it arrives from the input port. Takes only the sync lock; fixed work, no
// allocation.
void on_midi_input(MidiSync& sync, const uint8_t* bytes, size_t len, double stamp);
// The same decoding on a bare record at a given moment.
void apply_midi_message(MidiSyncState& s, const uint8_t* bytes, size_t len, MidiInstant now);

double clock_position(const MidiSyncState& s, MidiInstant now);
std::string smpte_text(double secs, double fps);

// The reading as `midi_sync` answers it ("source", "running", "secs", "fps", "bpm", "ageMs",
// "smpte").
json midi_sync_reading(const MidiSyncState& s, MidiInstant now);
json midi_sync_reading(MidiSync& sync);
