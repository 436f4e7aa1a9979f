// Label and URL rules, the monitor list answer, and the target-monitor choice over monitor lists
// handed in (GDK itself sees one monitor under Xvfb; the real windows are tested in
// tests/browser/app_outputs_windows.test.mjs).
#include <gtest/gtest.h>

#include "app/outputs.h"

namespace {

// Builds a MonitorDesc that defaults to 1920x1080 at scale 1, so each case spells out only what it
// tests. A nullopt name stands for a monitor reported without a name.
MonitorDesc mon(std::optional<std::string> name, int32_t x, int32_t y, uint32_t w = 1920, uint32_t h = 1080,
                double scale = 1) {
  MonitorDesc m;
  m.name = std::move(name);
  m.x = x;
  m.y = y;
  m.width = w;
  m.height = h;
  m.scale = scale;
  return m;
}

// output_label prefixes "out-" and keeps only ASCII letters and digits, with case kept. For
// example "a-b_c" loses '-' and '_' and gives "out-abc". Every byte of a multibyte UTF-8 character
// is dropped, so an id with nothing kept still yields "out-".
TEST(OutputLabel, KeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    std::string id, label;
  } cases[] = {
      {"stage", "out-stage"},
      {"a-b_c", "out-abc"},
      {"ab", "out-ab"},
      {"\xC3\xA9", "out-"},                  // é alone
      {"Z\xE2\x82\xAC" "9 x", "out-Z9x"},    // euro sign and space dropped, case kept
      {"", "out-"},
  };
  for (const auto& c : cases) EXPECT_EQ(output_label(c.id), c.label) << c.id;
}

// Only the exact lower-case "out-" prefix is accepted, and the rest is returned even when empty.
// "out" without the dash, "Out-x" and labels such as "main" give nullopt.
TEST(OutputLabel, IdBackFromLabel) {
  EXPECT_EQ(output_id_from_label("out-stage"), std::optional<std::string>("stage"));
  EXPECT_EQ(output_id_from_label("out-"), std::optional<std::string>(""));
  EXPECT_EQ(output_id_from_label("main"), std::nullopt);
  EXPECT_EQ(output_id_from_label("out"), std::nullopt);
  EXPECT_EQ(output_id_from_label("Out-x"), std::nullopt);
}

// The unreserved characters -_.!~*'() pass through unchanged. Space, &, #, +, %, /, ?, = and each
// UTF-8 byte become %XX with upper-case hex, so "a b" becomes "a%20b".
TEST(OutputPage, IdIsPercentEncodedAsAQueryComponent) {
  EXPECT_EQ(output_page("stage"), "display.html?output=stage");
  EXPECT_EQ(output_page("a-b_c.!~*'()"), "display.html?output=a-b_c.!~*'()");
  EXPECT_EQ(output_page("a b&#+%/?="), "display.html?output=a%20b%26%23%2B%25%2F%3F%3D");
  EXPECT_EQ(output_page("\xC3\xA9"), "display.html?output=%C3%A9");
}

TEST(MonitorInfos, NamesKeysAndPrimaryRule) {
  // An unnamed monitor gets "Display N" with N being its index plus one, so index 1 shows as
  // "Display 2".
  std::vector<MonitorDesc> ms = {mon("HDMI-1", 0, 0), mon(std::nullopt, 1920, 0, 1280, 720, 2),
                                 mon(std::nullopt, -1280, -200, 1280, 1024), mon("DP-2", 0, 0)};
  // Primary is decided by matching the given corner, so HDMI-1 and DP-2, both at 0,0, are each
  // marked primary. Scale dumps as 1.0 because it is a double.
  ojson got = monitor_infos(ms, std::make_pair(0, 0));
  EXPECT_EQ(got.dump(),
            R"([{"index":0,"name":"HDMI-1","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":true},)"
            R"({"index":1,"name":"Display 2","x":1920,"y":0,"width":1280,"height":720,"scale":2.0,"primary":false},)"
            R"({"index":2,"name":"Display 3","x":-1280,"y":-200,"width":1280,"height":1024,"scale":1.0,"primary":false},)"
            R"({"index":3,"name":"DP-2","x":0,"y":0,"width":1920,"height":1080,"scale":1.0,"primary":true}])");
  // No primary reported: the first monitor counts as primary.
  ojson none = monitor_infos(ms, std::nullopt);
  // With no corner given, exactly index 0 is primary.
  for (size_t i = 0; i < none.size(); ++i) EXPECT_EQ(none[i]["primary"].get<bool>(), i == 0);
  // The primary's corner decides, not its list position.
  ojson second = monitor_infos(ms, std::make_pair(1920, 0));
  EXPECT_FALSE(second[0]["primary"].get<bool>());
  EXPECT_TRUE(second[1]["primary"].get<bool>());
  EXPECT_EQ(monitor_infos({}, std::nullopt).dump(), "[]");
}

