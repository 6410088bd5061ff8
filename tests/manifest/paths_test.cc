// Where a version's file is: below the base URL (its name percent-encoded)
// and in the signed index (its name as the manifest spells it).
#include "manifest/paths.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/versions.h"

namespace {

FileEntry Named(const char* name) {
  return FileEntry{name, "", "dat", 0};
}

TEST(Paths, TheUrlEncodesTheNameAndTheIndexKeepsIt) {
  struct Case {
    const char* name;
    const char* tail;
    const char* index;
  } cases[] = {
      {"map_01-b.c", "1.0.0.7/map_01-b.c.ini", "1.0.0.7/map_01-b.c.ini"},
      {"read me", "1.0.0.7/read%20me.ini", "1.0.0.7/read me.ini"},
      {"a+b&c", "1.0.0.7/a%2Bb%26c.ini", "1.0.0.7/a+b&c.ini"},
      {"caf\xe9", "1.0.0.7/caf%E9.ini", "1.0.0.7/caf\xe9.ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TailOf(V(1, 0, 0, 7), Named(c.name)), c.tail) << c.name;
    EXPECT_EQ(IndexPathOf(V(1, 0, 0, 7), Named(c.name)), c.index) << c.name;
  }
  EXPECT_EQ(TailOf(V(32767, 0, 12, 3), Named("x")), "32767.0.12.3/x.ini");
}

// A name longer than the buffer is cut before an escape it cannot hold
// whole, and the buffer always ends.
TEST(Paths, AnEncodedNameIsCutBeforeAnEscapeThatDoesNotFit) {
  char out[8];
  EncodeUrlName("a b c", out, sizeof out);
  EXPECT_STREQ(out, "a%20b");
}

}  // namespace
