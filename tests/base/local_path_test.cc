// The rules of the installation's local paths, on strings: what stays
// inside the installation folder whatever Windows makes of it, and when two
// paths are one file.
#include "base/local_path.h"

#include <gtest/gtest.h>

namespace {

// The cases mix paths that Windows resolves outside the folder, to a device or to a stream with
// near misses that stay safe: doubled backslashes, spaces inside names, and com10 or console,
// which only begin like device names.
TEST(LocalPathTest, OnlyPathsThatStayInsideAreSafe) {
  struct Case {
    const char* path;
    bool safe;
  };
  const Case cases[] = {
      {"readme.txt", true},        {"maps\\map_01.dat", true},   {"maps\\\\old.dat", true},
      {"a b\\c d.txt", true},      {"..\\evil.dll", false},      {"maps\\..\\..\\x", false},
      {". .\\x", false},           {"\\windows\\x.dll", false},  {"c:x.dll", false},
      {"a/b.txt", false},          {"readme.txt.", false},       {"readme.txt ", false},
      {"CON", false},              {"con.txt", false},           {"maps\\aux .dat", false},
      {"COM1.log", false},         {"lpt\xB9.txt", false},       {"com10.txt", true},
      {"conin$", false},           {"console.txt", true},        {"tab\there", false},
      {"file.txt:stream", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeLocalPath(c.path), c.safe) << c.path;
  // The parts of a path are checked on their own as well: an empty folder or extension is allowed,
  // an empty name is not, and a name may hold no backslash.
  EXPECT_TRUE(IsSafeDirectory(""));
  EXPECT_FALSE(IsSafeDirectory("..\\"));
  EXPECT_TRUE(IsSafeName("map_01"));
  EXPECT_FALSE(IsSafeName("maps\\map"));
  EXPECT_FALSE(IsSafeName(""));
  EXPECT_TRUE(IsSafeExtension(""));
  EXPECT_FALSE(IsSafeExtension("d/at"));
}

// Case and doubled backslashes give one key, which is why the transfer pipeline treats two such
// spellings as one file with one temporary; different names keep different keys.
TEST(LocalPathTest, OneKeyForOneFileOnAPlayersDisk) {
  EXPECT_EQ(PathKey("Maps\\Map_01.DAT"), PathKey("maps\\map_01.dat"));
  EXPECT_EQ(PathKey("maps\\\\x"), PathKey("maps\\x"));
  EXPECT_NE(PathKey("maps\\x"), PathKey("maps\\y"));
  EXPECT_NE(PathKey("\xC4.txt"), PathKey("\xE4.txt")) << "only ASCII letters fold";
}

}  // namespace
