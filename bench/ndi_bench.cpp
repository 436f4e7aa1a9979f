// NDI back-end figures, run by hand:
//   cmake -S . -B build -DZQ_BENCH=ON && cmake --build build --target ndi_bench && build/bench/ndi_bench
// It prints the back end's share of one 1920×1080 RGBA `ndi_frame` (checks, one copy, the hand-over
// into a sender's slot) beside one memcpy of the same bytes, and the JPEG encode of a 1920×1080
// preview frame at each level.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ndi/ndi.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_ms(int runs, F&& f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    const auto a = Clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main() {
  const int w = 1920, h = 1080;
  std::string pixels(size_t(w) * h * 4, '\0');
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char((i * 31) ^ (i >> 11));

  // a sender entry without a thread: the slot is what the command fills
  Senders senders;
  auto entry = std::make_unique<SenderEntry>();
  entry->slot = std::make_shared<FrameSlot>();
  senders.table["bench"] = std::move(entry);

  Call c;
  c.name = "ndi_frame";
  c.raw = true;
  c.body = pixels;
  c.headers = {{"x-id", "bench"}, {"x-width", "1920"}, {"x-height", "1080"}, {"x-alpha", "0"}};

  std::string dst(pixels.size(), '\0');
  const double copy = median_ms(200, [&] { std::memcpy(dst.data(), pixels.data(), pixels.size()); });
  const double frame = median_ms(200, [&] { ndi_frame(senders, c); });
  std::printf("ndi_frame 1920x1080 RGBA (8294400 bytes): %.3f ms median; memcpy of the same bytes: %.3f ms\n", frame,
              copy);

  const auto* px = reinterpret_cast<const uint8_t*>(pixels.data());
  const struct {
    const char* name;
    int quality;
    bool halve;
  } levels[] = {{"low (q70)", 70, false}, {"med (q72, halved)", 72, true}, {"high (q82)", 82, false}};
  for (const auto& l : levels) {
    size_t bytes = 0;
    const double ms = median_ms(30, [&] {
      auto j = encode_preview_jpeg(px, pixels.size(), w, h, w * 4, l.quality, l.halve);
      bytes = j ? j->size() : 0;
    });
    std::printf("JPEG encode 1920x1080 %s: %.2f ms median, %zu bytes\n", l.name, ms, bytes);
  }
  return 0;
}
