#pragma once
// Shared state and commands of the NDI subsystem: senders of output screens, source discovery,
// JPEG previews of sources (the "ndisrc" scheme and the server route), the lyrics feed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/buffer_pool.h"
#include "base/command.h"
#include "base/http_reply.h"
#include "base/json.h"

struct NdiRuntime;

template <class T>
struct Guarded {
  std::mutex mu;
  T value{};
};

// A receiver loop ends once nobody has asked for its data for more than 15 s (exactly 15 s is
// still alive).
inline bool asked_within_15s(Guarded<std::chrono::steady_clock::time_point>& last,
                             std::chrono::steady_clock::time_point now) {
  std::chrono::steady_clock::time_point t;
  {
    std::lock_guard<std::mutex> lock(last.mu);
    t = last.value;
  }
  return now - t <= std::chrono::seconds(15);
}

// ---- senders ------------------------------------------------------------------------------

// One submitted picture: width × height RGBA pixels, rows from the top, no gaps.
struct NdiFrame {
  std::string pixels;
  int32_t width = 0;
  int32_t height = 0;
  bool alpha = false;
};

// The newest frame of a sender; the sender thread only reads it, so the last frame is repeated.
// `seq` counts the frames put in and `arrived` wakes the sender for each, so a new frame goes out
// when it comes rather than at the sender's next tick.
struct FrameSlot {
  std::mutex mu;
  std::condition_variable arrived;
  std::shared_ptr<const NdiFrame> value;
  uint64_t seq = 0;
};

// One running sender. Discarding an entry stops its thread.
struct SenderEntry {
  std::string name;
  std::shared_ptr<FrameSlot> slot;
  // pixel buffers of frames this sender no longer holds, for the next bodies of the same size
  std::shared_ptr<BufferPool> pool = std::make_shared<BufferPool>();
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<int32_t>> connections;
  std::thread thread;

  SenderEntry() = default;
  SenderEntry(const SenderEntry&) = delete;
  SenderEntry& operator=(const SenderEntry&) = delete;
  ~SenderEntry();
};

using SenderTable = std::map<std::string, std::unique_ptr<SenderEntry>>;

struct Senders {
  std::mutex mu;  // before any FrameSlot's lock
  SenderTable table;
};

// Sets the stop flag, waits for the thread (it sends an empty frame and destroys its NDI
// sender on the way out) and releases the entry's parts.
void stop_sender(SenderEntry& entry);
// Stops every sender of the table (the caller holds the table's lock) and empties it.
void stop_all_senders(SenderTable& table);

// The frame rate a sender runs at: below 2 is 1, above 60 is 60.
int32_t clamp_fps(int32_t fps);

// Commands. ndi_start and ndi_stop wait for threads (up to 5 s): run them on the blocking pool.
json ndi_start(Senders& senders, const Call& call);
json ndi_stop(Senders& senders, const Call& call);
// Takes the call by value: the frame keeps its bytes, so a caller that moves the call in
// pays no copy.
json ndi_frame(Senders& senders, Call call);
// Where a frame body is read: the sender's pool of recycled buffers and the body length the
// headers announce (width × height × 4). None when the headers are bad or the id has no sender:
// the body is then read into a fresh buffer and ndi_frame gives the answer.
std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>> ndi_frame_pool(
    Senders& senders, const std::map<std::string, std::string>& headers);
ojson ndi_status(Senders& senders, const Call& call);

// ---- discovery ----------------------------------------------------------------------------

// A source finder: created once on first use, never destroyed.
struct SourceFinder {
  std::once_flag once;
  std::mutex mu;
  void* instance = nullptr;
};

// The sorted names the finder currently knows; throws CommandError "could not start NDI discovery".
std::vector<std::string> list_sources(const NdiRuntime& rt, SourceFinder& finder);

// Loads the runtime and the process-wide source finder on first use, then answers the names
// of the sources seen so far; throws CommandError with the stored load error.
std::vector<std::string> list_ndi_sources();

json ndi_sources(const Call& call);

// ---- previews -----------------------------------------------------------------------------

using NdiClock = std::function<std::chrono::steady_clock::time_point()>;

