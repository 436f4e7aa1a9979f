#pragma once
// The small port interface the MIDI commands work through: list ports, open an output and
// send, open an input with a callback. The program uses RtMidi over ALSA; tests put an
// in-process loopback behind the same interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure of the port library, carrying the library's own text.
struct MidiPortError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A port as one listing saw it: its position in device order and its display name, none when
// the name could not be read.
struct MidiPort {
  unsigned index = 0;
  std::optional<std::string> name;
};

struct MidiSync;

// Called on the library's own thread with one complete message; the time stamp is the
// library's and may be ignored.
using MidiInputFn = void (*)(MidiSync& data, const uint8_t* bytes, size_t len, double stamp);

// An open output; closed when destroyed.
class MidiOutConn {
 public:
  virtual ~MidiOutConn() = default;
  // Sends 1 to 3 bytes as one message; throws MidiPortError.
  virtual void send(const uint8_t* bytes, size_t len) = 0;
};

// An open input; once its destructor has returned the callback is not called again.
class MidiInConn {
 public:
  virtual ~MidiInConn() = default;
};

class MidiPortLib {
 public:
  virtual ~MidiPortLib() = default;
  // Ports in device order; throw MidiPortError when the library cannot be reached at all.
  virtual std::vector<MidiPort> list_outputs() = 0;
  virtual std::vector<MidiPort> list_inputs() = 0;
  // Throw MidiPortError with the library's text when the port cannot be opened.
  virtual std::unique_ptr<MidiOutConn> connect_output(const MidiPort& port) = 0;
  // Everything passes the input filter: system exclusive, time code, clock, active sensing.
  virtual std::unique_ptr<MidiInConn> connect_input(const MidiPort& port, MidiInputFn fn,
                                                    std::shared_ptr<MidiSync> data) = 0;
};

// RtMidi over the ALSA sequencer, the port library of the program.
std::shared_ptr<MidiPortLib> make_rtmidi_ports();
