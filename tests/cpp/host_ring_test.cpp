// Calls put together from a page's ring pieces: a body across slots arrives whole with its
// slots freed, headers as the other roads give them, the pool's warm buffer used when the
// length matches; any piece outside the protocol is refused before a byte is copied.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/buffer_pool.h"
#include "host/ring_reader.h"
#include "host/ring_wire.h"

using namespace host::ring;

namespace {

// One piece as the test describes it, turned into wire form by encode: offset and total place the
// piece's length bytes within the whole body, and the head text rides behind the fixed header.
struct Piece {
  uint32_t call = 1, slot = kNoSlot, length = 0;
  uint64_t offset = 0, total = 0;
  std::string head;
  int64_t head_len = -1;  // as sent; -1: the head's own length
};

// Lays the PieceHead bytes down as they sit in memory and appends the head text. head_len is
// normally the head's size, but a case can send a larger one, such as name.size() + 1, so the
// header claims a head that runs past the end of the message.
std::string encode(const Piece& p) {
  PieceHead h;
  h.call = p.call;
  h.slot = p.slot;
  h.length = p.length;
  h.offset = p.offset;
  h.total = p.total;
  h.head_len = uint32_t(p.head_len < 0 ? p.head.size() : size_t(p.head_len));
  return std::string(reinterpret_cast<const char*>(&h), sizeof h) + p.head;
}

struct Page {
  std::vector<char> ring = std::vector<char>(size_t(kRingSlots) * kRingSlotSize);
  std::vector<uint32_t> freed;
  std::vector<std::pair<uint32_t, Call>> ready;
  std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();
  size_t pool_length = 0;
  // The callback offers the pool only while pool_length is nonzero, so by default a body gets no
  // warm buffer. It ignores the name and headers it is given.
  Assembler calls{"main", [this](const std::string&, const std::map<std::string, std::string>&)
                              -> std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>> {
                    if (!pool_length) return std::nullopt;
                    return std::make_pair(pool, pool_length);
                  }};
  void fill(uint32_t slot, char c, size_t n) { std::memset(ring.data() + size_t(slot) * kRingSlotSize, c, n); }
  bool take(const Piece& p) {
    return calls.take(encode(p), ring.data(), [this](uint32_t s) { freed.push_back(s); },
                      [this](uint32_t id, Call c) { ready.emplace_back(id, std::move(c)); });
  }
};

// Mixed-case header names. The finished call is expected to carry x-name and x-offset in lower
// case and to drop X-ZQ-Key and x-zq-raw, with raw set from the latter.
const std::string kHead = R"({"name":"media_put","headers":{"X-Name":"a.mp4","x-offset":"0","X-ZQ-Key":"k","x-zq-raw":"1"}})";

}  // namespace

TEST(RingAssembler, ABodyAcrossSlotsArrivesWholeWithItsSlotsFreed) {
  Page r;
  const uint32_t tail = 5;
  r.fill(3, 'a', kRingSlotSize);
  r.fill(7, 'b', tail);
  // The first piece fills slot 3 and announces a body of one slot plus 5 bytes. Nothing is ready
  // until the 5-byte piece at offset kRingSlotSize arrives from slot 7.
  ASSERT_TRUE(r.take({9, 3, kRingSlotSize, 0, kRingSlotSize + tail, kHead}));
  EXPECT_TRUE(r.ready.empty());
  r.fill(3, 'z', kRingSlotSize);  // the freed slot written again: the first piece is already taken
  ASSERT_TRUE(r.take({9, 7, tail, kRingSlotSize, kRingSlotSize + tail, ""}));
  // Each slot is freed as its piece is taken, so 3 comes before 7.
  EXPECT_EQ(r.freed, (std::vector<uint32_t>{3, 7}));
  ASSERT_EQ(r.ready.size(), 1u);
  const auto& [id, call] = r.ready[0];
  EXPECT_EQ(id, 9u);
  EXPECT_EQ(call.name, "media_put");
  EXPECT_TRUE(call.raw);
  EXPECT_EQ(call.label, "main");
  EXPECT_EQ(call.headers, (std::map<std::string, std::string>{{"x-name", "a.mp4"}, {"x-offset", "0"}}));
  EXPECT_EQ(call.body, std::string(kRingSlotSize, 'a') + std::string(tail, 'b'));

  // an empty body is one piece without a slot
  ASSERT_TRUE(r.take({10, kNoSlot, 0, 0, 0, R"({"name":"ndi_frame"})"}));
  ASSERT_EQ(r.ready.size(), 2u);
  EXPECT_EQ(r.ready[1].second.body, "");
  EXPECT_EQ(r.freed.size(), 2u);
}

