// The web-process half of the raw-body road. WebKit loads this module into every web process of
// the app; in the main frame of the app's own pages (and nowhere else) it defines one native
// function that copies a typed array's bytes into the page's shared-memory ring and tells the
// host over the ring's control socket. A fetch body or a WebSocket message of 8 MB costs the web
// process a fresh mapping per call (tens of ms); a copy into warm shared pages costs a memcpy.
//
//   __zqRing(name, headersJson, bytes, done)   bytes: Uint8Array; done(envelopeText) once
//
// The ring (memfd and socket) is asked of the host on the page's first call, in a page -> view
// message whose reply carries both file descriptors. A call waits in order while every slot is
// taken (nothing is dropped or overwritten) and goes out as slots come free.
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/ring_wire.h"

namespace {

using namespace host::ring;

std::string g_prefix;  // address prefix of the app's pages, from the host
WebKitWebExtension* g_ext = nullptr;

struct Waiting {
  uint32_t call = 0;
  JSCValue* bytes = nullptr;  // held until every piece is in the ring
  uint64_t total = 0;         // its length when the call was made
  uint64_t sent = 0;
  std::string head;
};

struct PageRing {
  guint64 page_id = 0;
  unsigned generation = 0;  // bumped per new document of the main frame: older answers are dropped
  bool asking = false;
  int sock = -1;
  guint watch = 0;
  char* map = nullptr;
  size_t map_len = 0;
  std::vector<uint32_t> free_slots;
  std::deque<Waiting> waiting;
  std::map<uint32_t, std::pair<JSCValue*, unsigned>> calls;  // call -> (done, generation)
  uint32_t next_call = 1;
  std::string broken;  // why the ring could not be had ("" while there is hope)
};

std::map<guint64, std::unique_ptr<PageRing>> g_rings;

PageRing& ring_of(guint64 page_id) {
  auto& r = g_rings[page_id];
  if (!r) {
    r = std::make_unique<PageRing>();
    r->page_id = page_id;
  }
  return *r;
}

void answer(JSCValue* done, const std::string& envelope) {
  JSCValue* ret = jsc_value_function_call(done, G_TYPE_STRING, envelope.c_str(), G_TYPE_NONE);
  if (ret) g_object_unref(ret);
  JSCContext* ctx = jsc_value_get_context(done);
  if (ctx) jsc_context_clear_exception(ctx);
}

std::string failure(const std::string& why) {
  std::string quoted;
  for (char c : why) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (static_cast<unsigned char>(c) >= 0x20) quoted += c;
  }
  return "{\"ok\":false,\"error\":\"command channel failed: " + quoted + "\"}";
}

// Ends the ring: every call still waiting or in flight fails with `why`.
void close_ring(PageRing& r, const std::string& why) {
  if (r.watch) g_source_remove(r.watch);
  r.watch = 0;
  if (r.sock >= 0) ::close(r.sock);
  r.sock = -1;
  if (r.map) munmap(r.map, r.map_len);
  r.map = nullptr;
  r.free_slots.clear();
  auto calls = std::move(r.calls);
  r.calls.clear();
  auto waiting = std::move(r.waiting);
  r.waiting.clear();
  for (auto& w : waiting) g_object_unref(w.bytes);
  for (auto& [id, d] : calls) {
    if (d.second == r.generation) answer(d.first, failure(why));
    g_object_unref(d.first);
  }
}

// Copies waiting bodies into free slots, oldest call first, piece by piece.
void pump(PageRing& r) {
  while (r.sock >= 0 && !r.waiting.empty()) {
    Waiting& w = r.waiting.front();
    gsize size = 0;
    const char* data = static_cast<const char*>(jsc_value_typed_array_get_data(w.bytes, &size));
    const uint64_t total = w.total;
    if (jsc_value_typed_array_get_size(w.bytes) != total || (total > 0 && !data)) {
      // the page gave the buffer away (transferred) before all of it was sent
      auto it = r.calls.find(w.call);
      if (it != r.calls.end()) {
        answer(it->second.first, failure("the bytes were taken away before they were sent"));
        g_object_unref(it->second.first);
        r.calls.erase(it);
      }
      g_object_unref(w.bytes);
      r.waiting.pop_front();
      continue;
    }
    const bool empty = total == 0;
    if (!empty && r.free_slots.empty()) return;
    PieceHead p;
    p.call = w.call;
    p.offset = w.sent;
    p.total = total;
    if (!empty) {
      p.slot = r.free_slots.back();
      p.length = uint32_t(std::min<uint64_t>(kRingSlotSize, total - w.sent));
      std::memcpy(r.map + size_t(p.slot) * kRingSlotSize, data + w.sent, p.length);
    }
    if (w.sent == 0) p.head_len = uint32_t(w.head.size());
    std::string msg(reinterpret_cast<const char*>(&p), sizeof p);
    if (w.sent == 0) msg += w.head;
    if (::send(r.sock, msg.data(), msg.size(), MSG_NOSIGNAL) != ssize_t(msg.size())) {
      close_ring(r, std::string("the host's ring socket failed: ") + std::strerror(errno));
      return;
    }
    if (!empty) r.free_slots.pop_back();
    w.sent += p.length;
    if (w.sent >= total) {
      g_object_unref(w.bytes);
      r.waiting.pop_front();
    }
  }
}

