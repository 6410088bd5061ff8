// patch.hashes, the signed index: its form, read strictly, and a file's
// size and SHA-256.
#include <gtest/gtest.h>

#include <string>

#include "support/scratch_dir.h"
#include "trust/file_index.h"

namespace {

// A line is 64 lower-case hex digits, one space, a decimal size, one space, then a path that may
// hold spaces, ended by LF. An empty text is a valid, empty index.
TEST(FileIndex, ReadsItsFormAndNothingElse) {
  const std::string hash(64, 'a');
  FileIndex index;
  int bad = 0;
  ASSERT_TRUE(ParseFileIndex(hash + " 12 patch.ini\n" + hash + " 0 1.0.0.7/map 01.ini\n", &index, &bad));
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index["1.0.0.7/map 01.ini"].size, 0u);
  EXPECT_EQ(index["patch.ini"].size, 12u);
  EXPECT_TRUE(ParseFileIndex("", &index, &bad));
  // Each case is refused whole. Together they cover the hash, the spacing, the digits and range of
  // the size, the line ending, and a path that is absolute, steps up, uses a backslash or repeats.
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"no final LF", hash + " 1 a"},
      {"upper-case hex", std::string(64, 'A') + " 1 a\n"},
      {"a short hash", hash.substr(1) + " 1 a\n"},
      {"two spaces", hash + "  1 a\n"},
      {"a signed size", hash + " +1 a\n"},
      {"a leading zero", hash + " 01 a\n"},
      {"no path", hash + " 1 \n"},
      {"CR LF", hash + " 1 a\r\n"},
      {"a path twice", hash + " 1 a\n" + hash + " 2 a\n"},
      {"an absolute path", hash + " 1 /etc/a\n"},
      {"a step up", hash + " 1 1.0.0.7/../a\n"},
      {"a backslash", hash + " 1 1.0.0.7\\a\n"},
      {"a size past 64 bits", hash + " 99999999999999999999 a\n"},
  };
  for (const Case& c : cases) EXPECT_FALSE(ParseFileIndex(c.text, &index, &bad)) << c.what;
  // The first line is good and the second has x for its size, so bad ends as 2: the number,
  // counted from one, of the refused line.
  EXPECT_FALSE(ParseFileIndex(hash + " 1 a\n" + hash + " x b\n", &index, &bad));
  EXPECT_EQ(bad, 2);
}

TEST(FileIndex, HashesAFileAsSha256) {
  ScratchDir dir;
  WriteFile("abc", "abc");
  IndexEntry entry;
  ASSERT_TRUE(HashFile("abc", &entry));
  EXPECT_EQ(entry.size, 3u);
  EXPECT_EQ(HexOf(entry.sha256), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // IndexLine writes the same form ParseFileIndex reads: hex digest, size, path, LF.
  EXPECT_EQ(IndexLine("x/abc", entry), HexOf(entry.sha256) + " 3 x/abc\n");
  EXPECT_FALSE(HashFile("missing", &entry));
}

}  // namespace
