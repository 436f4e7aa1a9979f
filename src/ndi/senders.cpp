#include <chrono>
#include <future>
#include <system_error>

#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"
#include "ndi/ndi_util.h"

namespace {

using StartAck = std::promise<std::string>;  // empty text: started

void run_ndi_sender(const NdiRuntime* rt, std::string name, int32_t fps, std::shared_ptr<FrameSlot> slot,
                    std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<int32_t>> connections,
                    std::shared_ptr<StartAck> ack) {
  set_current_thread_name("ndi-" + name);
  ndilib::send_create_t settings{name.c_str(), nullptr, true, false};
  void* sender = rt->send_create(&settings);
  if (!sender) {
    ack->set_value("could not create NDI sender");
    return;
  }
  ack->set_value("");
  ack.reset();

  const auto period = std::chrono::microseconds(1000000 / fps);
  uint64_t sent_seq = 0;
  bool repeated = false;
  for (uint64_t turn = 0;;) {
    if (stop->load()) break;
    const auto began = std::chrono::steady_clock::now();
    std::shared_ptr<const NdiFrame> frame;
    {
      std::lock_guard<std::mutex> lock(slot->mu);
      frame = slot->value;
      repeated = slot->seq == sent_seq;
      sent_seq = slot->seq;
    }
    if (frame) {
      ndilib::video_frame_v2_t v{};
      v.xres = frame->width;
      v.yres = frame->height;
      v.FourCC = frame->alpha ? ndilib::fourcc_RGBA : ndilib::fourcc_RGBX;
      v.frame_rate_N = fps * 1000;
      v.frame_rate_D = 1000;
      v.picture_aspect_ratio = 0.0f;
      v.frame_format_type = ndilib::frame_format_progressive;
      v.timecode = ndilib::send_timecode_synthesize;
      v.p_data = reinterpret_cast<uint8_t*>(const_cast<char*>(frame->pixels.data()));
      v.line_stride_in_bytes = frame->width * 4;
      v.p_metadata = nullptr;
      v.timestamp = 0;
      // the sender clocks video, so this call paces the loop at the frame rate
      rt->send_send_video_v2(sender, &v);
    }
    // Then wait for the next frame, or repeat this one. Taking the newest frame only at each tick
    // of the runtime's clock made a frame wait up to a whole tick after it was handed over; a
    // frame sent when it comes moves that clock to the frames, which the page hands over a little
    // slower than the frame rate. So a new frame is given half a frame's time more before the
    // first repeat: a repeat just ahead of it would put the clock's next tick a whole frame on.
    {
      const auto due = began + (repeated || !frame ? period : period + period / 2);
      std::unique_lock<std::mutex> lock(slot->mu);
      slot->arrived.wait_until(lock, due, [&] { return slot->seq != sent_seq || stop->load(); });
    }
    ++turn;
    if (turn % uint64_t(fps) == 0) connections->store(rt->send_get_no_connections(sender, 0));
  }
  rt->send_send_video_v2(sender, nullptr);
  rt->send_destroy(sender);
}

std::unique_ptr<SenderEntry> take_entry(Senders& senders, const std::string& id) {
  std::lock_guard<std::mutex> lock(senders.mu);
  auto it = senders.table.find(id);
  if (it == senders.table.end()) return nullptr;
  auto entry = std::move(it->second);
  senders.table.erase(it);
  return entry;
}

// A header as a signed 32-bit decimal: optional sign, digits only, in range.
std::optional<int32_t> parse_i32(const std::string& s) {
  size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return int32_t(v);
}

}  // namespace

SenderEntry::~SenderEntry() { stop_sender(*this); }

void stop_sender(SenderEntry& entry) {
  if (entry.stop) entry.stop->store(true);
  if (entry.slot) {
    std::lock_guard<std::mutex> lock(entry.slot->mu);
    entry.slot->arrived.notify_all();
  }
  if (entry.thread.joinable()) entry.thread.join();
  entry.slot.reset();
  entry.stop.reset();
  entry.connections.reset();
  entry.name.clear();
}

void stop_all_senders(SenderTable& table) {
  for (auto& [id, entry] : table) stop_sender(*entry);
  table.clear();
}

int32_t clamp_fps(int32_t fps) { return fps < 2 ? 1 : fps > 60 ? 60 : fps; }

