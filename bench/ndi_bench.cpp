// NDI back-end figures, run by hand:
//   cmake -S . -B build -DZQ_BENCH=ON && cmake --build build --target ndi_bench && build/bench/ndi_bench
// It prints the back end's share of one 1920×1080 RGBA frame, body read included: the read of the
// body into a fresh buffer grown in 64 KB steps (the old road) and into a recycled buffer of the
// sender's pool (the host's road now), each followed by `ndi_frame`'s hand-over into the slot,
// beside one memcpy of the same bytes; then the JPEG encode of a 1920×1080 preview frame at each
// level, with one encoder reused. The machine's load average is printed first: on a shared
// machine the figures move with it.
#include <algorithm>
#include <cstdlib>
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

  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) < 0) load[0] = load[1] = load[2] = -1;
  std::printf("load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

  auto frame_call = [&](std::string body) {
    Call c;
    c.name = "ndi_frame";
    c.raw = true;
    c.body = std::move(body);
    c.headers = {{"x-id", "bench"}, {"x-width", "1920"}, {"x-height", "1080"}, {"x-alpha", "0"}};
    return c;
  };
  const std::map<std::string, std::string> headers = {{"x-id", "bench"}, {"x-width", "1920"}, {"x-height", "1080"}};

  std::string dst(pixels.size(), '\0');
  const double copy = median_ms(200, [&] { std::memcpy(dst.data(), pixels.data(), pixels.size()); });
  // old road: the body appended 64 KB at a time into a new string, then handed over
  const double fresh = median_ms(100, [&] {
    std::string body;
    for (size_t at = 0; at < pixels.size(); at += 65536) body.append(pixels, at, std::min<size_t>(65536, pixels.size() - at));
    ndi_frame(senders, frame_call(std::move(body)));
  });
  // host's road: one read into the sender's recycled buffer of the announced size
  const double pooled = median_ms(200, [&] {
    auto target = ndi_frame_pool(senders, headers);
    std::string body = target->first->take(target->second);
    std::memcpy(body.data(), pixels.data(), body.size());
    ndi_frame(senders, frame_call(std::move(body)));
  });
  std::printf("1920x1080 RGBA frame (8294400 bytes), body read + ndi_frame, median: fresh buffer %.3f ms, "
              "recycled buffer %.3f ms; memcpy of the same bytes: %.3f ms (recycled/memcpy %.2fx)\n",
              fresh, pooled, copy, pooled / copy);

  const auto* px = reinterpret_cast<const uint8_t*>(pixels.data());
  const struct {
    const char* name;
    int quality;
    bool halve;
  } levels[] = {{"low (q70)", 70, false}, {"med (q72, halved)", 72, true}, {"high (q82)", 82, false}};
  PreviewEncoder encoder;
  for (const auto& l : levels) {
    size_t bytes = 0;
    const double ms = median_ms(30, [&] {
      auto j = encoder.encode(px, pixels.size(), w, h, w * 4, l.quality, l.halve);
      bytes = j ? j->size() : 0;
    });
    std::printf("JPEG encode 1920x1080 %s: %.2f ms median, %zu bytes\n", l.name, ms, bytes);
  }
  return 0;
}
