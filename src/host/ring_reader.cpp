/*
 * Turns pieces read from a ring's control socket into whole raw-body calls. Each piece's head is
 * checked, and the first piece of a call also carries its JSON name and headers. Later pieces must
 * continue exactly where the received bytes end. Bytes from a slot are copied into the body, then
 * the slot is freed. Once every byte is in, the call goes to `ready`.
 */
#include "host/ring_reader.h"

#include <cstring>

#include "base/text.h"
#include "host/ring_wire.h"

namespace host::ring {

namespace {

// The first piece's head: {"name": text, "headers": {text: text}}.
bool read_head(std::string_view text, Call& call) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("name") || !j["name"].is_string()) return false;
  call.name = j["name"].get<std::string>();
  call.raw = true;
  if (j.contains("headers")) {
    if (!j["headers"].is_object()) return false;
    for (auto& [k, v] : j["headers"].items()) {
      if (!v.is_string()) return false;
      std::string name = ascii_lower(k);
      // The key and raw-marker headers are never passed on to the handler.
      if (name != "x-zq-key" && name != "x-zq-raw") call.headers[name] = v.get<std::string>();
    }
  }
  return true;
}

}  // namespace

Assembler::~Assembler() {
  for (auto& [id, part] : partial_)
    if (part.pool) part.pool->give(std::move(part.call.body));
}

bool Assembler::take(std::string_view msg, const char* ring, const std::function<void(uint32_t)>& freed,
                     const std::function<void(uint32_t, Call)>& ready) {
  PieceHead p;
  if (msg.size() < sizeof p) return false;
  std::memcpy(&p, msg.data(), sizeof p);
  const bool slotted = p.slot != kNoSlot;
  // A slotted piece carries 1 to kRingSlotSize bytes and an unslotted one carries none. Offset is
  // checked against total before `total - offset`, so that subtraction cannot wrap.
  if ((slotted && (p.slot >= kRingSlots || p.length == 0)) || (!slotted && p.length != 0) ||
      p.length > kRingSlotSize || p.total > kBodyMax || p.offset > p.total || p.length > p.total - p.offset ||
      sizeof p + uint64_t(p.head_len) != msg.size())
    return false;
  auto it = partial_.find(p.call);
  if (it == partial_.end()) {
    Partial fresh;
    if (p.offset != 0 || p.head_len == 0 || p.head_len > kHeadMax ||
        !read_head(msg.substr(sizeof p, p.head_len), fresh.call))
      return false;
    fresh.call.label = label_;
    auto target = pool_ ? pool_(fresh.call.name, fresh.call.headers) : std::nullopt;
    // A pool buffer is used only when its size equals total; otherwise the body is a zeroed string
    // of that size.
    if (target && target->second == p.total) {
      fresh.pool = target->first;
      fresh.call.body = fresh.pool->take(size_t(p.total));
    } else {
      fresh.call.body.assign(size_t(p.total), '\0');
    }
    it = partial_.emplace(p.call, std::move(fresh)).first;
  } else if (p.head_len != 0 || p.offset != it->second.got || p.total != it->second.call.body.size()) {
    return false;
  }
  Partial& part = it->second;
  if (slotted) {
    std::memcpy(part.call.body.data() + p.offset, ring + size_t(p.slot) * kRingSlotSize, p.length);
    // The slot is freed only after its bytes are copied, because the extension may refill it
    // straight away.
    freed(p.slot);
  }
  part.got += p.length;
  // A call with total 0 completes on its first, head-only piece.
  if (part.got == part.call.body.size()) {
    Call call = std::move(part.call);
    partial_.erase(it);
    ready(p.call, std::move(call));
  }
  return true;
}

}  // namespace host::ring
