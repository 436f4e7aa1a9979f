/*
 * Finds and loads the NDI runtime library at run time, resolves its entry points into one
 * NdiRuntime, and keeps that result or its error text for the life of the process.
 * ndi_runtime_candidates builds the search order from the environment, load_ndi_runtime opens the
 * first path that loads and resolves every symbol, and get_ndi_runtime runs this once on first
 * use. require_ndi_runtime turns a failed load into a CommandError with the stored text, and
 * connect_receiver opens a receiver on a named source through the loaded runtime.
 */
#include "ndi/ndi_runtime.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "base/command.h"
#include "ndi/ndi_util.h"

std::vector<std::string> ndi_runtime_candidates(
    const std::function<std::optional<std::string>(const char*)>& getenv_fn) {
  std::vector<std::string> out;
  // The order is an explicit library path, then the runtime directories, then the bare library
  // name for the system loader's own search; trailing slashes are trimmed so each directory joins
  // with exactly one.
  if (auto v = getenv_fn("NDI_LIB_PATH")) out.push_back(*v);
  for (const char* var : {"NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
    if (auto dir = getenv_fn(var)) {
      std::string d = *dir;
      while (!d.empty() && d.back() == '/') d.pop_back();
      out.push_back(d + "/" + kNdiLibraryName);
    }
  }
  out.push_back(kNdiLibraryName);
  return out;
}

namespace {

// Resolves one entry point; the error text names it, as the stored load error.
void* resolve_ndi_symbol(void* lib, const char* name, std::string& error) {
  // Clearing any earlier error first means the dlerror after dlsym speaks only of this lookup.
  dlerror();
  void* p = dlsym(lib, name);
  if (!p) {
    const char* why = dlerror();
    error = std::string(name) + ": " + (why ? "dlsym failed" : "dlsym failed, but system did not report the error");
  }
  return p;
}

template <class Fn>
bool resolve(void* lib, const char* name, Fn& slot, std::string& error) {
  void* p = resolve_ndi_symbol(lib, name, error);
  slot = reinterpret_cast<Fn>(p);
  return p != nullptr;
}

}  // namespace

NdiRuntimeResult load_ndi_runtime(const std::vector<std::string>& candidates) {
  void* lib = nullptr;
  std::string last_failure;
  // Candidates are tried in order and the first that opens wins; only the last failure is kept for
  // the message.
  for (const auto& path : candidates) {
    // dlopen("") would hand back the program itself, never a runtime: it counts as a failed try.
    const char* why = nullptr;
    if (!path.empty()) {
      lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (lib) break;
      why = dlerror();
    } else {
      why = "empty path";
    }
    last_failure = path + ": " + (why ? "dlopen failed" : "dlopen failed, but system did not report the error");
  }
  if (!lib) return {nullptr, "NDI runtime not found (" + last_failure + ")"};

  std::string error;
  // Every later failure closes the library again, so a failed load does not keep it open.
  auto fail = [&](std::string text) {
    dlclose(lib);
    return NdiRuntimeResult{nullptr, std::move(text)};
  };
  ndilib::initialize_fn initialize = nullptr;
  if (!resolve(lib, "NDIlib_initialize", initialize, error)) return fail(error);
  // Initialize runs before any other call into the runtime; a false return ends the load.
  if (!initialize()) return fail("NDI runtime refused to start (unsupported CPU?)");
  ndilib::version_fn version = nullptr;
  if (!resolve(lib, "NDIlib_version", version, error)) return fail(error);

  auto* rt = new NdiRuntime();  // lives until the process exits
  if (const char* v = version()) rt->version = utf8_lossy(v);
  // The && chain stops at the first missing symbol, whose name is then in error.
  bool ok = resolve(lib, "NDIlib_send_create", rt->send_create, error) &&
            resolve(lib, "NDIlib_send_destroy", rt->send_destroy, error) &&
            resolve(lib, "NDIlib_send_send_video_v2", rt->send_send_video_v2, error) &&
            resolve(lib, "NDIlib_send_get_no_connections", rt->send_get_no_connections, error) &&
            resolve(lib, "NDIlib_find_create_v2", rt->find_create_v2, error) &&
            resolve(lib, "NDIlib_find_destroy", rt->find_destroy, error) &&
            resolve(lib, "NDIlib_find_wait_for_sources", rt->find_wait_for_sources, error) &&
            resolve(lib, "NDIlib_find_get_current_sources", rt->find_get_current_sources, error) &&
            resolve(lib, "NDIlib_recv_create_v3", rt->recv_create_v3, error) &&
            resolve(lib, "NDIlib_recv_destroy", rt->recv_destroy, error) &&
            resolve(lib, "NDIlib_recv_capture_v2", rt->recv_capture_v2, error) &&
            resolve(lib, "NDIlib_recv_free_video_v2", rt->recv_free_video_v2, error) &&
            resolve(lib, "NDIlib_recv_free_metadata", rt->recv_free_metadata, error) &&
            resolve(lib, "NDIlib_send_send_metadata", rt->send_send_metadata, error);
  if (!ok) {
    delete rt;
    return fail(error);
  }
  // The library handle is stored only on success, so a returned runtime has every entry point
  // above resolved.
  rt->library = lib;
  return {rt, ""};
}

void* connect_receiver(const NdiRuntime& rt, const std::string& source, int32_t bandwidth) {
  ndilib::recv_create_v3_t settings{};
  settings.source_to_connect_to = {source.c_str(), nullptr};
  settings.color_format = ndilib::recv_color_format_RGBX_RGBA;
  // Receivers ask for RGBX or RGBA pixels and whole frames rather than fields, with the bandwidth
  // the caller chose.
  settings.bandwidth = bandwidth;
  settings.allow_video_fields = false;
  settings.p_ndi_recv_name = nullptr;
  return rt.recv_create_v3(&settings);
}

const NdiRuntimeResult& get_ndi_runtime() {
  // a function-local static is initialised exactly once; concurrent first callers wait for it
  static const NdiRuntimeResult cell = load_ndi_runtime(ndi_runtime_candidates([](const char* name) {
    const char* v = std::getenv(name);
    // a value that is not valid UTF-8 adds no candidate
    if (!v || !valid_utf8(v)) return std::optional<std::string>();
    return std::optional<std::string>(v);
  }));
  return cell;
}

// The load is never retried: after a failure every caller gets the same stored error.
const NdiRuntime& require_ndi_runtime() {
  const auto& r = get_ndi_runtime();
  if (!r.runtime) throw CommandError(r.error);
  return *r.runtime;
}
