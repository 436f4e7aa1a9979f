/*
 * Runs the RtMidi-backed port layer and the Midi commands on a machine without an ALSA sequencer,
 * skipping both tests when /dev/snd/seq exists. The port layer's failures arrive as MidiPortError
 * carrying RtMidi's initialize text: output calls give the output text and input calls the input
 * text. The commands turn those into empty lists, a false system flag and per-direction errors.
 * midi_send fails with CommandError when no output was chosen.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "midi/midi.h"

// The real port library on a machine without an ALSA sequencer: every operation fails with
// RtMidi's own text, nothing crashes, and the commands answer as designed.
namespace {

const char* const kOutInit = "MidiOutAlsa::initialize: error creating ALSA sequencer client object.";
const char* const kInInit = "MidiInAlsa::initialize: error creating ALSA sequencer client object.";

bool has_sequencer() { return access("/dev/snd/seq", F_OK) == 0; }

// Builds a Call from a command name and its arguments, an empty object by default.
Call call(const char* name, json a = json::object()) {
  Call c;
  c.name = name;
  c.args = std::move(a);
  return c;
}

// Gives the text of a MidiPortError thrown by fn, or an empty string when fn returns normally;
// other exceptions pass through.
std::string port_error(auto fn) {
  try {
    fn();
  } catch (const MidiPortError& e) {
    return e.what();
  }
  return "";
}

// An input callback that drops every message, needed only to call connect_input.
void ignore_input(MidiSync&, const uint8_t*, size_t, double) {}

TEST(MidiRtMidi, PortLayerFailsWithTheLibraryText) {
  if (has_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  auto lib = make_rtmidi_ports();
  EXPECT_EQ(port_error([&] { lib->list_outputs(); }), kOutInit);
  EXPECT_EQ(port_error([&] { lib->list_inputs(); }), kInInit);
  // Even a connection to a named port fails with the initialize text.
  MidiPort port{0, std::string("Midi Through:Midi Through Port-0 14:0")};
  EXPECT_EQ(port_error([&] { lib->connect_output(port); }), kOutInit);
  EXPECT_EQ(port_error([&] { lib->connect_input(port, ignore_input, std::make_shared<MidiSync>()); }), kInInit);
}

TEST(MidiRtMidi, CommandsAnswerWithoutASequencer) {
  if (has_sequencer()) GTEST_SKIP() << "this machine has an ALSA sequencer";
  boost::asio::io_context io;
  Midi midi{io};  // the program's own construction: RtMidi over ALSA
  json p = midi_ports(midi, call("midi_ports"));
  EXPECT_EQ(p["outputs"], json::array());
  EXPECT_EQ(p["inputs"], json::array());
  EXPECT_EQ(p["virtualName"], "Halvicor Zivoridor");
  EXPECT_EQ(p["system"], false);

  json s = midi_set(midi, call("midi_set", {{"out", "Synth"}, {"input", "Clock"}}));
  // The output's error comes before the input's.
  EXPECT_EQ(s["errors"], json({kOutInit, kInInit}));
  EXPECT_EQ(s["out"], "");
  EXPECT_EQ(s["in"], "");

  try {
    midi_send(midi, call("midi_send", {{"bytes", {144, 60, 127}}}));
    ADD_FAILURE() << "sent without an output";
  } catch (const CommandError& e) {
    EXPECT_STREQ(e.what(), "No MIDI output chosen.");
  }
  EXPECT_EQ(midi_sync(midi, call("midi_sync"))["source"], "");
}

}  // namespace
