#include "midi/midi.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>

namespace {

const char* const kNoVirtual =
    "This computer can't make its own MIDI port: choose one (loopMIDI makes one on Windows).";

json names_of(const std::vector<MidiPort>& ports) {
  json out = json::array();
  for (const auto& p : ports)
    if (p.name) out.push_back(*p.name);
  return out;
}

// `reached` goes false when the port library cannot be reached at all (no MIDI system).
template <class F>
json listed(F list, bool& reached) {
  try {
    return names_of(list());
  } catch (const MidiPortError&) {
    reached = false;
    return json::array();  // no port library: no ports
  }
}

// The longest wait a later message may be given.
constexpr int32_t kMaxLaterMs = 10000;

// 1 to 3 bytes: a status byte, then data bytes.
bool is_message(const std::vector<uint8_t>& bytes) {
  bool valid = !bytes.empty() && bytes.size() <= 3 && bytes[0] >= 0x80;
  for (size_t i = 1; valid && i < bytes.size(); ++i) valid = bytes[i] < 0x80;
  return valid;
}

std::string quoted(const char* what, const std::string& name) {
  return std::string("No MIDI ") + what + " called \u201C" + name + "\u201D.";
}

void set_output(Midi& m, const std::string& name, std::vector<std::string>& errors) {
  std::lock_guard conn_lock(m.output_conn_mu);
  m.output_conn.reset();
  {
    std::lock_guard l(m.output_name_mu);
    m.output_name.clear();
  }
  if (name.empty()) return;
  if (name == "virtual") {
    errors.push_back(kNoVirtual);
    return;
  }
  try {
    auto ports = m.ports->list_outputs();
    const MidiPort* port = find_midi_port(ports, name);
    if (!port) {
      errors.push_back(quoted("output", name));
      return;
    }
    auto conn = m.ports->connect_output(*port);
    m.output_conn = std::move(conn);
    ++m.output_opened;
    std::lock_guard l(m.output_name_mu);
    m.output_name = name;
  } catch (const MidiPortError& e) {
    errors.push_back(e.what());
  }
}

void set_input(Midi& m, const std::string& name, std::vector<std::string>& errors) {
  std::lock_guard conn_lock(m.input_conn_mu);
  m.input_conn.reset();  // the callback may be waiting on the sync lock: not held here
  {
    std::lock_guard l(m.input_name_mu);
    m.input_name.clear();
  }
  {
    std::lock_guard l(m.sync->mu);
    m.sync->state = MidiSyncState{};
  }
  if (name.empty()) return;
  if (name == "virtual") {
    errors.push_back(kNoVirtual);
    return;
  }
  try {
    auto ports = m.ports->list_inputs();
    const MidiPort* port = find_midi_port(ports, name);
    if (!port) {
      errors.push_back(quoted("input", name));
      return;
    }
    auto conn = m.ports->connect_input(*port, &on_midi_input, m.sync);
    m.input_conn = std::move(conn);
    std::lock_guard l(m.input_name_mu);
    m.input_name = name;
  } catch (const MidiPortError& e) {
    errors.push_back(e.what());
  }
}

}  // namespace

struct Midi::Later {
  std::mutex mu;
  Midi* midi;
};

Midi::Midi(boost::asio::io_context& io) : Midi(make_rtmidi_ports(), io) {}

Midi::Midi(std::shared_ptr<MidiPortLib> p, boost::asio::io_context& io_context)
    : ports(std::move(p)), io(io_context), later(std::make_shared<Later>()), sync(std::make_shared<MidiSync>()) {
  later->midi = this;
}

// Pending later messages first (one being sent finishes), then the inputs: their callbacks must
// stop before anything else goes.
Midi::~Midi() {
  {
    std::lock_guard l(later->mu);
    later->midi = nullptr;
  }
  input_conn.reset();
  output_conn.reset();
}

const MidiPort* find_midi_port(const std::vector<MidiPort>& ports, const std::string& name) {
  for (const auto& p : ports)
    if (p.name && *p.name == name) return &p;
  return nullptr;
}

json midi_ports(Midi& m, const Call&) {
  json r = json::object();
  bool reached = true;
  r["outputs"] = listed([&] { return m.ports->list_outputs(); }, reached);
  r["inputs"] = listed([&] { return m.ports->list_inputs(); }, reached);
  // the desk says "no MIDI system" in its own words rather than the library's
  r["system"] = reached;
  r["virtual"] = false;
  r["virtualName"] = "Halvicor Zivoridor";
  {
    std::lock_guard l(m.output_name_mu);
    r["out"] = m.output_name;
  }
  {
    std::lock_guard l(m.input_name_mu);
    r["in"] = m.input_name;
  }
  return r;
}

json midi_set(Midi& m, const Call& call) {
  auto out = args::opt_text(call, "out");
  auto input = args::opt_text(call, "input");
  std::vector<std::string> errors;
  if (out) set_output(m, *out, errors);
  if (input) set_input(m, *input, errors);
  json r = midi_ports(m, call);
  r["errors"] = errors;
  return r;
}

json midi_send(Midi& m, const Call& call) {
  auto bytes = args::byte_list(call, "bytes");
  auto later = args::opt_byte_list(call, "later");
  int32_t later_ms = 0;
  if (later) {
    later_ms = args::i32(call, "laterMs");
    if (later_ms < 0 || later_ms > kMaxLaterMs)
      throw CommandError("invalid args `laterMs` for command `midi_send`: expected 0 to " + std::to_string(kMaxLaterMs));
  }
  if (!is_message(bytes) || (later && !is_message(*later))) throw CommandError("Not a MIDI message.");
  std::lock_guard l(m.output_conn_mu);
  if (!m.output_conn) throw CommandError("No MIDI output chosen.");
  try {
    m.output_conn->send(bytes.data(), bytes.size());
  } catch (const MidiPortError& e) {
    throw CommandError(e.what());
  }
  if (later) {
    // The note-off waits here, not on the page: a busy page would hold the note on.
    auto timer = std::make_shared<boost::asio::steady_timer>(m.io, std::chrono::milliseconds(later_ms));
    timer->async_wait([timer, hold = m.later, conn = m.output_opened,
                       msg = std::move(*later)](const boost::system::error_code& ec) {
      if (ec) return;
      std::lock_guard lh(hold->mu);
      if (!hold->midi) return;
      Midi& mm = *hold->midi;
      std::lock_guard lc(mm.output_conn_mu);
      if (!mm.output_conn || mm.output_opened != conn) return;  // its output was closed meanwhile
      try {
        mm.output_conn->send(msg.data(), msg.size());
      } catch (const MidiPortError&) {
        // the note-off fails quietly, as the page's did
      }
    });
  }
  return nullptr;
}

json midi_sync(Midi& m, const Call&) { return midi_sync_reading(*m.sync); }
