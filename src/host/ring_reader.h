#pragma once
// Puts raw-body calls together from the pieces a page's web-process extension sends over its
// ring's control socket (host/ring_wire.h): every piece is checked against the protocol before
// a byte is copied, its bytes are taken out of the ring into the call's body (a warm buffer of
// the command's pool when the headers announce this very length), and a whole call is handed on.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "host/host.h"

namespace host::ring {

class Assembler {
 public:
  Assembler(std::string label, RawBodyPool pool) : label_(std::move(label)), pool_(std::move(pool)) {}
  ~Assembler();  // the pool buffers of calls never finished go back
  Assembler(const Assembler&) = delete;
  Assembler& operator=(const Assembler&) = delete;

  // One control message, with the ring's memory. False: not the protocol (the ring is then
  // ended). `freed(slot)` once a slot's bytes are taken; `ready(call, body)` once a call is whole.
  bool take(std::string_view msg, const char* ring, const std::function<void(uint32_t slot)>& freed,
            const std::function<void(uint32_t id, Call call)>& ready);

 private:
  struct Partial {
    Call call;
    uint64_t got = 0;
    std::shared_ptr<BufferPool> pool;  // the body came from here
  };
  std::string label_;
  RawBodyPool pool_;
  std::map<uint32_t, Partial> partial_;
};

}  // namespace host::ring