gboolean on_control(gint fd, GIOCondition, gpointer data) {
  auto it = g_rings.find(*static_cast<guint64*>(data));
  if (it == g_rings.end()) return G_SOURCE_REMOVE;
  PageRing& r = *it->second;
  std::vector<char> buf(kMessageMax);
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      r.watch = 0;  // this source ends with the return below
      close_ring(r, "the host closed the page's ring");
      return G_SOURCE_REMOVE;
    }
    if (n < 5) continue;
    uint32_t v;
    std::memcpy(&v, buf.data() + 1, 4);
    if (buf[0] == 'F') {
      if (v < kRingSlots) r.free_slots.push_back(v);
    } else if (buf[0] == 'A') {
      auto c = r.calls.find(v);
      if (c == r.calls.end()) continue;
      auto [done, generation] = c->second;
      r.calls.erase(c);
      if (generation == r.generation) answer(done, std::string(buf.data() + 5, size_t(n - 5)));
      g_object_unref(done);
    }
  }
  pump(r);
  return G_SOURCE_CONTINUE;
}

void on_ring_reply(GObject* source, GAsyncResult* res, gpointer data) {
  const guint64 page_id = *static_cast<guint64*>(data);
  g_free(data);
  GError* err = nullptr;
  WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), res, &err);
  auto it = g_rings.find(page_id);
  if (it == g_rings.end()) {
    if (reply) g_object_unref(reply);
    if (err) g_error_free(err);
    return;
  }
  PageRing& r = *it->second;
  r.asking = false;
  std::string why;
  int mem = -1, sock = -1;
  if (!reply) {
    why = std::string("the host gave no ring: ") + (err ? err->message : "no reply");
  } else if (GUnixFDList* fds = webkit_user_message_get_fd_list(reply); !fds || g_unix_fd_list_get_length(fds) != 2) {
    GVariant* params = webkit_user_message_get_parameters(reply);
    const char* said = nullptr;
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) g_variant_get(params, "(&s)", &said);
    why = std::string("the host gave no ring: ") + (said ? said : "no reason given");
  } else {
    mem = g_unix_fd_list_get(fds, 0, nullptr);
    sock = g_unix_fd_list_get(fds, 1, nullptr);
    if (mem < 0 || sock < 0) why = "the host's ring could not be taken over";
  }
  if (err) g_error_free(err);
  if (reply) g_object_unref(reply);
  const size_t len = size_t(kRingSlots) * kRingSlotSize;
  void* map = why.empty() ? mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, mem, 0) : MAP_FAILED;
  if (mem >= 0) ::close(mem);
  if (why.empty() && map == MAP_FAILED) why = std::string("the ring could not be mapped: ") + std::strerror(errno);
  if (!why.empty()) {
    if (sock >= 0) ::close(sock);
    r.broken = why;
    close_ring(r, why);
    return;
  }
  r.map = static_cast<char*>(map);
  r.map_len = len;
  r.sock = sock;
  for (uint32_t s = kRingSlots; s-- > 0;) r.free_slots.push_back(s);
  auto* id = g_new(guint64, 1);
  *id = page_id;
  r.watch = g_unix_fd_add_full(G_PRIORITY_DEFAULT, sock, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_control, id, g_free);
  pump(r);
}

void ask_for_ring(PageRing& r, WebKitWebPage* page) {
  if (r.asking || r.sock >= 0) return;
  r.asking = true;
  auto* id = g_new(guint64, 1);
  *id = r.page_id;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(kAskMessage, nullptr), nullptr, on_ring_reply, id);
}

void throw_type(const char* what) {
  if (JSCContext* ctx = jsc_context_get_current()) jsc_context_throw_with_name(ctx, "TypeError", what);
}

