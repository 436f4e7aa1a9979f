#include "midi/ports.h"

#include <rtmidi/RtMidi.h>

namespace {

const char* const kClientName = "Halvicor Zivoridor";

// Every RtMidi object is its own ALSA sequencer client; creating one fails when there is no
// sequencer, and that failure text is what the operator sees.
template <class T>
std::unique_ptr<T> open_client() {
  try {
    return std::make_unique<T>(RtMidi::LINUX_ALSA, kClientName);
  } catch (const RtMidiError& e) {
    throw MidiPortError(e.getMessage());
  }
}

template <class T>
std::vector<MidiPort> list_ports() {
  auto client = open_client<T>();
  std::vector<MidiPort> out;
  try {
    unsigned n = client->getPortCount();
    for (unsigned i = 0; i < n; ++i) {
      MidiPort p{i, std::nullopt};
      std::string name = client->getPortName(i);  // empty when it cannot be read
      if (!name.empty()) p.name = std::move(name);
      out.push_back(std::move(p));
    }
  } catch (const RtMidiError& e) {
    throw MidiPortError(e.getMessage());
  }
  return out;
}

// Each client numbers the ports afresh; a port that moved or vanished since the listing is
// refused rather than opening whatever now sits at its place.
template <class T>
void open_listed(T& client, const MidiPort& port, const char* port_name) {
  if (port.index >= client.getPortCount() || !port.name || client.getPortName(port.index) != *port.name)
    throw MidiPortError("invalid port");
  client.openPort(port.index, port_name);
}

class RtOutConn final : public MidiOutConn {
 public:
  explicit RtOutConn(std::unique_ptr<RtMidiOut> out) : out_(std::move(out)) {}
  ~RtOutConn() override {
    try {
      out_->closePort();
    } catch (const RtMidiError&) {
    }
  }
  void send(const uint8_t* bytes, size_t len) override {
    try {
      out_->sendMessage(bytes, len);
    } catch (const RtMidiError& e) {
      throw MidiPortError(e.getMessage());
    }
  }

 private:
  std::unique_ptr<RtMidiOut> out_;
};

class RtInConn final : public MidiInConn {
 public:
  RtInConn(MidiInputFn fn, std::shared_ptr<MidiSync> data) : fn_(fn), data_(std::move(data)) {}
  ~RtInConn() override {
    if (!in_) return;
    try {
      in_->closePort();  // joins the library's input thread
      in_->cancelCallback();
    } catch (const RtMidiError&) {
    }
    in_.reset();
  }
  void open(std::unique_ptr<RtMidiIn> in, const MidiPort& port) {
    try {
      // The callback and the filter go in before the port opens, so the first message already
      // reaches us. RtMidi drops sysex, timing and sensing by default; time code and clock need them.
      in->setCallback(&RtInConn::deliver, this);
      in->ignoreTypes(false, false, false);
      open_listed(*in, port, kClientName);
    } catch (const RtMidiError& e) {
      throw MidiPortError(e.getMessage());
    }
    in_ = std::move(in);
  }

 private:
  static void deliver(double stamp, std::vector<unsigned char>* message, void* self) {
    auto* c = static_cast<RtInConn*>(self);
    if (message && !message->empty()) c->fn_(*c->data_, message->data(), message->size(), stamp);
  }

  MidiInputFn fn_;
  std::shared_ptr<MidiSync> data_;
  std::unique_ptr<RtMidiIn> in_;  // last member: closed before the callback's data goes
};

class RtMidiPorts final : public MidiPortLib {
 public:
  std::vector<MidiPort> list_outputs() override { return list_ports<RtMidiOut>(); }
  std::vector<MidiPort> list_inputs() override { return list_ports<RtMidiIn>(); }

  std::unique_ptr<MidiOutConn> connect_output(const MidiPort& port) override {
    auto out = open_client<RtMidiOut>();
    try {
      open_listed(*out, port, kClientName);
    } catch (const RtMidiError& e) {
      throw MidiPortError(e.getMessage());
    }
    return std::make_unique<RtOutConn>(std::move(out));
  }

  std::unique_ptr<MidiInConn> connect_input(const MidiPort& port, MidiInputFn fn,
                                            std::shared_ptr<MidiSync> data) override {
    auto in = open_client<RtMidiIn>();
    auto conn = std::make_unique<RtInConn>(fn, std::move(data));
    conn->open(std::move(in), port);
    return conn;
  }
};

}  // namespace

std::shared_ptr<MidiPortLib> make_rtmidi_ports() { return std::make_shared<RtMidiPorts>(); }