enum class PreviewQuality : uint8_t { low = 0, med = 1, high = 2 };

struct PreviewFrame {
  std::shared_ptr<const std::string> jpeg;  // absent until the first picture
  uint64_t seq = 0;
};

struct PreviewEntry {
  std::shared_ptr<Guarded<PreviewFrame>> latest;
  std::shared_ptr<Guarded<std::chrono::steady_clock::time_point>> last_request;
  std::shared_ptr<std::atomic<bool>> running;
};

// At most this many preview receivers run at once, whoever asks.
constexpr size_t kMaxPreviewReceivers = 16;

struct Receivers {
  std::mutex mu;
  std::map<std::pair<std::string, PreviewQuality>, PreviewEntry> map;
  NdiClock clock = [] { return std::chrono::steady_clock::now(); };
};

PreviewQuality parse_preview_quality(const std::string* q, bool full);

// What a request finds: the newest picture and its number, "not started" for a name no source
// has, or an error text (status 503 at both front doors; "too many previews" at the limit).
struct PreviewLatest {
  uint64_t seq = 0;
  std::shared_ptr<const std::string> jpeg;
  std::string error;
};

// Starts the receiver of (name, level) on first request; never waits for a frame.
PreviewLatest ndi_preview_latest(Receivers& receivers, const std::string& name, PreviewQuality level);

// The frame at half width and height, each byte the rounded-down mean of a 2×2 block.
std::string halve_rgba(const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);
// The same into `out` (resized; its capacity is kept between calls).
void halve_rgba_into(std::string& out, const uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

// One compressor handle and scratch buffers, reused for every picture of one receiver. Not
// shared between threads.
class PreviewEncoder {
 public:
  PreviewEncoder();
  ~PreviewEncoder();
  PreviewEncoder(const PreviewEncoder&) = delete;
  PreviewEncoder& operator=(const PreviewEncoder&) = delete;
  // Baseline JPEG (4:2:0) of RGBX pixels, halved 2×2 first when asked and the frame is wide enough.
  std::optional<std::string> encode(const uint8_t* pixels, size_t length, int32_t width, int32_t height,
                                    int32_t stride, int quality, bool halve);

 private:
  void* handle_;
  std::string half_;
  std::string packed_;
};

// One picture with an encoder of its own.
std::optional<std::string> encode_preview_jpeg(const uint8_t* pixels, size_t length, int32_t width, int32_t height,
                                               int32_t stride, int quality, bool halve);

// The "ndisrc" scheme: path (source name, URL-encoded) and raw query of the request. A null
// Receivers answers 500 "no state". Every answer carries its full header list.
HttpReply serve_ndisrc_request(Receivers* receivers, const std::string& path, const std::string& raw_query);
// The same from a whole "ndisrc://localhost/NAME?QUERY" address.
HttpReply serve_ndisrc_uri(Receivers* receivers, const std::string& uri);

// The route's query members that cannot be read ("since" and "full" numbers): its 400 answer.
// The server may call it before its access check; ndi_preview_http checks again.
std::optional<HttpReply> ndi_query_refusal(const std::map<std::string, std::string>& query);

// The server's "/api/ndi/*name" after its access check: the decoded name and the query members.
HttpReply ndi_preview_http(Receivers& receivers, const std::string& name,
                           const std::map<std::string, std::string>& query);

// ---- lyrics -------------------------------------------------------------------------------

struct LyricsText {
  uint64_t seq = 0;
  std::optional<std::string> text;
};

struct LyricsEntry {
  std::shared_ptr<Guarded<LyricsText>> latest;
  std::shared_ptr<Guarded<std::chrono::steady_clock::time_point>> last_poll;
  std::shared_ptr<std::atomic<bool>> running;
};

struct LyricsReceivers {
  std::mutex mu;
  std::map<std::string, LyricsEntry> map;
  NdiClock clock = [] { return std::chrono::steady_clock::now(); };
};

// True when, after leading white space, the text starts with the lyrics element.
bool is_lyrics_document(const std::string& text);

json ndi_lyrics(LyricsReceivers& lyrics, const Call& call);
