// One NDI source name with bytes that are not UTF-8, reached by both roads to the same
// preview receivers: the desk's "ndisrc" scheme and the phones' "/api/ndi/" route of the real
// sharing server. Both must agree with discovery on the one lossy rule, or a tile on the desk
// and the same tile on a phone ask for two different sources.
#include <gtest/gtest.h>

#include <algorithm>

#include "../fixtures/ndi/ndi_test_util.h"
#include "../fixtures/ndi/standin_control.h"
#include "ndi/ndi.h"
#include "ndi/ndi_runtime.h"
#include "web_harness.h"

namespace {

using namespace webtest;

const std::string kToken = "tokV-0123456789abcdef";
// A name cut inside a four-byte character, and a Latin-1 "é": one U+FFFD each.
const std::string kRawCut = "Cam \xF0\x9F\x98";
const std::string kRawLatin = "Caf\xE9 2";
const std::string kCut = "Cam \xEF\xBF\xBD";
const std::string kLatin = "Caf\xEF\xBF\xBD 2";

TEST(NdiRoads, OneReplacementRuleFromDiscoveryToDeskAndPhone) {
  use_standin("full");
  ASSERT_NE(get_ndi_runtime().runtime, nullptr);
  Standin standin(standin_path("full"));
  const char* names[] = {kRawCut.c_str(), kRawLatin.c_str()};
  standin.set_sources(names, 2);

  // discovery lists each name with one replacement character per cut sequence
  std::vector<std::string> listed;
  ASSERT_TRUE(wait_until([&] { return (listed = list_ndi_sources()).size() == 2; }));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{kLatin, kCut}));

  FakeClock clock;
  Receivers receivers;
  receivers.clock = clock.fn();
  Server s;
  s.set_passes({{"passes", {pass("V", kToken, {"view"})}}});
  WebEnv env = s.web.env();
  env.ndi_preview = [&receivers](const std::string& name, const std::map<std::string, std::string>& q) {
    return ndi_preview_http(receivers, name, q);
  };
  s.web.set_env(env);
  s.start("", "vp");

  // the desk asks with the runtime's own bytes, the phone with the listed name as a page
  // encodes it (encodeURIComponent); both start one receiver under the listed name
  const std::string desk = "ndisrc://localhost/Cam%20%F0%9F%98?q=low";
  const std::string phone = "/api/ndi/Cam%20%EF%BF%BD?q=low&token=" + kToken;
  EXPECT_EQ(serve_ndisrc_uri(&receivers, desk).status, 204);
  EXPECT_EQ(s.get(phone).status, 204);
  EXPECT_EQ(serve_ndisrc_uri(&receivers, "ndisrc://localhost/Caf%E9+2?q=low").status, 204);
  EXPECT_EQ(s.get("/api/ndi/Caf%EF%BF%BD%202?q=low&token=" + kToken).status, 204);
  {
    std::lock_guard<std::mutex> l(receivers.mu);
    EXPECT_EQ(receivers.map.size(), 2u);
    EXPECT_TRUE(receivers.map.count({kCut, PreviewQuality::low}));
    EXPECT_TRUE(receivers.map.count({kLatin, PreviewQuality::low}));
  }

  // one frame, the same picture and number on both roads
  StandinRecvInfo ri{};
  ASSERT_TRUE(wait_until([&] {
    standin.recv_info(kCut.c_str(), 0, &ri);
    return ri.alive == 1;
  }));
  std::vector<uint8_t> px(16 * 16 * 4, 0x80);
  standin.push_video(kCut.c_str(), 16, 16, 16 * 4, px.data());
  HttpReply at_desk;
  ASSERT_TRUE(wait_until([&] { return (at_desk = serve_ndisrc_uri(&receivers, desk)).status == 200; }));
  Resp at_phone = s.get(phone);
  EXPECT_EQ(at_phone.status, 200);
  EXPECT_EQ(at_phone.body, at_desk.body);
  EXPECT_EQ(at_phone.header("x-seq"), "1");

  // the router refuses a path that is not UTF-8 after decoding instead of guessing at it
  EXPECT_EQ(s.get("/api/ndi/Cam%20%F0%9F%98?q=low&token=" + kToken).status, 400);

  // the receivers end when nobody has asked for 15 s
  clock.advance(std::chrono::seconds(16));
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> l(receivers.mu);
    for (auto& [k, e] : receivers.map)
      if (e.running->load()) return false;
    return true;
  }));
}

}  // namespace
