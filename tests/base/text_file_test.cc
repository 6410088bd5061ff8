// The whole-file readers: a text file read in text mode within its limit,
// and a file's bytes as they are on disk; a file past its limit is not
// read at all.
#include "base/text_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

TEST(TextFileTest, ReadsTextModeWithinItsLimit) {
  ScratchDir dir;
  WriteFile("a.ini", "Version = 1\r\nx\r\n");
  std::vector<char> text;
  ASSERT_EQ(ReadTextFile("a.ini", 100, &text), TextFileResult::kRead);
  EXPECT_STREQ(text.data(), "Version = 1\nx\n") << "CR LF arrives as LF, NUL-terminated";
  EXPECT_EQ(ReadTextFile("a.ini", 5, &text), TextFileResult::kTooLarge);
  EXPECT_EQ(ReadTextFile("none.ini", 100, &text), TextFileResult::kCannotOpen);
  ASSERT_EQ(mkdir("folder.ini", 0755), 0);
  EXPECT_EQ(ReadTextFile("folder.ini", 100, &text), TextFileResult::kCannotOpen);
}

TEST(TextFileTest, ReadsBytesAsTheyAreWithinItsLimit) {
  ScratchDir dir;
  const std::string bytes = std::string("a\r\nb\x1A", 5) + std::string(1, '\0') + "c";
  WriteFile("b.bin", bytes);
  std::string read;
  ASSERT_TRUE(ReadWholeFile("b.bin", bytes.size(), &read));
  EXPECT_EQ(read, bytes);
  EXPECT_FALSE(ReadWholeFile("b.bin", bytes.size() - 1, &read));
  EXPECT_FALSE(ReadWholeFile("none.bin", 100, &read));
  WriteFile("empty.bin", "");
  ASSERT_TRUE(ReadWholeFile("empty.bin", 0, &read));
  EXPECT_EQ(read, "");
}

}  // namespace
