/*
 * Exercises the MIDI commands over a loopback port library that records connections, sent messages
 * and their times, and can feed input messages. Each Rig builds that library with fixed output and
 * input lists, a two-worker runtime, and the Midi state over both. midi_ports, midi_set, midi_send
 * and midi_sync read and change that state. The tests cover listing and choosing ports, error text
 * and its order, message checks, the delayed second message sent from the runtime's timers, the
 * receiver's reset on input changes, and input switching while another thread feeds messages.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "../fixtures/common/calls.h"
#include "../fixtures/midi/loopback_ports.h"
#include "base/runtime.h"
#include "midi/midi.h"

namespace {

const char* const kNoVirtual =
    "This computer can't make its own MIDI port: choose one (loopMIDI makes one on Windows).";

// Members are built in order and destroyed in reverse. midi therefore goes before the runtime
// whose io it was given, and the library outlives both.
struct Rig {
  std::shared_ptr<LoopbackPorts> lib = std::make_shared<LoopbackPorts>();
  Runtime rt{2};  // the later messages' timers run on its workers
  Midi midi{lib, rt.io()};
  Rig() {
    // Broken is listed by the library but its name can't be read. Busy fails to connect with the
    // given text, and Dead connects but fails to send with its text.
    lib->set_outputs({{"Synth A"}, {"Broken", true}, {"Synth B"}, {"Busy", false, "port busy: in use"},
                      {"Dead", false, "", "sending non-sysex message failed"}});
    lib->set_inputs({{"Clock In"}, {"Synth A"}});
  }
  // Wraps midi_set so that each test passes only the arguments.
  json set(json a) { return midi_set(midi, call("midi_set", std::move(a))); }
};

TEST(MidiPorts, ListsReadablePortsAndTheChosenOnes) {
  Rig r;
  json p = midi_ports(r.midi, call("midi_ports"));
  // The unreadable output is left out of the list. Nothing is chosen yet, and the ports answer
  // carries no errors key.
  EXPECT_EQ(p["outputs"], json({"Synth A", "Synth B", "Busy", "Dead"}));
  EXPECT_EQ(p["inputs"], json({"Clock In", "Synth A"}));
  EXPECT_EQ(p["system"], true);
  EXPECT_EQ(p["virtual"], false);
  EXPECT_EQ(p["virtualName"], "Halvicor Zivoridor");
  EXPECT_EQ(p["out"], "");
  EXPECT_EQ(p["in"], "");
  EXPECT_FALSE(p.contains("errors"));

  json s = r.set({{"out", "Synth B"}, {"input", "Synth A"}});
  EXPECT_EQ(s["errors"], json::array());
  p = midi_ports(r.midi, call("midi_ports"));
  EXPECT_EQ(p["out"], "Synth B");
  EXPECT_EQ(p["in"], "Synth A");
  // Exactly one connection is open in each direction after the switch.
  EXPECT_EQ(r.lib->open_outputs(), std::multiset<std::string>{"Synth B"});
  EXPECT_EQ(r.lib->open_inputs(), std::multiset<std::string>{"Synth A"});
}

// Each case starts with "Synth A" out and "Clock In" in open.
TEST(MidiPorts, SetAnswersItsMessages) {
  struct Case {
    const char* what;
    json args;
    json errors;
    const char* out;
    const char* in;
  };
  const Case cases[] = {
      {"nothing given", json::object(), json::array(), "Synth A", "Clock In"},
      {"nulls", {{"out", nullptr}, {"input", nullptr}}, json::array(), "Synth A", "Clock In"},
      {"empty out", {{"out", ""}}, json::array(), "", "Clock In"},
      {"empty input", {{"input", ""}}, json::array(), "Synth A", ""},
      {"letter case", {{"out", "synth a"}}, {"No MIDI output called \u201Csynth a\u201D."}, "", "Clock In"},
      {"trailing space", {{"input", "Clock In "}}, {"No MIDI input called \u201CClock In \u201D."}, "Synth A", ""},
      {"virtual", {{"out", "virtual"}, {"input", "virtual"}}, {kNoVirtual, kNoVirtual}, "", ""},
      {"two unknown, output first",
       {{"input", "Nope In"}, {"out", "Nope Out"}},
       {"No MIDI output called \u201CNope Out\u201D.", "No MIDI input called \u201CNope In\u201D."},
       "",
       ""},
      {"unreadable name is not a port", {{"out", "Broken"}}, {"No MIDI output called \u201CBroken\u201D."}, "", "Clock In"},
      {"connect fails", {{"out", "Busy"}}, {"port busy: in use"}, "", "Clock In"},
      {"switch both", {{"out", "Synth B"}, {"input", "Synth A"}}, json::array(), "Synth B", "Synth A"},
  };
  // A fresh Rig per case keeps cases from sharing connections. The cases show that absent or null
  // keys keep a direction and an empty name closes it. Names must match exactly, output errors
  // come before input errors, and a failed choice leaves that direction closed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig r;
    // Each case starts from both ports open, so it shows only what its own arguments change.
    ASSERT_EQ(r.set({{"out", "Synth A"}, {"input", "Clock In"}})["errors"], json::array());
    json s = r.set(c.args);
    EXPECT_EQ(s["errors"], c.errors);
    EXPECT_EQ(s["out"], c.out);
    EXPECT_EQ(s["in"], c.in);
    // Four outputs, as the unreadable one is never listed.
    EXPECT_EQ(s["outputs"].size(), 4u);
    // a direction without a name has no connection left behind
    EXPECT_EQ(r.lib->open_outputs().size(), std::string(c.out).empty() ? 0u : 1u);
    EXPECT_EQ(r.lib->open_inputs().size(), std::string(c.in).empty() ? 0u : 1u);
  }
}

TEST(MidiPorts, ChoosingTheOpenOutputAgainReopensIt) {
  Rig r;
  // Choosing the open output again opens it a second time while the old connection closes, leaving
  // one.
  r.set({{"out", "Synth A"}});
  r.set({{"out", "Synth A"}});
  EXPECT_EQ(r.lib->opens("Synth A"), 2);
  EXPECT_EQ(r.lib->open_outputs(), std::multiset<std::string>{"Synth A"});
}

TEST(MidiPorts, WithoutThePortLibraryListsNothingAndSaysWhy) {
  Rig r;
  const std::string why = "MidiOutAlsa::initialize: error creating ALSA sequencer client object.";
  // This is the library's own text, as its ALSA layer reports it when no sequencer exists.
  r.lib->set_list_error(why);
  json p = midi_ports(r.midi, call("midi_ports"));
  EXPECT_EQ(p["outputs"], json::array());
  EXPECT_EQ(p["inputs"], json::array());
  EXPECT_EQ(p["system"], false);
  json s = r.set({{"out", "Synth A"}, {"input", "virtual"}});
  // The output gets the library's text while virtual keeps its own message, with the output's
  // error first.
  EXPECT_EQ(s["errors"], json({why, kNoVirtual}));
  EXPECT_EQ(s["system"], false);
  EXPECT_EQ(s["out"], "");
}

TEST(MidiPorts, SetRejectsIllTypedArguments) {
  Rig r;
  EXPECT_EQ(error_of([&] { r.set({{"out", 5}}); }),
            "invalid args `out` for command `midi_set`: invalid type: integer `5`, expected a string");
}

TEST(MidiSend, ChecksTheMessageThenTheOutput) {
  struct Case {
    json bytes;
    bool with_output;
    const char* error;
  };
  const Case cases[] = {
      {{144, 60, 127}, true, ""},
      {{248}, true, ""},
      {{192, 5}, true, ""},
      {{240, 1, 2}, true, ""},
      {{144, 60, 128}, true, "Not a MIDI message."},
      {{60, 64}, true, "Not a MIDI message."},
      {json::array(), true, "Not a MIDI message."},
      {{144, 60, 127, 0}, true, "Not a MIDI message."},
      {json::array(), false, "Not a MIDI message."},
      {{144, 1, 2, 3}, false, "Not a MIDI message."},
      {{127}, false, "Not a MIDI message."},
      {{176, 7, 100}, false, "No MIDI output chosen."},
      {{144, 60, 256}, true, "invalid args `bytes` for command `midi_send`: invalid value: integer `256`, expected u8"},
  };
  // The message is checked before the output: a bad message reports itself even with no output,
  // and only a valid one reports the missing output. A first byte under 128 is no message, a data
  // byte over 127 is refused, and so is a message longer than its status byte allows. 256 already
  // fails argument parsing, as it is not a byte.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.dump());
    Rig r;
    if (c.with_output) r.set({{"out", "Synth A"}});
    json reply = "unset";
    std::string err = error_of([&] { reply = midi_send(r.midi, call("midi_send", {{"bytes", c.bytes}})); });
    EXPECT_EQ(err, c.error);
    auto sent = r.lib->sent("Synth A");
    // On any error nothing reaches the port. On success the reply is null and the bytes go out
    // once, unchanged.
    if (*c.error) {
      EXPECT_TRUE(sent.empty());
    } else {
      EXPECT_TRUE(reply.is_null());
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(json(sent[0]), c.bytes);
    }
  }
}

TEST(MidiSend, PassesTheLibraryTextAndStopsAfterTheOutputCloses) {
  Rig r;
  r.set({{"out", "Dead"}});
  // The library's send error passes through as the command's error.
  EXPECT_EQ(error_of([&] { midi_send(r.midi, call("midi_send", {{"bytes", {144, 60, 1}}})); }),
            "sending non-sysex message failed");
  r.set({{"out", "Synth A"}});
  midi_send(r.midi, call("midi_send", {{"bytes", {144, 60, 1}}}));
  // Closing the output stops further sends, so only the one good send is recorded.
  r.set({{"out", ""}});
  EXPECT_EQ(error_of([&] { midi_send(r.midi, call("midi_send", {{"bytes", {128, 60, 0}}})); }),
            "No MIDI output chosen.");
  EXPECT_EQ(r.lib->sent("Synth A").size(), 1u);
}

// A note's note-off handed over with the note-on leaves from the back end's timer: after the
// delay, never before, and not held by whatever the caller does next.
TEST(MidiSend, TheLaterMessageLeavesFromTheBackEndsTimer) {
  using namespace std::chrono;
  Rig r;
  r.set({{"out", "Synth A"}});
  const auto called = steady_clock::now();
  // The note-on goes out before midi_send returns; the note-off is queued for laterMs on the
  // runtime's timers.
  midi_send(r.midi, call("midi_send", {{"bytes", {0x91, 64, 100}}, {"later", {0x81, 64, 0}}, {"laterMs", 150}}));
  EXPECT_EQ(r.lib->sent("Synth A"), (std::vector<LoopbackPorts::Bytes>{{0x91, 64, 100}}));  // the note-on at once
  std::this_thread::sleep_for(seconds(2));  // the caller busy for 2 s, as a page at an item's start
  ASSERT_EQ(r.lib->sent("Synth A"), (std::vector<LoopbackPorts::Bytes>{{0x91, 64, 100}, {0x81, 64, 0}}));
  auto at = r.lib->sent_at("Synth A");
  // At least 150 ms lie between the two messages, yet the note-off arrives well before the
  // caller's 2 s sleep ends.
  EXPECT_GE(at[1] - at[0], milliseconds(150));
  EXPECT_LT(at[1] - called, milliseconds(1500)) << "the note-off waited for the caller";
}

TEST(MidiSend, TheLaterMessageIsCheckedFirstAndDroppedWithItsOutput) {
  struct Case {
    json args;
    const char* error;
  };
  const Case cases[] = {
      {{{"bytes", {144, 60, 1}}, {"later", {128, 60, 128}}, {"laterMs", 150}}, "Not a MIDI message."},
      {{{"bytes", {144, 60, 1}}, {"later", json::array()}, {"laterMs", 150}}, "Not a MIDI message."},
      {{{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}}, "invalid args `laterMs` for command `midi_send`: command midi_send missing required key laterMs"},
      {{{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}, {"laterMs", -1}}, "invalid args `laterMs` for command `midi_send`: expected 0 to 10000"},
      {{{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}, {"laterMs", 10001}}, "invalid args `laterMs` for command `midi_send`: expected 0 to 10000"},
  };
  // The later message and laterMs are checked before anything is sent, so even a valid note-on is
  // held back when they fail. laterMs is required once later is given and must lie within 0 to
  // 10000.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    Rig r;
    r.set({{"out", "Synth A"}});
    EXPECT_EQ(error_of([&] { midi_send(r.midi, call("midi_send", c.args)); }), c.error);
    EXPECT_TRUE(r.lib->sent("Synth A").empty());
  }

  // no note-on, no note-off; an output closed before the note-off is due takes nothing more, and
  // a state gone with a note-off pending is no crash
  Rig r;
  // Without an output the call fails even with laterMs 0, so no note-off is queued.
  EXPECT_EQ(error_of([&] { midi_send(r.midi, call("midi_send", {{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}, {"laterMs", 0}})); }),
            "No MIDI output chosen.");
  r.set({{"out", "Synth A"}});
  midi_send(r.midi, call("midi_send", {{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}, {"laterMs", 100}}));
  // Closing the output and then choosing another before the 100 ms pass drops the pending note-off
  // instead of sending it to Synth B.
  r.set({{"out", ""}});
  r.set({{"out", "Synth B"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(r.lib->sent("Synth A").size(), 1u);
  EXPECT_TRUE(r.lib->sent("Synth B").empty());
  // Destroying the whole Rig with a note-off still 50 ms away passes only if the pending timer
  // does not crash.
  auto gone = std::make_unique<Rig>();
  gone->set({{"out", "Synth A"}});
  midi_send(gone->midi, call("midi_send", {{"bytes", {144, 60, 1}}, {"later", {128, 60, 0}}, {"laterMs", 50}}));
  gone.reset();
}

TEST(MidiPorts, ChoosingAnInputForgetsWhatTheReceiverLearnt) {
  Rig r;
  r.set({{"input", "Clock In"}});
  // feed returns whether the message reached an open input; a Start message makes the sync source
  // clock.
  ASSERT_TRUE(r.lib->feed("Clock In", {0xFA}));
  EXPECT_EQ(midi_sync(r.midi, call("midi_sync"))["source"], "clock");

  r.set({{"input", "Clock In"}});  // the same port again
  EXPECT_EQ(midi_sync(r.midi, call("midi_sync"))["source"], "");

  ASSERT_TRUE(r.lib->feed("Clock In", {0xFA}));
  // Closing the input also clears what the receiver learnt.
  r.set({{"input", ""}});
  EXPECT_EQ(midi_sync(r.midi, call("midi_sync"))["source"], "");
  EXPECT_FALSE(r.lib->feed("Clock In", {0xFA}));  // closed: nothing reaches the receiver
  EXPECT_EQ(midi_sync(r.midi, call("midi_sync"))["source"], "");

  // output changes leave the receiver alone
  ASSERT_EQ(r.set({{"input", "Clock In"}})["errors"], json::array());
  ASSERT_TRUE(r.lib->feed("Clock In", {0xFA}));
  // Choosing an output keeps the learnt clock source.
  r.set({{"out", "Synth B"}});
  EXPECT_EQ(midi_sync(r.midi, call("midi_sync"))["source"], "clock");
}

// The input callback waits on the sync lock while the library holds its own; switching the input
// while messages pour in must never hold the sync lock across closing the old connection.
TEST(MidiPorts, InputSwitchesWhileMessagesArrive) {
  Rig r;
  r.set({{"input", "Clock In"}});
  std::atomic<bool> stop{false};
  // Counts clock messages that reached an open input, so the loop below runs until enough have
  // arrived across the switches.
  std::atomic<int> delivered{0};
  std::thread player([&] {
    while (!stop) {
      if (r.lib->feed("Clock In", {0xF8})) delivered++;
      r.lib->feed("Clock In", {0xF1, 0x21});
    }
  });
  // Runs at least 300 switches, and more until 200 clock messages have been delivered. Every third
  // switch closes the input.
  for (int i = 0; i < 300 || delivered < 200; ++i) {
    r.set({{"input", i % 3 == 2 ? "" : "Clock In"}});
    midi_sync(r.midi, call("midi_sync"));
  }
  r.set({{"input", "Clock In"}});
  stop = true;
  player.join();
  // Exactly one connection to Clock In remains afterwards, so no switch left an extra one open.
  EXPECT_EQ(r.lib->open_inputs(), std::multiset<std::string>{"Clock In"});
}

}  // namespace
