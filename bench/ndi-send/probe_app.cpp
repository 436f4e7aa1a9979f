// The application with a main-loop probe, for the real-app benchmarks only (never installed):
// a 2 ms timer on the GTK main loop records how late each tick comes. Every tick appends two
// little-endian int64 values to the file named by ZQ_PROBE_OUT: the wall-clock time in µs
// and the delay beyond the 2 ms period in µs, so a benchmark can take the ticks of its own
// measuring window. The program is otherwise the application itself.
#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/app_state.h"

namespace {

FILE* out = nullptr;
gint64 last = 0;

gboolean tick(gpointer) {
  const gint64 now = g_get_monotonic_time();
  if (last) {
    const int64_t rec[2] = {g_get_real_time(), now - last - 2000};
    std::fwrite(rec, sizeof rec, 1, out);
    std::fflush(out);
  }
  last = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  const char* path = std::getenv("ZQ_PROBE_OUT");
  if (path && *path && (out = std::fopen(path, "wb"))) g_timeout_add_full(G_PRIORITY_DEFAULT, 2, tick, nullptr, nullptr);
  run_app(argc, argv);
  return 0;
}
