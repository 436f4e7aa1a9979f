// Window placement and monitors: what the output windows' policy (src/app/outputs.cpp) asks of
// the window system.
#include <algorithm>
#include <cmath>

#include "host/native.h"

namespace host {

namespace {

// Converts a GDK monitor to a MonitorDesc in physical pixels: a scale below 1 counts as 1 and a
// negative size as 0. For example, a 1280×720 monitor at logical origin (1280, 0) with scale 2
// becomes 2560×1440 at (2560, 0). The name is set only when the model string is non-empty.
MonitorDesc describe(GdkMonitor* m) {
  MonitorDesc d;
  GdkRectangle r;
  gdk_monitor_get_geometry(m, &r);
  int s = gdk_monitor_get_scale_factor(m);
  if (s < 1) s = 1;
  // GDK reports logical pixels; the monitor records are physical.
  d.x = r.x * s;
  d.y = r.y * s;
  d.width = uint32_t(r.width < 0 ? 0 : r.width) * uint32_t(s);
  d.height = uint32_t(r.height < 0 ? 0 : r.height) * uint32_t(s);
  d.scale = s;
  if (const char* model = gdk_monitor_get_model(m); model && *model) d.name = model;
  return d;
}

}  // namespace

std::vector<MonitorDesc> monitors() {
  std::vector<MonitorDesc> out;
  // Without a default display the list is empty, and monitors that come back null are skipped.
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(d, i)) out.push_back(describe(m));
  return out;
}

std::optional<std::pair<int32_t, int32_t>> primary_monitor_position() {
  GdkDisplay* d = gdk_display_get_default();
  // No display and no primary monitor both answer nullopt; the position is physical, because
  // describe scales it.
  GdkMonitor* p = d ? gdk_display_get_primary_monitor(d) : nullptr;
  if (!p) return std::nullopt;
  MonitorDesc pd = describe(p);
  return std::make_pair(pd.x, pd.y);
}

void Window::set_title(const std::string& title) { gtk_window_set_title(native_->window, title.c_str()); }

void Window::show() { gtk_widget_show(GTK_WIDGET(native_->window)); }

void Window::move(int x, int y) { gtk_window_move(native_->window, x, y); }

void Window::resize(int width, int height) { gtk_window_resize(native_->window, width, height); }

void Window::place(const Rect& r) {
  gtk_window_move(native_->window, r.x, r.y);
  // Both sizes are raised to at least 1, since GTK rejects a zero or negative resize.
  gtk_window_resize(native_->window, std::max(1, r.width), std::max(1, r.height));
}

bool Window::framed() const { return gtk_window_get_decorated(native_->window); }

void Window::set_framed(bool framed) { gtk_window_set_decorated(native_->window, framed ? TRUE : FALSE); }

void Window::set_keep_above(bool above) { gtk_window_set_keep_above(native_->window, above ? TRUE : FALSE); }

void Window::unfullscreen() { gtk_window_unfullscreen(native_->window); }

std::optional<MonitorDesc> Window::monitor() const {
  GtkWidget* w = GTK_WIDGET(native_->window);
  GdkWindow* gw = gtk_widget_get_window(w);
  // A window that is not yet realized has no GdkWindow, so its monitor stays unknown until it is
  // shown.
  if (!gw) return std::nullopt;
  GdkMonitor* m = gdk_display_get_monitor_at_window(gtk_widget_get_display(w), gw);
  if (!m) return std::nullopt;
  return describe(m);
}

}  // namespace host
