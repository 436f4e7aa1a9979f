#pragma once
// The answer envelope of the command channel, {"ok":true,"value":V} or {"ok":false,"error":E},
// sent once whichever road the call came by. A subclass says how an envelope travels and calls
// finish_unanswered() from its destructor, so a call that is never answered still fails.
#include <atomic>
#include <string>

#include "host/host.h"

namespace host {

class EnvelopeResponder : public Responder {
 public:
  void resolve(const json& value) override {
    std::string text;
    try {
      text = "{\"ok\":true,\"value\":" + value.dump(-1, ' ', false, json::error_handler_t::strict) + "}";
    } catch (const std::exception& e) {
      reject(e.what());
      return;
    }
    answer(std::move(text));
  }
  void resolve_text(std::string json_text) override { answer("{\"ok\":true,\"value\":" + json_text + "}"); }
  void reject(const std::string& message) override {
    answer("{\"ok\":false,\"error\":" + dump_safe(json(message)) + "}");
  }

 protected:
  virtual void send(std::string envelope) = 0;
  void finish_unanswered() {
    if (!done_.exchange(true)) send(R"({"ok":false,"error":"command was dropped without an answer"})");
  }

 private:
  void answer(std::string envelope) {
    if (done_.exchange(true)) return;  // a second answer is dropped
    send(std::move(envelope));
  }
  std::atomic<bool> done_{false};
};

}  // namespace host
