#pragma once
// What the host and its web-process extension say to each other about a page's byte ring: a
// sealed memfd of `kRingSlots` slots of `kRingSlotSize` bytes, written by the extension and read
// by the host, and a SOCK_SEQPACKET control socket beside it (one message per datagram).
//
// extension -> host, per piece of a call's body (a body spans as many slots as it needs; an
// empty body is one piece without a slot):
//   PieceHead, then on the call's first piece `head_len` bytes of JSON {"name", "headers"}
// host -> extension:
//   'F' + u32 slot               the slot's bytes were taken; it may be written again
//   'A' + u32 call + envelope    the call's answer, {"ok":true,"value":...} or {"ok":false,"error":...}
#include <cstddef>
#include <cstdint>

namespace host::ring {

// Names of the page -> view message that asks for a ring, and of its reply.
inline constexpr const char* kAskMessage = "zq-ring-ask";
inline constexpr const char* kReplyMessage = "zq-ring";
inline constexpr const char* kFunctionName = "__zqRing";
// The module's file name inside its folder.
inline constexpr const char* kModuleFile = "libzq-webext.so";

inline constexpr uint32_t kRingSlotSize = 1u << 20;
inline constexpr uint32_t kRingSlots = 12;
inline constexpr uint32_t kNoSlot = 0xffffffffu;
// Largest control message either side sends (answers included).
inline constexpr size_t kMessageMax = 256 * 1024;
// Largest call head (command name and headers), and body.
inline constexpr size_t kHeadMax = 64 * 1024;
inline constexpr uint64_t kBodyMax = uint64_t(1) << 30;

struct PieceHead {
  uint32_t call = 0;
  uint32_t slot = kNoSlot;
  uint32_t length = 0;    // bytes of this piece in the slot
  uint32_t head_len = 0;  // JSON head after this record, first piece only
  uint64_t offset = 0;    // where the piece goes in the body
  uint64_t total = 0;     // the body's whole length
};

}  // namespace host::ring
