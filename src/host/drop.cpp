// Workaround: files dropped from another program reach the page as Files.
//
// The fault: WebKitGTK (2.50 here) hands a page's drop event no File for a file dragged from
// another program (a file manager, a mail client), only its "text/uri-list"; the page's drop
// handlers see `dataTransfer.files` empty.
// Conditions: X11 drag and drop from another process; drags that start inside our own pages are
// not affected and never take this road.
// The host keeps the local paths of such a drop (never of a drag started inside this process,
// whose URI list a page may have written), and the script below stops the page's drop event and
// dispatches it again with the files' contents as Files, once, for that drop.
// When it can go: once WebKitGTK fills `dataTransfer.files` for drops from other programs; the
// real-app drop test (tests/browser/import_drop) tells, by passing with this file left out.
#include "host/native.h"

namespace host {

namespace {

const char* const kDropScript = R"JS((function () {
  'use strict';
  if (location.protocol !== 'app:' || location.host !== 'localhost') return;
  var KEY = '%KEY%';
  window.addEventListener('drop', function (e) {
    var dt = e.dataTransfer;
    if (!e.isTrusted || !dt || dt.files.length || Array.prototype.indexOf.call(dt.types, 'text/uri-list') < 0) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    var target = e.target, init = { bubbles: true, cancelable: true, composed: true, clientX: e.clientX, clientY: e.clientY,
      screenX: e.screenX, screenY: e.screenY, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey, metaKey: e.metaKey };
    var texts = {};
    Array.prototype.forEach.call(dt.types, function (t) { try { texts[t] = dt.getData(t); } catch (err) {} });
    window.webkit.messageHandlers.zqhost.postMessage(JSON.stringify({ op: 'dropped-files', key: KEY })).then(function (text) {
      var list = JSON.parse(text), out = new DataTransfer();
      list.forEach(function (f) {
        var raw = atob(f.data), bytes = new Uint8Array(raw.length);
        for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
        out.items.add(new File([bytes], f.name, { type: f.type }));
      });
      if (!list.length) Object.keys(texts).forEach(function (t) { out.setData(t, texts[t]); });
      init.dataTransfer = out;
      (target && target.isConnected ? target : document).dispatchEvent(new DragEvent('drop', init));
    });
  }, true);
})();)JS";

struct PendingDrop {
  GdkDragContext* context = nullptr;  // identity only, never dereferenced
  std::vector<std::string> paths;
  bool dropped = false;
};

PendingDrop& pending_drop(WebKitWebView* view) {
  auto* p = static_cast<PendingDrop*>(g_object_get_data(G_OBJECT(view), "zq-drop"));
  if (!p) {
    p = new PendingDrop;
    g_object_set_data_full(G_OBJECT(view), "zq-drop", p, [](gpointer d) { delete static_cast<PendingDrop*>(d); });
  }
  return *p;
}

void on_drag_data(GtkWidget* view, GdkDragContext* ctx, gint, gint, GtkSelectionData* data, guint, guint, gpointer) {
  if (gtk_drag_get_source_widget(ctx)) return;  // a drag from one of our own pages
  if (gtk_selection_data_get_target(data) != gdk_atom_intern_static_string("text/uri-list")) return;
  auto& p = pending_drop(WEBKIT_WEB_VIEW(view));
  p = PendingDrop{ctx, {}, false};
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** u = uris; u && *u; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);  // null for anything but a local file
    if (file && g_file_test(file, G_FILE_TEST_IS_REGULAR)) p.paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
}

// WebKit's own drag-drop handler ends the emission, so the drop is seen from an emission hook.
gboolean on_any_drag_drop(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 2) return TRUE;
  auto* widget = g_value_get_object(&params[0]);
  if (!WEBKIT_IS_WEB_VIEW(widget) || !g_object_get_data(G_OBJECT(widget), "zq-drop")) return TRUE;
  auto& p = pending_drop(WEBKIT_WEB_VIEW(widget));
  if (p.context == g_value_get_object(&params[1])) p.dropped = true;
  return TRUE;
}

void on_drag_leave(GtkWidget* view, GdkDragContext*, guint, gpointer) {
  // GTK leaves before it drops; a drag that only passed over the window is forgotten afterwards.
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer v) -> gboolean {
        auto& p = pending_drop(WEBKIT_WEB_VIEW(v));
        if (!p.dropped) p = PendingDrop{};
        g_object_unref(v);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), nullptr);
}

}  // namespace

std::string drop_script(const std::string& key) {
  std::string s = kDropScript;
  if (auto p = s.find("%KEY%"); p != std::string::npos) s.replace(p, 5, key);
  return s;
}

void watch_drops(WebKitWebView* view) {
  pending_drop(view);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  static bool hooked = false;
  if (!hooked) {
    hooked = true;
    g_signal_add_emission_hook(g_signal_lookup("drag-drop", GTK_TYPE_WIDGET), 0, on_any_drag_drop, nullptr, nullptr);
  }
}

std::string take_dropped_files(WebKitWebView* view) {
  auto& p = pending_drop(view);
  json out = json::array();
  if (p.dropped) {
    for (auto& path : p.paths) {
      gchar* bytes = nullptr;
      gsize len = 0;
      if (!g_file_get_contents(path.c_str(), &bytes, &len, nullptr)) continue;
      gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes), len);
      g_free(bytes);
      gchar* base = g_path_get_basename(path.c_str());
      gchar* name = g_filename_display_name(base);
      gchar* guess = g_content_type_guess(base, nullptr, 0, nullptr);
      gchar* mime = guess ? g_content_type_get_mime_type(guess) : nullptr;
      out.push_back({{"name", name}, {"type", mime ? mime : ""}, {"data", b64}});
      g_free(mime);
      g_free(guess);
      g_free(name);
      g_free(base);
      g_free(b64);
    }
  }
  p = PendingDrop{};
  return dump_safe(out);
}

}  // namespace host
