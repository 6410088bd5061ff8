// The settings the worker is built with and the retry policy they make:
// the base URL and its mirrors, the player's cap from Launcher.ini, and a
// stall floor that a capped transfer stays above.
#include "update/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

TEST(PolicyOf, BasesRetriesAndTheCapsFloor) {
  struct Case {
    const char* bases;
    uint64_t rate;
    std::vector<std::string> expected;
    DWORD floor;  // the stall floor in bytes per second
  } cases[] = {
      {"http://a/u", 0, {"http://a/u"}, 1024},
      {"http://a/u;http://b/u", 0, {"http://a/u", "http://b/u"}, 1024},
      {"", 0, {""}, 1024},  // at least one base, even an empty one
      // Sixteen capped transfers share the cap: none of them may look
      // stalled while it waits for its share.
      {"http://a/u", 1024 * 1024, {"http://a/u"}, 1024},
      {"http://a/u", 16 * 1024, {"http://a/u"}, 512},
      {"http://a/u", 1024, {"http://a/u"}, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bases + std::string(" at ") + std::to_string(c.rate));
    UpdateSettings settings{c.bases, "", 3, 10, StallRules()};
    settings.maxBytesPerSecond = c.rate;
    RetryPolicy policy = PolicyOf(settings);
    EXPECT_EQ(policy.bases, c.expected);
    EXPECT_EQ(policy.retries, 3);
    EXPECT_EQ(policy.firstDelayMs, 10u);
    EXPECT_EQ(policy.stall.floorBytesPerSecond, c.floor);
    EXPECT_EQ(policy.rate != nullptr, c.rate > 0);
  }
}

// The player's Launcher.ini caps the built-in settings; one that cannot be
// used is said and left out.
TEST(PlayerSettings, TakeLauncherIniOverTheBuiltInOnes) {
  ScratchDir dir;
  std::string problem;
  EXPECT_EQ(PlayerSettings(&problem).maxBytesPerSecond, 0u);
  EXPECT_EQ(problem, "");
  WriteFile("Launcher.ini", "MaxDownloadRate = 2M\r\n");
  UpdateSettings capped = PlayerSettings(&problem);
  EXPECT_EQ(capped.maxBytesPerSecond, 2u << 20);
  EXPECT_EQ(capped.baseUrls, BuiltInSettings().baseUrls);
  EXPECT_EQ(problem, "");
  WriteFile("Launcher.ini", "MaxDownloadRate = fast\r\n");
  EXPECT_EQ(PlayerSettings(&problem).maxBytesPerSecond, 0u);
  EXPECT_NE(problem.find("Launcher.ini line 1"), std::string::npos) << problem;
}

}  // namespace
