/*
 * Answers the application's own commands: build information, opening a link in the desktop's
 * handler, and saving a file the page hands over. Work that needs the GUI is sent to the main
 * thread, and the command's thread waits for it: open_external through run_on_main_wait, save_file
 * through a promise that the dialog's callback fulfils. save_file reads its request from the call
 * before asking, writes the chosen path with write_file_replacing, and answers the path as display
 * text or null.
 */
#include "app/app_commands.h"

#include <glib.h>

#include <filesystem>
#include <future>

#include "app/build_info.h"

uint64_t parse_build_time(std::string_view text) {
  // At most 19 digits always fit in uint64_t, so n * 10 cannot overflow; "123" gives 123, while
  // "12a", "" or a 20-digit text gives 0.
  if (text.empty() || text.size() > 19) return 0;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + uint64_t(c - '0');
  }
  return n;
}

CommandReply app_info(AppState&, const Call&) {
  ojson info;
  info["name"] = ZQ_NAME;
  info["version"] = ZQ_VERSION;
  info["buildTimeMs"] = parse_build_time(ZQ_BUILD_TIME_MS);
  info["commit"] = ZQ_COMMIT;
  info["os"] = "linux";
  info["arch"] = ZQ_ARCH;
  return info;
}

CommandReply open_external(AppState& app, const Call& call) {
  std::string url = args::text(call, "url");
  // "sms:" opens the desktop's messaging app with a message ready; its handler's absence is
  // reported as the opener's error.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0 && url.rfind("sms:", 0) != 0)
    throw CommandError("only web links can be opened");
  host::Application* h = app.host;
  std::string label = call.label;
  std::string error;
  // The lambda captures label, url and error by reference and error is read afterwards, which
  // relies on this call returning only once the lambda has run.
  bool ok = host::Application::run_on_main_wait([&] { return h->open_uri(label, url, error); });
  if (!ok) throw CommandError(error);
  return nullptr;
}

SaveRequest read_save_request(const Call& call) {
  SaveRequest r;
  // raw_body points into `call`, so the returned request must not outlive the call it was read
  // from.
  if (call.raw) {
    Call named;
    named.name = call.name;
    const std::string header = args::header(call, "x-args");
    if (!header.empty()) {
      json parsed = parse_json_bounded(header, false);
      if (!parsed.is_object())
        throw CommandError("command save_file expected its arguments as a JSON object in the x-args header");
      named.args = std::move(parsed);
    }
    r.name = args::text(named, "name");
    r.filter_name = args::text(named, "filterName");
    r.extensions = args::text_list(named, "extensions");
    r.raw_body = &call.body;
    return r;
  }
  r.name = args::text(call, "name");
  r.filter_name = args::text(call, "filterName");
  r.extensions = args::text_list(call, "extensions");
  std::optional<std::string> text = args::opt_text(call, "text");
  std::optional<std::vector<uint8_t>> bytes = args::opt_byte_list(call, "bytes");
  // text wins when both are given; with neither, `owned` stays empty and an empty file is written.
  if (text)
    r.owned = std::move(*text);
  else if (bytes)
    r.owned.assign(bytes->begin(), bytes->end());
  return r;
}

CommandReply save_file(AppState& app, const Call& call) {
  SaveRequest req = read_save_request(call);
  host::SaveDialogOptions opts;
  opts.name = req.name;
  opts.filter_name = req.filter_name;
  opts.extensions = req.extensions;

  struct Answer {
    std::optional<std::string> path;
    std::string error;
  };
  // The promise is shared because both lambdas are copied onward; the dialog's callback fulfils it
  // on the main thread while this thread blocks in get().
  auto promise = std::make_shared<std::promise<Answer>>();
  auto answered = promise->get_future();
  host::Application* h = app.host;
  host::Application::run_on_main([h, opts, promise] {
    h->show_save_dialog(opts, [promise](std::optional<std::string> path, std::string error) {
      promise->set_value(Answer{std::move(path), std::move(error)});
    });
  });
  Answer a = answered.get();
  // An error outranks a path; no path and no error means the dialog was dismissed, which answers
  // null and writes nothing.
  if (!a.error.empty()) throw CommandError(a.error);
  if (!a.path) return nullptr;

  write_file_replacing(*a.path, req.content());

  // Converts the path from the file-name encoding to UTF-8 text for display, falling back to the
  // raw bytes when that yields null.
  char* shown = g_filename_display_name(a.path->c_str());
  json reply = std::string(shown ? shown : a.path->c_str());
  g_free(shown);
  return reply;
}
