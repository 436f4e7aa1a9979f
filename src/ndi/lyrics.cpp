/*
 * Runs one detached, metadata-only NDI receiver per source name and hands the newest lyrics
 * document to polling callers with a sequence number. ndi_lyrics starts the receiver on the first
 * poll of a name, refreshes its poll time and returns the latest text. The receiver thread ends
 * once polls stop for more than 15 s and clears its running flag, after which the next poll drops
 * the entry and starts a new one. The entry's parts are shared pointers held by both the thread
 * and the map.
 */
#include <system_error>

#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"
#include "ndi/ndi_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void run_lyrics_receiver(const NdiRuntime* rt, std::string name, LyricsEntry entry, NdiClock clock) {
  void* recv = connect_receiver(*rt, name, ndilib::recv_bandwidth_metadata_only);
  // When no receiver can be made the flag drops at once, so the next poll starts a fresh attempt.
  if (!recv) {
    entry.running->store(false);
    return;
  }
  std::optional<std::string> last_accepted;
  uint64_t counter = 0;
  for (;;) {
    if (!asked_within_15s(*entry.last_poll, clock())) break;

    ndilib::metadata_frame_t meta{};
    // The 250 ms wait makes the poll-age check above run at least that often even when no data
    // arrives.
    if (rt->recv_capture_v2(recv, nullptr, nullptr, &meta, 250) != ndilib::frame_type_metadata) continue;
    if (meta.p_data) {
      std::string text = utf8_lossy(meta.p_data);
      // the lyrics program resends an unchanged document: only a change gets a new number
      if (is_lyrics_document(text) && text != last_accepted) {
        ++counter;
        last_accepted = text;
        std::lock_guard<std::mutex> lock(entry.latest->mu);
        entry.latest->value = LyricsText{counter, std::move(text)};
      }
    }
    // Each captured metadata frame is freed, including one with no data or that is not a lyrics
    // document.
    rt->recv_free_metadata(recv, &meta);
  }
  rt->recv_destroy(recv);
  entry.running->store(false);
}

}  // namespace

bool is_lyrics_document(const std::string& text) {
  return std::string_view(text).substr(leading_white_space(text)).starts_with("<halvicor_lyrics");
}

json ndi_lyrics(LyricsReceivers& lyrics, const Call& call) {
  const std::string name = args::text(call, "name");
  const NdiRuntime& rt = require_ndi_runtime();
  std::lock_guard<std::mutex> lock(lyrics.mu);
  // Entries whose thread has ended are removed first, so the lookup below starts a new receiver
  // for them.
  std::erase_if(lyrics.map, [](const auto& kv) { return !kv.second.running->load(); });
  auto it = lyrics.map.find(name);
  if (it == lyrics.map.end()) {
    LyricsEntry entry;
    entry.latest = std::make_shared<Guarded<LyricsText>>();
    entry.last_poll = std::make_shared<Guarded<Clock::time_point>>();
    // Seeding the poll time before the thread starts keeps the 15 s check from ending it on its
    // first pass.
    entry.last_poll->value = lyrics.clock();
    entry.running = std::make_shared<std::atomic<bool>>(true);
    check_no_nul(name);
    try {
      std::thread t([rt = &rt, name, entry, clock = lyrics.clock] {
        set_current_thread_name("ndi-lyrics-" + name);
        run_lyrics_receiver(rt, name, entry, clock);
      });
      t.detach();
    } catch (const std::system_error& e) {
      throw CommandError(os_error_text(e.code().value()));
    }
    // The entry is added only once the thread has started; a thread failure throws above and
    // leaves no entry.
    it = lyrics.map.emplace(name, std::move(entry)).first;
  }
  const LyricsEntry& entry = it->second;
  {
    std::lock_guard<std::mutex> l(entry.last_poll->mu);
    entry.last_poll->value = lyrics.clock();
  }
  LyricsText copy;
  {
    std::lock_guard<std::mutex> l(entry.latest->mu);
    copy = entry.latest->value;
  }
  // Null until a lyrics document has arrived, then [seq, text], where seq rises with each changed
  // document.
  if (!copy.text) return nullptr;
  return json::array({copy.seq, *copy.text});
}
