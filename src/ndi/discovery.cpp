/*
 * Lists the NDI sources known to the process-wide finder, sorted, and returns them as a JSON array
 * for the sources command.
 */
#include <algorithm>

#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"
#include "ndi/ndi_util.h"

std::vector<std::string> list_sources(const NdiRuntime& rt, SourceFinder& finder) {
  // The finder is created once even when first calls race; if creation returns null the once flag
  // is already spent, so every later call throws.
  std::call_once(finder.once, [&] {
    ndilib::find_create_t settings{true, nullptr, nullptr};
    finder.instance = rt.find_create_v2(&settings);
  });
  std::vector<std::string> names;
  {
    // the runtime's array is valid only until the next call on this finder
    std::lock_guard<std::mutex> lock(finder.mu);
    if (!finder.instance) throw CommandError("could not start NDI discovery");
    uint32_t count = 0;
    const ndilib::source_t* sources = rt.find_get_current_sources(finder.instance, &count);
    // The null check covers an absent array with a nonzero count, and unnamed entries are skipped.
    for (uint32_t i = 0; sources && i < count; ++i)
      if (sources[i].p_ndi_name) names.push_back(utf8_lossy(sources[i].p_ndi_name));
  }
  std::sort(names.begin(), names.end());  // plain byte order
  return names;
}

std::vector<std::string> list_ndi_sources() {
  static SourceFinder finder;  // process-wide, never destroyed before exit
  return list_sources(require_ndi_runtime(), finder);
}

json ndi_sources(const Call&) {
  json out = json::array();
  for (auto& n : list_ndi_sources()) out.push_back(std::move(n));
  return out;
}
