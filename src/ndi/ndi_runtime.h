#pragma once
// The NDI runtime, loaded with dlopen once per process. The records and entry points below are
// declared by us from the vendor's public description of its C interface (field order, 32-bit
// integers and enums, 64-bit time codes, pointers, bool flags); nothing of the SDK is used.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ndilib {

enum frame_type_e : int32_t {
  frame_type_none = 0,
  frame_type_video = 1,
  frame_type_audio = 2,
  frame_type_metadata = 3,
  frame_type_error = 4,
  frame_type_status_change = 100,
};

enum recv_bandwidth_e : int32_t {
  recv_bandwidth_metadata_only = -10,
  recv_bandwidth_audio_only = 10,
  recv_bandwidth_lowest = 0,
  recv_bandwidth_highest = 100,
};

enum recv_color_format_e : int32_t {
  recv_color_format_BGRX_BGRA = 0,
  recv_color_format_UYVY_BGRA = 1,
  recv_color_format_RGBX_RGBA = 2,
  recv_color_format_UYVY_RGBA = 3,
};

constexpr int32_t fourcc_RGBA = 0x41424752;  // bytes 'R','G','B','A'
constexpr int32_t fourcc_RGBX = 0x58424752;  // bytes 'R','G','B','X'
constexpr int32_t frame_format_progressive = 1;
constexpr int64_t send_timecode_synthesize = INT64_MAX;

struct source_t {
  const char* p_ndi_name;
  const char* p_url_address;
};

struct find_create_t {
  bool show_local_sources;
  const char* p_groups;
  const char* p_extra_ips;
};

struct send_create_t {
  const char* p_ndi_name;
  const char* p_groups;
  bool clock_video;
  bool clock_audio;
};

struct video_frame_v2_t {
  int32_t xres;
  int32_t yres;
  int32_t FourCC;
  int32_t frame_rate_N;
  int32_t frame_rate_D;
  float picture_aspect_ratio;
  int32_t frame_format_type;
  int64_t timecode;
  uint8_t* p_data;
  int32_t line_stride_in_bytes;
  const char* p_metadata;
  int64_t timestamp;
};

struct metadata_frame_t {
  int32_t length;
  int64_t timecode;
  char* p_data;
};

struct recv_create_v3_t {
  source_t source_to_connect_to;
  int32_t color_format;
  int32_t bandwidth;
  bool allow_video_fields;
  const char* p_ndi_recv_name;
};

struct audio_frame_v2_t;  // never captured: always passed as NULL

static_assert(sizeof(source_t) == 16);
static_assert(sizeof(find_create_t) == 24 && offsetof(find_create_t, p_groups) == 8);
static_assert(sizeof(send_create_t) == 24 && offsetof(send_create_t, clock_video) == 16 &&
              offsetof(send_create_t, clock_audio) == 17);
static_assert(sizeof(video_frame_v2_t) == 72);
static_assert(offsetof(video_frame_v2_t, frame_format_type) == 24 && offsetof(video_frame_v2_t, timecode) == 32 &&
              offsetof(video_frame_v2_t, p_data) == 40 && offsetof(video_frame_v2_t, line_stride_in_bytes) == 48 &&
              offsetof(video_frame_v2_t, p_metadata) == 56 && offsetof(video_frame_v2_t, timestamp) == 64);
static_assert(sizeof(metadata_frame_t) == 24 && offsetof(metadata_frame_t, timecode) == 8 &&
              offsetof(metadata_frame_t, p_data) == 16);
static_assert(sizeof(recv_create_v3_t) == 40 && offsetof(recv_create_v3_t, color_format) == 16 &&
              offsetof(recv_create_v3_t, bandwidth) == 20 && offsetof(recv_create_v3_t, allow_video_fields) == 24 &&
              offsetof(recv_create_v3_t, p_ndi_recv_name) == 32);

using initialize_fn = bool (*)();
using version_fn = const char* (*)();
using send_create_fn = void* (*)(const send_create_t*);
using send_destroy_fn = void (*)(void*);
using send_send_video_v2_fn = void (*)(void*, const video_frame_v2_t*);
using send_get_no_connections_fn = int32_t (*)(void*, uint32_t);
using find_create_v2_fn = void* (*)(const find_create_t*);
using find_destroy_fn = void (*)(void*);
using find_wait_for_sources_fn = bool (*)(void*, uint32_t);
using find_get_current_sources_fn = const source_t* (*)(void*, uint32_t*);
using recv_create_v3_fn = void* (*)(const recv_create_v3_t*);
using recv_destroy_fn = void (*)(void*);
using recv_capture_v2_fn = int32_t (*)(void*, video_frame_v2_t*, audio_frame_v2_t*, metadata_frame_t*, uint32_t);
using recv_free_video_v2_fn = void (*)(void*, const video_frame_v2_t*);
using recv_free_metadata_fn = void (*)(void*, const metadata_frame_t*);
using send_send_metadata_fn = void (*)(void*, const metadata_frame_t*);

}  // namespace ndilib

// The loaded runtime, immutable and shared by every NDI thread until the process ends.
struct NdiRuntime {
  std::string version;
  ndilib::send_create_fn send_create = nullptr;
  ndilib::send_destroy_fn send_destroy = nullptr;
  ndilib::send_send_video_v2_fn send_send_video_v2 = nullptr;
  ndilib::send_get_no_connections_fn send_get_no_connections = nullptr;
  ndilib::find_create_v2_fn find_create_v2 = nullptr;
  ndilib::find_destroy_fn find_destroy = nullptr;
  ndilib::find_wait_for_sources_fn find_wait_for_sources = nullptr;
  ndilib::find_get_current_sources_fn find_get_current_sources = nullptr;
  ndilib::recv_create_v3_fn recv_create_v3 = nullptr;
  ndilib::recv_destroy_fn recv_destroy = nullptr;
  ndilib::recv_capture_v2_fn recv_capture_v2 = nullptr;
  ndilib::recv_free_video_v2_fn recv_free_video_v2 = nullptr;
  ndilib::recv_free_metadata_fn recv_free_metadata = nullptr;
  ndilib::send_send_metadata_fn send_send_metadata = nullptr;
  void* library = nullptr;  // never closed
};

// A receiver of the named source: RGBA pixels, whole frames (no fields), at the given bandwidth
// (`recv_bandwidth_*`); nullptr when the runtime refuses it.
void* connect_receiver(const NdiRuntime& rt, const std::string& source, int32_t bandwidth);

// Either the runtime or the text of why it could not be loaded.
struct NdiRuntimeResult {
  const NdiRuntime* runtime = nullptr;
  std::string error;
};

constexpr const char* kNdiLibraryName = "libndi.so.6";

// The paths to try, in order: NDI_LIB_PATH as given, the two runtime folders (trailing "/"
// removed) joined with the library name, then the bare name for the default search path.
std::vector<std::string> ndi_runtime_candidates(
    const std::function<std::optional<std::string>(const char*)>& getenv_fn);

// One load attempt over the candidates; a new runtime (never freed) or the error text.
NdiRuntimeResult load_ndi_runtime(const std::vector<std::string>& candidates);

// The process-wide runtime: loaded on first use, the outcome kept for the life of the process.
const NdiRuntimeResult& get_ndi_runtime();

// The runtime or a CommandError with the stored load text.
const NdiRuntime& require_ndi_runtime();
