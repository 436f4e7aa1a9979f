#pragma once
// The process-wide shared state objects and the application handle that every command reaches.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "app/media_listener.h"
#include "app/raw_socket.h"
#include "app/secure_store.h"
#include "base/assets.h"
#include "base/runtime.h"
#include "host/host.h"
#include "hub/hub.h"
#include "midi/midi.h"
#include "ndi/ndi.h"
#include "web/web.h"

struct AppState {
  // `workers` task threads (0: one per logical processor).
  explicit AppState(unsigned workers = 0) : runtime(workers) {}

  host::Application* host = nullptr;
  const AssetStore* assets = nullptr;
  Runtime runtime;
  Senders senders;
  Receivers receivers;
  LyricsReceivers lyrics_receivers;
  Web web;
  Midi midi{runtime.io()};
  SecureStore secure;
  std::shared_ptr<MediaListener> media_listener;  // started by run_app
  std::shared_ptr<RawSocket> raw_socket;          // started by run_app
  std::atomic<bool> quit_requested{false};

  // Hub exists from the setup step on; the first registration stays.
  std::shared_ptr<Hub> hub() const {
    std::lock_guard<std::mutex> lk(hub_mu_);
    return hub_;
  }
  bool register_hub(std::shared_ptr<Hub> h) {
    std::lock_guard<std::mutex> lk(hub_mu_);
    if (hub_) return false;
    hub_ = std::move(h);
    return true;
  }

 private:
  mutable std::mutex hub_mu_;
  std::shared_ptr<Hub> hub_;
};

// The one application handle, created by run_app.
AppState& app_state();

// `hub`: settings a test program hands in; the application itself passes none and uses the
// built-in ones. `midi_ports`: likewise a port library in place of RtMidi.
void run_app(int argc, char** argv, std::shared_ptr<Hub> hub = nullptr,
             std::shared_ptr<MidiPortLib> midi_ports = nullptr);
void setup_app(AppState& app);
