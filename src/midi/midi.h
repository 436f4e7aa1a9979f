#pragma once
// Shared state of the MIDI back end: the chosen output and input ports and the time-code and
// clock record, with the four MIDI commands.
//
// Lock order: `output_conn_mu` before `output_name_mu`; `input_conn_mu` before `input_name_mu`
// and before `sync->mu`, those two never together; the output and input halves never held at
// once. The input callback takes only `sync->mu`.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/command.h"
#include "base/json.h"
#include "midi/ports.h"
#include "midi/sync.h"

struct Midi {
  Midi();  // RtMidi over ALSA
  explicit Midi(std::shared_ptr<MidiPortLib> ports);
  ~Midi();
  Midi(const Midi&) = delete;
  Midi& operator=(const Midi&) = delete;

  std::shared_ptr<MidiPortLib> ports;

  std::shared_ptr<MidiSync> sync;  // held by the input connection's callback too

  std::mutex output_conn_mu;
  std::unique_ptr<MidiOutConn> output_conn;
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
// {"bytes"} -> null; fails with "Not a MIDI message.", "No MIDI output chosen." or the port
// library's text.
json midi_send(Midi& midi, const Call& call);
// no arguments -> the current time-code or clock reading; never fails.
json midi_sync(Midi& midi, const Call& call);
