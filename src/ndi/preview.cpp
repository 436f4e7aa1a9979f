/*
 * Serves JPEG previews of NDI sources over HTTP. A request maps a source name and quality level to
 * an entry in `Receivers`. The first request for a pair checks that discovery lists the source and
 * that the cap allows another, then starts a detached thread. That thread captures video, keeps
 * only the newest frame, encodes it at the level's interval and publishes it under a rising
 * sequence number. Each request refreshes the entry's last-request time; once requests stop, the
 * thread ends and clears `running`, and the next request sweeps the entry out. The HTTP front ends
 * answer 200 with the JPEG, or 204 when there is no picture yet or `since` equals the current
 * sequence.
 */
#include <turbojpeg.h>

#include <algorithm>
#include <system_error>

#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"
#include "ndi/ndi_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Receive and encode settings for one preview level.
struct LevelSettings {
  int32_t bandwidth;
  Clock::duration interval;
  int quality;
  bool halve;
};

// Low uses the lowest bandwidth and at most one encode per 50 ms at quality 70. Med uses full
// bandwidth, halves large frames and encodes every 40 ms. Any other level gets 33 ms at quality
// 82.
LevelSettings settings_for(PreviewQuality level) {
  switch (level) {
    case PreviewQuality::low: return {ndilib::recv_bandwidth_lowest, 50ms, 70, false};
    case PreviewQuality::med: return {ndilib::recv_bandwidth_highest, 40ms, 72, true};
    default: return {ndilib::recv_bandwidth_highest, 33ms, 82, false};
  }
}

// Body of the preview thread. It holds its own copies of the entry's shared pointers, so the state
// outlives the entry's removal from the map.
void run_preview_receiver(const NdiRuntime* rt, std::string name, PreviewEntry entry, PreviewQuality level,
                          NdiClock clock) {
  const LevelSettings ls = settings_for(level);
  void* recv = connect_receiver(*rt, name, ls.bandwidth);
  // A refused connection clears `running`, so the next request sweeps this entry and tries again.
  if (!recv) {
    entry.running->store(false);
    return;
  }
  // Every interval is under a second, so starting one second back makes the first frame pass the
  // interval check.
  auto previous_encode = clock() - 1s;  // the first frame is encoded at once
  uint64_t counter = 0;
  PreviewEncoder encoder;
  for (;;) {
    // The thread ends once `asked_within_15s` reports no recent request for this preview.
    if (!asked_within_15s(*entry.last_request, clock())) break;

    ndilib::video_frame_v2_t held{};
    // Waits at most 250 ms. A timeout or a non-video result loops back to the request check, so
    // the thread still ends when the source is silent.
    if (rt->recv_capture_v2(recv, &held, nullptr, nullptr, 250) != ndilib::frame_type_video) continue;
    // Drains queued frames with a zero timeout and frees each older one, so only the newest is
    // encoded and delay does not build up.
    for (;;) {
      ndilib::video_frame_v2_t next{};
      if (rt->recv_capture_v2(recv, &next, nullptr, nullptr, 0) != ndilib::frame_type_video) break;
      rt->recv_free_video_v2(recv, &held);
      held = next;
    }
    const auto now = clock();
    // Frames that come sooner than the interval are captured and freed unencoded. For example, a
    // 60 fps source at the 50 ms low level gets about every third frame encoded.
    if (now - previous_encode >= ls.interval && held.p_data) {
      previous_encode = now;
      // The length is stride times rows, with a negative `yres` counted as zero so the product
      // cannot wrap.
      auto jpeg = encoder.encode(held.p_data, size_t(held.line_stride_in_bytes) * size_t(std::max(held.yres, 0)),
                                      held.xres, held.yres, held.line_stride_in_bytes, ls.quality, ls.halve);
      if (jpeg) {
        ++counter;
        // The JPEG is shared and immutable, so readers can keep it after the lock is released
        // without copying it.
        auto picture = std::make_shared<const std::string>(std::move(*jpeg));
        std::lock_guard<std::mutex> lock(entry.latest->mu);
        entry.latest->value = PreviewFrame{std::move(picture), counter};
      }
    }
    // Every captured frame is released here, whether it was encoded or not.
    rt->recv_free_video_v2(recv, &held);
  }
  rt->recv_destroy(recv);
  entry.running->store(false);
}