json ndi_start(Senders& senders, const Call& call) {
  const std::string id = args::text(call, "id");
  const std::string name = args::text(call, "name");
  const int32_t fps = clamp_fps(args::i32(call, "fps"));
  {
    std::lock_guard<std::mutex> lock(senders.mu);
    auto it = senders.table.find(id);
    if (it != senders.table.end() && it->second->name == name) return nullptr;
  }
  // from here on the id has no sender, whatever happens next
  take_entry(senders, id).reset();

  const NdiRuntime& rt = require_ndi_runtime();
  auto entry = std::make_unique<SenderEntry>();
  entry->slot = std::make_shared<FrameSlot>();
  entry->stop = std::make_shared<std::atomic<bool>>(false);
  entry->connections = std::make_shared<std::atomic<int32_t>>(0);
  check_no_nul(name);

  auto ack = std::make_shared<StartAck>();
  std::future<std::string> started = ack->get_future();
  try {
    entry->thread = std::thread(run_ndi_sender, &rt, name, fps, entry->slot, entry->stop, entry->connections, ack);
  } catch (const std::system_error& e) {
    throw CommandError(os_error_text(e.code().value()));
  }
  ack.reset();  // the thread holds the only promise: its end without an answer breaks it

  std::string outcome;
  bool answered = false;
  if (started.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    try {
      outcome = started.get();
      answered = true;
    } catch (const std::future_error&) {
    }
  }
  if (!answered) {
    entry->stop->store(true);
    entry->thread.detach();
    throw CommandError("NDI sender did not start");
  }
  if (!outcome.empty()) {
    entry->thread.join();
    throw CommandError(outcome);
  }
  entry->name = name;
  std::lock_guard<std::mutex> lock(senders.mu);
  // another start of the same id may have won meanwhile: its entry is replaced and stopped here
  senders.table[id] = std::move(entry);
  return nullptr;
}

json ndi_stop(Senders& senders, const Call& call) {
  const std::string id = args::text(call, "id");
  take_entry(senders, id).reset();  // stopped outside the lock
  return nullptr;
}

json ndi_frame(Senders& senders, Call call) {
  if (!call.raw) throw CommandError("expected raw frame bytes");
  const std::string id = args::header(call, "x-id");
  const auto width = parse_i32(args::header(call, "x-width"));
  if (!width) throw CommandError("bad width");
  const auto height = parse_i32(args::header(call, "x-height"));
  if (!height) throw CommandError("bad height");
  if (*width <= 0 || *height <= 0 || int64_t(call.body.size()) != int64_t(*width) * int64_t(*height) * 4)
    throw CommandError("frame size mismatch: " + std::to_string(*width) + "x" + std::to_string(*height) + " vs " +
                       std::to_string(call.body.size()) + " bytes");
  std::lock_guard<std::mutex> lock(senders.mu);
  auto it = senders.table.find(id);
  if (it == senders.table.end()) return nullptr;  // no sender: dropped
  // the pixels go back to the sender's pool once neither the slot nor the sender thread holds them
  std::weak_ptr<BufferPool> pool = it->second->pool;
  std::shared_ptr<NdiFrame> frame(new NdiFrame, [pool](NdiFrame* f) {
    if (auto p = pool.lock()) p->give(std::move(f->pixels));
    delete f;
  });
  frame->pixels = std::move(call.body);  // taken over, not copied
  frame->width = *width;
  frame->height = *height;
  frame->alpha = args::header(call, "x-alpha") == "1";
  FrameSlot& slot = *it->second->slot;
  std::shared_ptr<const NdiFrame> previous;
  {
    std::lock_guard<std::mutex> slot_lock(slot.mu);
    previous = std::move(slot.value);
    slot.value = std::move(frame);
    ++slot.seq;
  }
  slot.arrived.notify_one();
  return nullptr;  // `previous` is freed here unless the sender thread still sends it
}

std::optional<std::pair<std::shared_ptr<BufferPool>, size_t>> ndi_frame_pool(
    Senders& senders, const std::map<std::string, std::string>& headers) {
  auto header = [&](const char* name) {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  };
  const auto width = parse_i32(header("x-width"));
  const auto height = parse_i32(header("x-height"));
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  const uint64_t length = uint64_t(*width) * uint64_t(*height) * 4;
  if (length > (uint64_t(1) << 31)) return std::nullopt;
  std::lock_guard<std::mutex> lock(senders.mu);
  auto it = senders.table.find(header("x-id"));
  if (it == senders.table.end()) return std::nullopt;
  return std::make_pair(it->second->pool, size_t(length));
}

ojson ndi_status(Senders& senders, const Call&) {
  ojson running = ojson::array();
  {
    std::lock_guard<std::mutex> lock(senders.mu);
    for (const auto& [id, entry] : senders.table)
      running.push_back(ojson::array({id, entry->name, entry->connections->load()}));
  }
  const auto& rt = get_ndi_runtime();
  ojson out = ojson::object();
  out["available"] = rt.runtime != nullptr;
  out["version"] = rt.runtime ? rt.runtime->version : std::string();
  out["error"] = rt.runtime ? std::string() : rt.error;
  out["running"] = std::move(running);
  return out;
}
