// The player's Launcher.ini and the rates it and --limit-rate take.
#include "config/launcher_ini.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A rate is decimal digits with an optional K, M or G suffix in either case, scaled by 1024, 2^20
// or 2^30. It must be at least 1K and below 1000G; 999G is the largest suffixed case accepted.
TEST(ParseRate, TakesCurlsSpellingsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t rate;
  } cases[] = {
      {"2048", true, 2048},       {"1K", true, 1024},          {"500k", true, 500 << 10},
      {"2M", true, 2 << 20},      {"1g", true, 1ull << 30},    {"999G", true, 999ull << 30},
      {"1023", false, 0},         {"0", false, 0},             {"1000G", false, 0},
      {"", false, 0},             {"K", false, 0},             {"2MB", false, 0},
      {"2 M", false, 0},          {"-1M", false, 0},           {"1.5M", false, 0},
      {"2T", false, 0},           {"99999999999999M", false, 0},
      // Each would wrap past 2^64 to a rate that looks fine, if shifted first.
      {"17179869185G", false, 0}, {"17592186044417M", false, 0}, {"999999999999K", false, 0},
      {"999999999999", true, 999999999999ull},
  };
  for (const Case& c : cases) {
    // Seeded with 7 so the check below proves that a refused text leaves the output untouched.
    uint64_t rate = 7;
    // The overflow cases must be refused, not wrapped. For example, 17179869185 is 2^34 + 1, and
    // shifted by 30 it would wrap past 2^64 to 2^30, which looks like a valid 1G.
    EXPECT_EQ(ParseRate(c.text, &rate), c.ok) << c.text;
    EXPECT_EQ(rate, c.ok ? c.rate : 7) << c.text;
  }
}

// The three-argument form also writes the reason. "0K" is reported as below the least rate, and
// any value of 1000G or more, with or without a suffix, gets the same reason.
TEST(ParseRate, SaysWhatIsWrong) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"fast", "is not a rate"},
      {"500", "is below the least rate, 1K"},
      {"0K", "is below the least rate, 1K"},
      {"1000G", "is 1000G or more, faster than any line"},
      {"17179869185G", "is 1000G or more, faster than any line"},
      {"1234567890123", "is 1000G or more, faster than any line"},
  };
  for (const Case& c : cases) {
    uint64_t rate = 0;
    std::string why;
    EXPECT_FALSE(ParseRate(c.text, &rate, &why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// Keys match in any case. Lines beginning with ; or #, section headers and CR LF endings are
// accepted. Unknown keys such as MaxUploadRate are ignored silently, while a near miss of
// MaxDownloadRate is reported and the line is left out.
TEST(ParseLauncherIni, ReadsTheCapAndSaysWhichLineIsWrong) {
  struct Case {
    const char* text;
    uint64_t rate;
    const char* problem;
  } cases[] = {
      {"", 0, ""},
      {"MaxDownloadRate = 2M\n", 2 << 20, ""},
      {"; the player's\r\n[Network]\r\nmaxdownloadrate=512K\r\nLanguage = en\r\n", 512 << 10, ""},
      {"# off\n", 0, ""},
      {"MaxDownloadRate = 2M\nMaxDownloadRate = fast\n", 0,
       "Launcher.ini line 2: MaxDownloadRate \"fast\" is not a rate (bytes per second, as 500K "
       "or 2M, at least 1K); downloads are not capped"},
      {"MaxDownloadRate = 500\n", 0,
       "Launcher.ini line 1: MaxDownloadRate \"500\" is below the least rate, 1K (bytes per second, "
       "as 500K or 2M, at least 1K); downloads are not capped"},
      // A slip of a letter or two is said; a key of a later build is not.
      {"MaxDownloadRat = 2M\n", 0,
       "Launcher.ini line 1: \"MaxDownloadRat\" is no setting; did you mean MaxDownloadRate? The "
       "line is left out"},
      {"maxdownlaodrate = 2M\n", 0,
       "Launcher.ini line 1: \"maxdownlaodrate\" is no setting; did you mean MaxDownloadRate? The "
       "line is left out"},
      {"MaxUploadRate = 2M\nTheme = dark\n", 0, ""},
      {"MaxDownloadRate =\n", 0,
       "Launcher.ini line 1: MaxDownloadRate \"\" is not a rate (bytes per second, as 500K or "
       "2M, at least 1K); downloads are not capped"},
  };
  for (const Case& c : cases) {
    LauncherIni ini;
    std::string problem;
    // The call returns true only when no problem is expected; *c.problem == 0 tests for an empty
    // string.
    EXPECT_EQ(ParseLauncherIni(c.text, &ini, &problem), *c.problem == 0) << c.text;
    // A bad value leaves the cap at 0, meaning uncapped, even after an earlier good line set 2M.
    EXPECT_EQ(ini.maxDownloadRate, c.rate) << c.text;
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

}  // namespace