// Accepts an optional leading '+' followed only by decimal digits. An empty string or a bare "+"
// fails. The overflow test runs before each multiply, so "18446744073709551616" fails on its last
// digit. `out` changes only on success.
bool parse_u64(const std::string& s, uint64_t& out) {
  size_t i = s.size() > 0 && s[0] == '+' ? 1 : 0;
  if (i == s.size()) return false;
  uint64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    const uint64_t d = uint64_t(s[i] - '0');
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

// A missing or unknown `q` falls back to high when `full` is set, and to low otherwise.
PreviewQuality parse_preview_quality(const std::string* q, bool full) {
  if (q) {
    if (*q == "low") return PreviewQuality::low;
    if (*q == "med" || *q == "medium") return PreviewQuality::med;
    if (*q == "high") return PreviewQuality::high;
  }
  return full ? PreviewQuality::high : PreviewQuality::low;
}

// The map lock is held for the whole lookup, so two requests for the same new pair cannot both
// start a thread.
PreviewLatest ndi_preview_latest(Receivers& receivers, const std::string& name, PreviewQuality level) {
  const auto& rt = get_ndi_runtime();
  if (!rt.runtime) return {0, nullptr, rt.error};
  std::lock_guard<std::mutex> lock(receivers.mu);
  // Sweeping finished receivers first frees their keys, so a request after a receiver ended starts
  // a new one.
  std::erase_if(receivers.map, [](const auto& kv) { return !kv.second.running->load(); });
  const auto key = std::make_pair(name, level);
  auto it = receivers.map.find(key);
  if (it == receivers.map.end()) {
    try {
      check_no_nul(name);
      // a receiver only for a source that discovery lists, and only so many at once, so that
      // outside requests cannot start threads without limit
      const auto sources = list_ndi_sources();
      // An unlisted name returns an empty result with no error, which the HTTP callers answer with
      // 204.
      if (std::find(sources.begin(), sources.end(), name) == sources.end()) return {};
    } catch (const CommandError& e) {
      return {0, nullptr, e.what()};
    }
    // The cap counts only live entries, since finished ones were just swept.
    if (receivers.map.size() >= kMaxPreviewReceivers) return {0, nullptr, "too many previews"};
    PreviewEntry entry;
    entry.latest = std::make_shared<Guarded<PreviewFrame>>();
    entry.last_request = std::make_shared<Guarded<Clock::time_point>>();
    // The request time is set before the thread starts, so its first check sees a fresh request.
    entry.last_request->value = receivers.clock();
    entry.running = std::make_shared<std::atomic<bool>>(true);
    try {
      // The thread captures copies of the entry's pointers, the runtime and the clock. It never
      // touches `receivers`.
      std::thread t([rt = rt.runtime, name, entry, level, clock = receivers.clock] {
        set_current_thread_name("ndi-in-" + name);
        run_preview_receiver(rt, name, entry, level, clock);
      });
      // Nothing joins the thread; the map only watches `running`.
      t.detach();
    } catch (const std::system_error& e) {
      // If the thread cannot be created, nothing is inserted, so a later request retries.
      return {0, nullptr, os_error_text(e.code().value())};
    }
    it = receivers.map.emplace(key, std::move(entry)).first;
  }
  const PreviewEntry& entry = it->second;
  {
    std::lock_guard<std::mutex> l(entry.last_request->mu);
    // Every call refreshes the time, which keeps the receiver alive while someone polls.
    entry.last_request->value = receivers.clock();
  }
  std::lock_guard<std::mutex> l(entry.latest->mu);
  // Until the first encode this is sequence 0 with no JPEG.
  return {entry.latest->value.seq, entry.latest->value.jpeg, ""};
}

// Averages each 2x2 block per channel, truncating. For example, values 10, 11, 12 and 13 sum to
// 46, and 46>>2 gives 11. With a width of 5, `hw` is 2 and the fifth column is ignored.
void halve_rgba_into(std::string& out, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  const int32_t hw = width / 2, hh = height / 2;  // an odd last column or row is dropped
  out.resize(size_t(hw) * 4 * size_t(std::max(hh, 0)));
  const size_t n = size_t(std::max(hw, 0)) * 8;  // source bytes used per row
  // sums of the two rows, then of neighbouring pixels: two plain loops the compiler vectorises
  uint16_t col[1024];
  // `col` holds 1024 byte sums, which is 128 source pixels. Both `n` and 1024 are multiples of 8,
  // so no chunk splits a source pixel pair.
  for (int32_t y = 0; y < hh; ++y) {
    // Output row y comes from source rows 2y and 2y+1.
    const uint8_t* __restrict r0 = pixels + size_t(2 * y) * size_t(stride);
    const uint8_t* __restrict r1 = r0 + stride;
    auto* __restrict o = reinterpret_cast<uint8_t*>(&out[size_t(y) * size_t(hw) * 4]);
    for (size_t start = 0; start < n; start += sizeof col / sizeof col[0]) {
      const size_t len = std::min(n - start, sizeof col / sizeof col[0]);  // a multiple of 8
      for (size_t i = 0; i < len; ++i) col[i] = uint16_t(r0[start + i] + r1[start + i]);
      // Eight source bytes, two pixels, become four output bytes, hence `start / 2`.
      uint8_t* __restrict dst = o + start / 2;
      for (size_t p = 0; p < len / 8; ++p)
        for (size_t c = 0; c < 4; ++c) dst[4 * p + c] = uint8_t((col[8 * p + c] + col[8 * p + c + 4]) >> 2);
    }
  }
}

// Allocates a new buffer on each call, unlike the encoder's reused `half_`.
std::string halve_rgba(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  std::string half;
  halve_rgba_into(half, pixels, width, height, stride);
  return half;
}

// The handle may be null; `encode` then returns nullopt.
PreviewEncoder::PreviewEncoder() : handle_(tjInitCompress()) {}

PreviewEncoder::~PreviewEncoder() {
  if (handle_) tjDestroy(static_cast<tjhandle>(handle_));
}

std::optional<std::string> PreviewEncoder::encode(const uint8_t* pixels, size_t length, int32_t width, int32_t height,
                                                  int32_t stride, int quality, bool halve) {
  // Halving applies only from 1280 pixels wide. A 1920x1080 frame, for example, is encoded as
  // 960x540 with a packed stride of 3840.
  if (halve && width >= 1280 && height >= 2) {
    if (stride < 0 || size_t(stride) < size_t(width) * 4 || length < size_t(stride) * size_t(height)) return std::nullopt;
    halve_rgba_into(half_, pixels, width, height, stride);
    return encode(reinterpret_cast<const uint8_t*>(half_.data()), half_.size(), width / 2, height / 2,
                  (width / 2) * 4, quality, false);
  }
  if (width < 1 || width > 65535 || height < 1 || height > 65535) return std::nullopt;
  const size_t row = size_t(width) * 4;
  // The last row needs only its pixel bytes, not a full stride. With width 2, stride 16 and height
  // 3, 16*2+8 = 40 bytes suffice.
  if (stride < 0 || size_t(stride) < row || length < size_t(stride) * size_t(height - 1) + row) return std::nullopt;
  const uint8_t* src = pixels;
  // Padded rows are packed into `packed_`, because the encoder is given pitch 0, which means
  // tightly packed rows.
  if (size_t(stride) != row) {
    packed_.resize(row * size_t(height));
    for (int32_t y = 0; y < height; ++y)
      std::copy_n(pixels + size_t(y) * size_t(stride), row, reinterpret_cast<uint8_t*>(&packed_[size_t(y) * row]));
    src = reinterpret_cast<const uint8_t*>(packed_.data());
  }
  if (!handle_) return std::nullopt;
  // the encoder sizes and grows its own buffer each time (no buffer is handed over from a
  // previous picture), so the reused handle never frees one twice
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  const int rc =
      tjCompress2(static_cast<tjhandle>(handle_), src, width, 0, height, TJPF_RGBX, &buf, &size, TJSAMP_420, quality, 0);
  std::optional<std::string> out;
  // The bytes are copied out, and the library buffer is freed on success and failure alike.
  if (rc == 0 && buf) out.emplace(reinterpret_cast<const char*>(buf), size);
  if (buf) tjFree(buf);
  return out;
}

// A one-shot encoder: each call creates and destroys its own compressor handle.
std::optional<std::string> encode_preview_jpeg(const uint8_t* pixels, size_t length, int32_t width, int32_t height,
                                               int32_t stride, int quality, bool halve) {
  PreviewEncoder encoder;
  return encoder.encode(pixels, length, width, height, stride, quality, halve);
}

HttpReply serve_ndisrc_request(Receivers* receivers, const std::string& path, const std::string& raw_query) {
  std::string p = path.empty() ? "/" : path;
  // The source name is the path with all leading slashes removed, then query-decoded. "/" or "///"
  // yields an empty name.
  const std::string name = decode_query_value(std::string_view(p).substr(std::min(p.find_first_not_of('/'), p.size())));
  bool full = false;
  const std::string* q = nullptr;
  std::string q_value;
  uint64_t since = 0;
  bool since_seen = false;
  size_t start = 0;
  // The `<=` bound also handles the piece after the last '&'. An empty query is one empty piece.
  while (start <= raw_query.size()) {
    size_t end = raw_query.find('&', start);
    if (end == std::string::npos) end = raw_query.size();
    const std::string piece = raw_query.substr(start, end - start);
    // `full=1` counts wherever it appears, while `q` and `since` take only their first occurrence.
    if (piece == "full=1") full = true;
    if (!q && piece.rfind("q=", 0) == 0) {
      q_value = piece.substr(2);
      q = &q_value;
    }
    if (!since_seen && piece.rfind("since=", 0) == 0) {
      since_seen = true;
      // An unparsable `since` becomes 0. Published sequences start at 1, so 0 never matches a
      // picture.
      if (!parse_u64(piece.substr(6), since)) since = 0;
    }
    start = end + 1;
  }
  const PreviewQuality level = parse_preview_quality(q, full);

  // Every status carries the same CORS and cache headers; only 200 is labelled image/jpeg.
  auto reply = [](int status, std::string body, uint64_t seq) {
    HttpReply r;
    r.status = status;
    r.headers = {{"Access-Control-Allow-Origin", "*"},
                 {"Access-Control-Expose-Headers", "x-seq"},
                 {"Cache-Control", "no-store"},
                 {"Content-Type", status == 200 ? "image/jpeg" : "text/plain"},
                 {"x-seq", std::to_string(seq)}};
    r.body = std::move(body);
    return r;
  };
  if (!receivers) return reply(500, "no state", 0);
  PreviewLatest got = ndi_preview_latest(*receivers, name, level);
  if (!got.error.empty()) return reply(503, got.error, 0);
  if (!got.jpeg) return reply(204, "", 0);
  // An unchanged picture is answered with 204 but keeps its x-seq, so the client can keep asking
  // with the same `since`.
  if (got.seq == since) return reply(204, "", got.seq);
  return reply(200, *got.jpeg, got.seq);
}

HttpReply serve_ndisrc_uri(Receivers* receivers, const std::string& uri) {
  std::string rest = uri.substr(0, uri.find('#'));
  const size_t scheme_end = rest.find("://");
  if (scheme_end != std::string::npos) {
    const size_t path_start = rest.find('/', scheme_end + 3);
    rest = path_start == std::string::npos ? std::string() : rest.substr(path_start);
  }
  const size_t qm = rest.find('?');
  if (qm == std::string::npos) return serve_ndisrc_request(receivers, rest, "");
  return serve_ndisrc_request(receivers, rest.substr(0, qm), rest.substr(qm + 1));
}

// Refuses a `since` that is not a u64, or a `full` that is not a u64 up to 255. The reason text
// only tells an empty value from a non-empty one.
std::optional<HttpReply> ndi_query_refusal(const std::map<std::string, std::string>& query) {
  auto refuse = [](const std::string& reason) {
    HttpReply r;
    r.status = 400;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = "Failed to deserialize query string: " + reason;
    return r;
  };
  uint64_t v = 0;
  if (auto it = query.find("since"); it != query.end() && !parse_u64(it->second, v))
    return refuse(it->second.empty() ? "since: cannot parse integer from empty string"
                                     : "since: invalid digit found in string");
  if (auto it = query.find("full"); it != query.end() && (!parse_u64(it->second, v) || v > 255))
    return refuse(it->second.empty() ? "full: cannot parse integer from empty string"
                                     : "full: invalid digit found in string");
  return std::nullopt;
}

HttpReply ndi_preview_http(Receivers& receivers, const std::string& name,
                           const std::map<std::string, std::string>& query) {
  if (auto refusal = ndi_query_refusal(query)) return *refusal;
  uint64_t since = 0, full = 0;
  // The results are not checked, because the refusal above already validated both values.
  if (auto it = query.find("since"); it != query.end()) parse_u64(it->second, since);
  if (auto it = query.find("full"); it != query.end()) parse_u64(it->second, full);
  auto qit = query.find("q");
  // Only `full` equal to exactly 1 selects high. A value such as 2 passes validation but keeps the
  // low default.
  const PreviewQuality level = parse_preview_quality(qit == query.end() ? nullptr : &qit->second, full == 1);

  HttpReply r;
  r.headers = {{"Cache-Control", "no-store"}, {"Access-Control-Expose-Headers", "x-seq"}};
  PreviewLatest got = ndi_preview_latest(receivers, name, level);
  if (!got.error.empty()) {
    r.status = 503;
    r.body = got.error;
  } else if (!got.jpeg) {
    r.status = 204;
  } else if (got.seq == since) {
    r.status = 204;
    r.headers.emplace_back("x-seq", std::to_string(got.seq));
  } else {
    r.status = 200;
    r.headers.emplace_back("Content-Type", "image/jpeg");
    r.headers.emplace_back("x-seq", std::to_string(got.seq));
    r.body = *got.jpeg;
  }
  return r;
}