// The native function. Everything it needs of the call is read here; the bytes stay referenced
// only while they wait for room in the ring.
void ring_call(const char* name, const char* headers, JSCValue* bytes, JSCValue* done, gpointer data) {
  const guint64 page_id = *static_cast<guint64*>(data);
  if (!name || !headers || !JSC_IS_VALUE(bytes) || !jsc_value_is_typed_array(bytes) ||
      jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8) {
    throw_type("__zqRing needs a name, a headers text and a Uint8Array");
    return;
  }
  if (!JSC_IS_VALUE(done) || !jsc_value_is_function(done)) {
    throw_type("__zqRing needs a function for the answer");
    return;
  }
  WebKitWebPage* page = webkit_web_extension_get_page(g_ext, page_id);
  PageRing& r = ring_of(page_id);
  std::string head;
  {
    // the name as a JSON string; headers arrive as the page's own JSON text
    GString* q = g_string_new("{\"name\":\"");
    for (const char* c = name; *c; ++c) {
      if (*c == '"' || *c == '\\') g_string_append_c(q, '\\');
      if (static_cast<unsigned char>(*c) < 0x20) g_string_append_printf(q, "\\u%04x", unsigned(static_cast<unsigned char>(*c)));
      else g_string_append_c(q, *c);
    }
    g_string_append(q, "\",\"headers\":");
    g_string_append(q, headers);
    g_string_append_c(q, '}');
    head.assign(q->str, q->len);
    g_string_free(q, TRUE);
  }
  if (head.size() > kHeadMax) {
    answer(done, failure("the call's headers are too large"));
    return;
  }
  if (!r.broken.empty() || !page) {
    answer(done, failure(r.broken.empty() ? "the page is gone" : r.broken));
    return;
  }
  const uint64_t total = jsc_value_typed_array_get_size(bytes);
  if (total > kBodyMax) {
    answer(done, failure("the body is larger than 1 GiB"));
    return;
  }
  const uint32_t call = r.next_call++;
  r.calls[call] = {JSC_VALUE(g_object_ref(done)), r.generation};
  r.waiting.push_back(Waiting{call, JSC_VALUE(g_object_ref(bytes)), total, 0, std::move(head)});
  if (r.sock < 0) {
    ask_for_ring(r, page);
    return;
  }
  pump(r);
}

bool app_page(const char* uri) { return uri && !g_prefix.empty() && std::strncmp(uri, g_prefix.c_str(), g_prefix.size()) == 0; }

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const guint64 page_id = webkit_web_page_get_id(page);
  if (auto it = g_rings.find(page_id); it != g_rings.end()) {
    // a new document: what the old one still waited for is let go, its answers dropped
    PageRing& r = *it->second;
    ++r.generation;
    r.broken.clear();
    // (one already part-way into the ring is finished, so the host is not left holding half a body)
    std::deque<Waiting> keep;
    for (auto& w : r.waiting) {
      if (w.sent > 0) {
        keep.push_back(std::move(w));
        continue;
      }
      if (auto c = r.calls.find(w.call); c != r.calls.end()) {
        g_object_unref(c->second.first);
        r.calls.erase(c);
      }
      g_object_unref(w.bytes);
    }
    r.waiting = std::move(keep);
  }
  if (!app_page(webkit_frame_get_uri(frame))) return;
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  auto* id = g_new(guint64, 1);
  *id = page_id;
  JSCValue* fn = jsc_value_new_function(ctx, kFunctionName, G_CALLBACK(ring_call), id, g_free, G_TYPE_NONE, 4,
                                        G_TYPE_STRING, G_TYPE_STRING, JSC_TYPE_VALUE, JSC_TYPE_VALUE);
  JSCValue* global = jsc_context_get_global_object(ctx);
  // read-only, not enumerable, not configurable
  jsc_value_object_define_property_data(global, kFunctionName, JSCValuePropertyFlags(0), fn);
  g_object_unref(global);
  g_object_unref(fn);
  g_object_unref(ctx);
}

void on_page_gone(gpointer data, GObject*) {
  const guint64 page_id = *static_cast<guint64*>(data);
  g_free(data);
  if (auto it = g_rings.find(page_id); it != g_rings.end()) {
    close_ring(*it->second, "the page is gone");
    g_rings.erase(it);
  }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  auto* id = g_new(guint64, 1);
  *id = webkit_web_page_get_id(page);
  g_object_weak_ref(G_OBJECT(page), on_page_gone, id);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* ext,
                                                                              const GVariant* data) {
  const char* prefix = nullptr;
  if (data && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("(s)")))
    g_variant_get(const_cast<GVariant*>(data), "(&s)", &prefix);
  g_prefix = prefix ? prefix : "";
  if (g_prefix.empty()) return;
  g_signal_connect(ext, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_ext = ext;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared), nullptr);
}
