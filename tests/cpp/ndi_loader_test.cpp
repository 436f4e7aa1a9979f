/*
 * Tests the NDI runtime loader in pieces. ndi_runtime_candidates turns an environment lookup into
 * an ordered list of library paths. load_ndi_runtime tries those paths and keeps either one
 * runtime or the error text. get_ndi_runtime holds a single process-wide result shared by all
 * threads. Library variants under ZQ_NDI_STANDIN_DIR provide one whose start-up refuses
 * ("noinit"), one that lacks an entry point ("nometa") and a complete one ("full"). The last tests
 * cover text helpers: thread names cut to 15 bytes without splitting a UTF-8 character, lossy
 * UTF-8 repair and query-value decoding.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <map>
#include <thread>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi_runtime.h"
#include "ndi/ndi_util.h"

namespace {

std::string dir_of(const char* variant) { return std::string(ZQ_NDI_STANDIN_DIR) + "/" + variant; }

TEST(NdiLoader, CandidatesFollowTheVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  // NDI_LIB_PATH is used as given, even when empty. Each runtime directory has its trailing
  // slashes collapsed before the file name is added, so an empty directory gives "/libndi.so.6".
  // The order is NDI_LIB_PATH, then V6, then V5, and the bare name always comes last.
  const std::vector<Case> cases = {
      {{}, {"libndi.so.6"}},
      {{{"NDI_LIB_PATH", "/x/my.so"}}, {"/x/my.so", "libndi.so.6"}},
      {{{"NDI_LIB_PATH", ""}}, {"", "libndi.so.6"}},
      {{{"NDI_RUNTIME_DIR_V6", "/opt/ndi///"}}, {"/opt/ndi/libndi.so.6", "libndi.so.6"}},
      {{{"NDI_RUNTIME_DIR_V5", ""}}, {"/libndi.so.6", "libndi.so.6"}},
      {{{"NDI_RUNTIME_DIR_V5", "/five"}, {"NDI_RUNTIME_DIR_V6", "/six"}, {"NDI_LIB_PATH", "/lib.so"}},
       {"/lib.so", "/six/libndi.so.6", "/five/libndi.so.6", "libndi.so.6"}},
  };
  for (const auto& c : cases) {
    // Returning nullopt for unset names lets the cases tell an unset variable apart from one set
    // to an empty string.
    auto got = ndi_runtime_candidates([&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    });
    EXPECT_EQ(got, c.want);
  }
}

TEST(NdiLoader, FailuresKeepTheirTexts) {
  struct Case {
    std::vector<std::string> candidates;
    std::string error;
  };
  const std::vector<Case> cases = {
      // only the last failure counts, and the bare name is always last
      {{"/no/such/libndi.so.6", "libndi.so.6"}, "NDI runtime not found (libndi.so.6: dlopen failed)"},
      {{"/no/such/first.so"}, "NDI runtime not found (/no/such/first.so: dlopen failed)"},
      {{"", "libndi.so.6"}, "NDI runtime not found (libndi.so.6: dlopen failed)"},
      {{dir_of("noinit") + "/libndi.so.6"}, "NDI runtime refused to start (unsupported CPU?)"},
      // the first missing entry point of the table ends the load
      {{dir_of("nometa") + "/libndi.so.6"}, "NDIlib_recv_free_metadata: dlsym failed"},
  };
  for (const auto& c : cases) {
    NdiRuntimeResult r = load_ndi_runtime(c.candidates);
    EXPECT_EQ(r.runtime, nullptr);
    EXPECT_EQ(r.error, c.error);
  }
  // a library that failed to resolve is not left loaded
  EXPECT_EQ(dlopen((dir_of("nometa") + "/libndi.so.6").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_EQ(dlopen((dir_of("noinit") + "/libndi.so.6").c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
}

TEST(NdiLoader, LaterCandidatesAreTriedAfterAMissingOne) {
  // an empty NDI_LIB_PATH must not stop the search on the program itself
  auto candidates = ndi_runtime_candidates([&](const char* name) -> std::optional<std::string> {
    // The empty first candidate fails, so the search moves on to the V6 directory, whose doubled
    // slash is collapsed, and loads the full library there.
    if (std::string(name) == "NDI_LIB_PATH") return std::string("");
    if (std::string(name) == "NDI_RUNTIME_DIR_V6") return dir_of("full") + "//";
    return std::nullopt;
  });
  NdiRuntimeResult r = load_ndi_runtime(candidates);
  ASSERT_NE(r.runtime, nullptr) << r.error;
  EXPECT_EQ(r.error, "");
  // The version text reported by the library goes through the same lossy UTF-8 repair as other
  // library strings.
  EXPECT_EQ(r.runtime->version, "Stand-in NDI 6.0 \xEF\xBF\xBD");  // invalid UTF-8 replaced
  EXPECT_NE(r.runtime->recv_free_metadata, nullptr);
  EXPECT_NE(r.runtime->send_send_metadata, nullptr);
}

TEST(NdiLoader, ProcessCellLoadsOnceForConcurrentCallers) {
  use_standin("full");
  Standin s(standin_path("full"));
  const int before = s.init_calls();
  std::vector<const NdiRuntimeResult*> seen(8);
  std::vector<std::thread> threads;
  // Eight threads race on the first lookup; every one must get the same object, and the library's
  // init must run exactly once.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { seen[i] = &get_ndi_runtime(); });
  for (auto& t : threads) t.join();
  for (auto* r : seen) {
    EXPECT_EQ(r, seen[0]);
    ASSERT_NE(r->runtime, nullptr) << r->error;
  }
  EXPECT_EQ(s.init_calls(), before + 1);
  // the outcome is final: changing the environment later changes nothing
  setenv("NDI_LIB_PATH", "/no/such.so", 1);
  EXPECT_EQ(&get_ndi_runtime(), seen[0]);
  EXPECT_EQ(s.init_calls(), before + 1);
}

TEST(NdiText, ThreadNamesAreCutAtCharacterBoundaries) {
  EXPECT_EQ(thread_name_cut("ndi-Stage"), "ndi-Stage");
  // Cut to 15 bytes: "ndi-in-Camera 1" is exactly 15.
  EXPECT_EQ(thread_name_cut("ndi-in-Camera 12345"), "ndi-in-Camera 1");
  // "ü" would straddle byte 15: it is left out whole
  EXPECT_EQ(thread_name_cut("ndi-lyrics-Bbü"), "ndi-lyrics-Bbü");  // 15 bytes exactly
  // "ndi-lyrics-Bbb" is 14 bytes, and the two-byte "ü" would end at byte 16, so it is dropped
  // whole. The three-byte sign below is dropped the same way.
  EXPECT_EQ(thread_name_cut("ndi-lyrics-Bbbü"), "ndi-lyrics-Bbb");
  EXPECT_EQ(thread_name_cut("ndi-lyrics-Bbb\xE2\x82\xAC"), "ndi-lyrics-Bbb");
}

TEST(NdiText, LossyUtf8AndQueryDecoding) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");         // truncated sequence: one mark
  // An encoded surrogate gives one mark per byte, while the truncated sequence above gives a
  // single mark.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(decode_query_value("Cam+1"), "Cam 1");
  EXPECT_EQ(decode_query_value("Cam%2B1"), "Cam+1");
  // Lowercase hex is decoded; malformed or incomplete escapes are kept as literal text.
  EXPECT_EQ(decode_query_value("%2f%zz%4"), "/%zz%4");
  EXPECT_EQ(decode_query_value("%FF"), "\xEF\xBF\xBD");
  // %00 decodes to a real NUL byte, which the receiver entry points refuse later.
  EXPECT_EQ(decode_query_value("a%00b"), std::string("a\0b", 3));
}

}  // namespace
