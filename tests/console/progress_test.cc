// orvanel-update's terminal line, on values.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgressLine, SaysWhatIsKnown) {
  struct Case {
    ProgressState state;
    std::string line;
  } cases[] = {
      {{"map_01", 1, 4, 512, 0, 0.2}, "[1/4] map_01  update: 512 B"},
      // No rate in the first second: it would only jump about.
      {{"map_01", 2, 4, 3u << 20, 12u << 20, 0.5}, "[2/4] map_01  update: 3.0 MiB of 12.0 MiB"},
      {{"map_02", 3, 4, 4u << 20, 12u << 20, 2.0},
       "[3/4] map_02  update: 4.0 MiB of 12.0 MiB  2.0 MiB/s  0:04 left"},
      // Without the sizes of the update (no signed index) no time left.
      {{"big", 1, 1, 6u << 20, 0, 3.0}, "[1/1] big  update: 6.0 MiB  2.0 MiB/s"},
      {{"big", 1, 1, 1u << 20, 8000ull << 20, 1.0},
       "[1/1] big  update: 1.0 MiB of 7.8 GiB  1.0 MiB/s  2:13:19 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgressLine(c.state, 79), c.line);
  // A long name gives way to the totals, within one terminal line.
  ProgressState longName{std::string(200, 'x'), 1, 1, 5u << 20, 10u << 20, 1.0};
  std::string line = ProgressLine(longName, 79);
  EXPECT_EQ(line.size(), 79u) << "one terminal line, never two";
  EXPECT_NE(line.find("...  update: 5.0 MiB of 10.0 MiB  5.0 MiB/s  0:01 left"), std::string::npos)
      << line;
}

}  // namespace
