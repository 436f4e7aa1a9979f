// Without any NDI runtime every NDI feature reports the one stored load error.
#include <gtest/gtest.h>

#include "../fixtures/ndi/ndi_test_util.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"

namespace {

// The bare library name is the last candidate tried, so its failure is the text that every entry
// point reports.
const std::string kMissing = "NDI runtime not found (libndi.so.6: dlopen failed)";

struct NoRuntime : ::testing::Test {
  // Runs before any test in the suite: it points NDI_LIB_PATH at a missing file and clears both
  // directory variables, so no candidate can load. The load happens once per process, so this must
  // come before the first runtime lookup.
  static void SetUpTestSuite() {
    setenv("NDI_LIB_PATH", "/no/such/dir/libndi.so.6", 1);
    unsetenv("NDI_RUNTIME_DIR_V6");
    unsetenv("NDI_RUNTIME_DIR_V5");
  }
};

Call json_call(const char* name, json a) {
  Call c;
  c.name = name;
  c.args = std::move(a);
  return c;
}

// Returns the CommandError text, or "(no error)" if the call returns normally; any other exception
// type escapes and fails the test.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CommandError& e) {
    return e.what();
  }
  return "(no error)";
}

TEST_F(NoRuntime, EveryFeatureReportsTheLoadError) {
  Senders senders;
  // The status call reports the runtime as unavailable with the stored error instead of throwing.
  EXPECT_EQ(dump_safe(ndi_status(senders, json_call("ndi_status", json::object()))),
            R"({"available":false,"version":"","error":")" + kMissing + R"(","running":[]})");
  EXPECT_EQ(error_of([] { list_ndi_sources(); }), kMissing);
  EXPECT_EQ(error_of([] { ndi_sources(Call{}); }), kMissing);
  EXPECT_EQ(error_of([&] { ndi_start(senders, json_call("ndi_start", {{"id", "o"}, {"name", "N"}, {"fps", 30}})); }),
            kMissing);
  // A start that fails on the missing runtime leaves no sender entry behind.
  EXPECT_TRUE(senders.table.empty());
  LyricsReceivers lyrics;
  EXPECT_EQ(error_of([&] { ndi_lyrics(lyrics, json_call("ndi_lyrics", {{"name", "Pro"}})); }), kMissing);
  EXPECT_TRUE(lyrics.map.empty());

  Receivers receivers;
  // The HTTP paths turn the load error into a 503 reply with the usual five headers and x-seq 0
  // instead of throwing, and they create no receiver.
  HttpReply r = serve_ndisrc_uri(&receivers, "ndisrc://localhost/Cam?since=0&q=low");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, kMissing);
  ASSERT_EQ(r.headers.size(), 5u);
  EXPECT_EQ(r.headers[3], (std::pair<std::string, std::string>{"Content-Type", "text/plain"}));
  EXPECT_EQ(r.headers[4], (std::pair<std::string, std::string>{"x-seq", "0"}));
  HttpReply h = ndi_preview_http(receivers, "Cam", {{"since", "0"}});
  EXPECT_EQ(h.status, 503);
  EXPECT_EQ(h.body, kMissing);
  EXPECT_TRUE(receivers.map.empty());
}

TEST_F(NoRuntime, AFailedLoadIsNotRetried) {
  EXPECT_EQ(get_ndi_runtime().error, kMissing);
  // Makes a working library available only after the first attempt has failed; the stored result
  // must stay the same.
  use_standin("full");  // "installed" after the first attempt
  EXPECT_EQ(get_ndi_runtime().runtime, nullptr);
  EXPECT_EQ(get_ndi_runtime().error, kMissing);
}

}  // namespace