// The cases trace the order of the rules. A monitor matching both name and corner wins first. Then
// the name alone applies, so DP-1 is still found at 5000,0. Then the corner alone applies to an
// unknown name. Last comes "Display N", which maps to list position N-1, with N of 0 or 1 both
// giving 0.
TEST(ChooseMonitor, RulesInOrder) {
  const std::vector<MonitorDesc> two = {mon("HDMI-1", 0, 0), mon("DP-1", 1920, 0)};
  const std::vector<MonitorDesc> unnamed = {mon(std::nullopt, 0, 0), mon(std::nullopt, 1920, 0),
                                            mon(std::nullopt, 3840, 0)};
  const std::vector<MonitorDesc> mirrored = {mon("A", 0, 0), mon("B", 0, 0)};
  const std::vector<MonitorDesc> one = {mon("HDMI-1", 0, 0)};
  const std::vector<MonitorDesc> none;
  struct Case {
    const char* what;
    // This is a reference, so the case array must not outlive the vectors declared above it.
    const std::vector<MonitorDesc>& list;
    std::string name;
    int32_t x, y;
    std::optional<size_t> want;
  } cases[] = {
      {"corner and name", two, "DP-1", 1920, 0, 1},
      {"named monitor that moved", two, "DP-1", 5000, 0, 1},
      {"name differs at the corner: corner alone later", two, "VGA", 1920, 0, 1},
      {"unknown name, no corner", two, "VGA", 7, 7, std::nullopt},
      {"no monitor chosen takes the one at 0,0", two, "", 0, 0, 0},
      {"an unnamed monitor at the corner matches any name", unnamed, "whatever", 1920, 0, 1},
      {"Display form at the corner even when the monitor got a name", two, "Display 2", 1920, 0, 1},
      {"Display 2 away from any corner: list position 1", two, "Display 2", 99, 99, 1},
      {"Display 2 at the corner of the only monitor", one, "Display 2", 0, 0, 0},
      {"Display 2 with one monitor and no corner: none", one, "Display 2", 5, 5, std::nullopt},
      {"Display 0 means position 0", unnamed, "Display 0", 9, 9, 0},
      {"Display 1 means position 0", unnamed, "Display 1", 9, 9, 0},
      {"spaces round the number", unnamed, "Display   3 ", 9, 9, 2},
      {"leading plus", unnamed, "Display +2", 9, 9, 1},
      {"minus skips the rule", unnamed, "Display -1", 9, 9, std::nullopt},
      {"lone plus skips the rule", unnamed, "Display +", 9, 9, std::nullopt},
      {"only spaces skip the rule", unnamed, "Display    ", 9, 9, std::nullopt},
      {"letters skip the rule", unnamed, "Display 2b", 9, 9, std::nullopt},
      {"more than 64 bits skips the rule", unnamed, "Display 99999999999999999999", 9, 9, std::nullopt},
      {"lower-case d is no Display form", unnamed, "display 2", 9, 9, std::nullopt},
      {"no space after the word", unnamed, "Display2", 9, 9, std::nullopt},
      {"mirrored displays: the earlier one", mirrored, "", 0, 0, 0},
      {"mirrored displays by name", mirrored, "B", 0, 0, 1},
      {"empty list", none, "", 0, 0, std::nullopt},
  };
  // choose_monitor returns an index into the list handed in, or nullopt when no rule matches.
  for (const auto& c : cases) EXPECT_EQ(choose_monitor(c.list, c.name, c.x, c.y), c.want) << c.what;
}

TEST(PlaceOutput, CoversOnlyWithFillAwayFromTheControlWindow) {
  // Only fill set with the second flag clear gives Cover, and every other pair stays Windowed.
  EXPECT_EQ(place_output(true, false), Placement::Cover);
  EXPECT_EQ(place_output(true, true), Placement::Windowed);
  EXPECT_EQ(place_output(false, false), Placement::Windowed);
  EXPECT_EQ(place_output(false, true), Placement::Windowed);
}

}  // namespace