TEST(RingAssembler, TheBodyLandsInThePoolsWarmBufferWhenTheLengthMatches) {
  Page r;
  r.pool_length = 16;
  std::string warm(16, 'w');
  const char* at = warm.data();
  r.pool->give(std::move(warm));
  r.fill(0, 'p', 16);
  ASSERT_TRUE(r.take({1, 0, 16, 0, 16, R"({"name":"ndi_frame"})"}));
  ASSERT_EQ(r.ready.size(), 1u);
  // Equal data pointers show the body was written into the warm buffer given to the pool rather
  // than into a new allocation.
  EXPECT_EQ(r.ready[0].second.body.data(), at);
  EXPECT_EQ(r.ready[0].second.body, std::string(16, 'p'));

  // a call never finished gives its pool buffer back when the ring ends
  auto pool = std::make_shared<BufferPool>();
  {
    // This assembler asks for a two-slot buffer but takes only the first of two pieces. Leaving
    // the scope destroys it with the call still open, and the buffer goes back to the pool, as the
    // take and the reused() count of 1 below confirm.
    Assembler unfinished("main", [pool](const std::string&, const std::map<std::string, std::string>&) {
      return std::make_optional(std::make_pair(pool, size_t(2) * kRingSlotSize));
    });
    ASSERT_TRUE(unfinished.take(encode({1, 0, kRingSlotSize, 0, 2 * kRingSlotSize, R"({"name":"ndi_frame"})"}),
                                r.ring.data(), [](uint32_t) {}, [](uint32_t, Call) {}));
  }
  EXPECT_EQ(pool->take(size_t(2) * kRingSlotSize).size(), size_t(2) * kRingSlotSize);
  EXPECT_EQ(pool->reused(), 1u);
}

TEST(RingAssembler, PiecesOutsideTheProtocolAreRefusedBeforeAnyCopy) {
  const std::string name = R"({"name":"x"})";
  struct Case {
    const char* what;
    std::vector<Piece> before;  // accepted first
    Piece bad;
  };
  // The wrapping offset works like this: 2^64 - 4 plus a length of 8 wraps to 4, which equals the
  // total, so an end check done in uint64 alone would pass it.
  const std::vector<Case> cases = {
      {"a slot past the ring", {}, {1, kRingSlots, 4, 0, 4, name}},
      {"a slot with no bytes", {}, {1, 0, 0, 0, 4, name}},
      {"bytes without a slot", {}, {1, kNoSlot, 4, 0, 4, name}},
      {"more than a slot", {}, {1, 0, kRingSlotSize + 1, 0, kRingSlotSize + 1, name}},
      {"a body over the limit", {}, {1, 0, 4, 0, kBodyMax + 1, name}},
      {"a piece past the body's end", {}, {1, 0, 8, 0, 4, name}},
      {"an offset that wraps around", {}, {1, 0, 8, ~uint64_t(0) - 3, 4, name}},
      {"a first piece not at the start", {}, {1, 0, 4, 4, 8, name}},
      {"a first piece without a head", {}, {1, 0, 4, 0, 4, ""}},
      {"a head that is not an object", {}, {1, 0, 4, 0, 4, "[1]"}},
      {"a head without a name", {}, {1, 0, 4, 0, 4, R"({"headers":{}})"}},
      {"a header that is not text", {}, {1, 0, 4, 0, 4, R"({"name":"x","headers":{"x-id":1}})"}},
      {"a head longer than the message", {}, {1, 0, 4, 0, 4, name, int64_t(name.size()) + 1}},
      {"a later piece out of order", {{1, 0, 4, 0, 12, name}}, {1, 1, 4, 8, 12, ""}},
      {"a later piece with a head", {{1, 0, 4, 0, 12, name}}, {1, 1, 4, 4, 12, name}},
      {"a later piece of another length", {{1, 0, 4, 0, 12, name}}, {1, 1, 4, 4, 16, ""}},
  };
  // Each case runs on a fresh page. The bad piece must be refused without freeing a slot or
  // completing a call, even after earlier pieces were accepted.
  for (const auto& c : cases) {
    Page r;
    for (const auto& p : c.before) ASSERT_TRUE(r.take(p)) << c.what;
    const size_t freed = r.freed.size();
    EXPECT_FALSE(r.take(c.bad)) << c.what;
    EXPECT_EQ(r.freed.size(), freed) << c.what;
    EXPECT_TRUE(r.ready.empty()) << c.what;
  }
  Page r;
  // A message one byte shorter than PieceHead cannot hold a header at all.
  EXPECT_FALSE(r.calls.take(std::string(sizeof(PieceHead) - 1, '\0'), r.ring.data(), [](uint32_t) {},
                            [](uint32_t, Call) {}))
      << "a message shorter than a piece";
}
