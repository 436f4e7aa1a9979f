#pragma once
// Shared state of the MIDI back end: the chosen output and input ports and the time-code and
// clock record, with the four MIDI commands.
//
// Lock order: `output_conn_mu` before `output_name_mu`; `input_conn_mu` before `input_name_mu`
// and before `sync->mu`, those two never together; the output and input halves never held at
// once. The input callback takes only `sync->mu`; a later message's timer takes the lock of
// `later` and then `output_conn_mu`.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/json.h"
#include "midi/ports.h"
#include "midi/sync.h"

namespace boost::asio {
class io_context;
}

struct Midi {
  // A message sent later (a note's note-off) waits on a timer of `io`.
  explicit Midi(boost::asio::io_context& io);  // RtMidi over ALSA
  Midi(std::shared_ptr<MidiPortLib> ports, boost::asio::io_context& io);
  ~Midi();
  Midi(const Midi&) = delete;
  Midi& operator=(const Midi&) = delete;

  std::shared_ptr<MidiPortLib> ports;
  boost::asio::io_context& io;
  // What a pending later message reaches this state through: emptied when the state goes.
  struct Later;
  std::shared_ptr<Later> later;

  std::shared_ptr<MidiSync> sync;  // held by the input connection's callback too

  std::mutex output_conn_mu;
  std::unique_ptr<MidiOutConn> output_conn;
  uint64_t output_opened = 0;  // counts the connections opened: a note-off goes to its note's
  std::mutex output_name_mu;
  std::string output_name;  // set only once its connection opened

  std::mutex input_conn_mu;
  std::unique_ptr<MidiInConn> input_conn;
  std::mutex input_name_mu;
  std::string input_name;
};

// First port of the list whose name equals `name` byte for byte, or nullptr.
const MidiPort* find_midi_port(const std::vector<MidiPort>& ports, const std::string& name);

// {"outputs", "inputs", "system", "virtual", "virtualName", "out", "in"}; "system" is false when
// the port library cannot be reached at all (no MIDI system running); never fails.
json midi_ports(Midi& midi, const Call& call);
// {"out"?, "input"?} -> the ports as midi_ports answers them plus "errors"; never fails.
json midi_set(Midi& midi, const Call& call);
// {"bytes", "later"?, "laterMs"?} -> null; fails with "Not a MIDI message.", "No MIDI output
// chosen." or the port library's text. "later", a second message (a note's note-off), goes out
// "laterMs" after the first from the back end's own timer, whatever the page is doing then; it
// is not sent when the first fails, and its own failure is silent.
json midi_send(Midi& midi, const Call& call);
// no arguments -> the current time-code or clock reading; never fails.
json midi_sync(Midi& midi, const Call& call);
