/*
 * Checks NDI source discovery against the "full" Standin library, whose reported source names the
 * fixture sets through set_sources. The first test races three list_ndi_sources calls and checks
 * that exactly one finder is created and that later ndi_sources calls reuse it. Those calls return
 * names sorted by byte, with duplicates kept and invalid UTF-8 replaced. The second test makes
 * finder creation fail once and checks that a SourceFinder keeps that failure instead of trying
 * again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"

namespace {

struct Discovery : ::testing::Test {
  // Shared by every test in the suite and created once, after the "full" library has been
  // selected, so all tests read and steer the same library state.
  static inline Standin* standin = nullptr;
  static void SetUpTestSuite() {
    use_standin("full");
    standin = new Standin(standin_path("full"));
  }
  // The c_str pointers are valid only while names lives, so the library call must finish before
  // this function returns.
  void set_sources(const std::vector<std::string>& names) {
    std::vector<const char*> p;
    for (const auto& n : names) p.push_back(n.c_str());
    standin->set_sources(p.data(), int(p.size()));
  }
};

TEST_F(Discovery, SharedFinderListsSortedNamesAsTheyAppear) {
  set_sources({});
  // the warm-up thread and two queries at once: one finder for all of them
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> got(3);
  for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { got[i] = list_ndi_sources(); });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_TRUE(g.empty());
  EXPECT_EQ(standin->find_creates(), 1);
  EXPECT_EQ(ndi_sources(Call{}), json::array());

  // a source that comes up later is listed by the next query; byte order, invalid UTF-8 replaced
  set_sources({"b cam", "B cam", "a cam", "\xFF odd", "a cam"});
  // Byte order puts "B cam" before "a cam" because uppercase letters sort before lowercase ones.
  // The replacement mark's first byte is above every ASCII byte, so the repaired name sorts last.
  EXPECT_EQ(ndi_sources(Call{}), (json{"B cam", "a cam", "a cam", "b cam", "\xEF\xBF\xBD odd"}));
  EXPECT_EQ(standin->find_creates(), 1);
}

TEST_F(Discovery, FinderThatDidNotStartStaysFailed) {
  const NdiRuntime& rt = require_ndi_runtime();
  // Only the next finder creation fails. The count check below shows that creation was tried once
  // across all three list_sources calls on this finder.
  standin->fail_find_create(1);
  const int before = standin->find_creates();
  SourceFinder finder;
  for (int i = 0; i < 2; ++i) {
    try {
      list_sources(rt, finder);
      ADD_FAILURE() << "listed without a finder";
    } catch (const CommandError& e) {
      EXPECT_STREQ(e.what(), "could not start NDI discovery");
    }
  }
  standin->fail_find_create(0);
  EXPECT_THROW(list_sources(rt, finder), CommandError);  // not attempted again
  EXPECT_EQ(standin->find_creates(), before + 1);
}

}  // namespace
