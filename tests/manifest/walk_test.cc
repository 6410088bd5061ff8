// The walk from the tables to the versions' files, in manifest order, each
// with the paths it goes by and, with a signed index, the line it must
// match.
#include "manifest/walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

FileEntry Entry(const char* name, const char* extension, const char* directory, int spaceFlag = 0) {
  return FileEntry{name, directory, extension, static_cast<uint8_t>(spaceFlag)};
}

TEST(WalkTest, EveryFileInManifestOrderWithItsPathsAndLine) {
  std::vector<VersionRecord> records(2);
  records[0].version = Version{{1, 0, 0, 7}};
  records[0].fileCount = 2;
  records[0].files = {Entry("read_me", "txt", "", 1), Entry("map 01", "dat", "maps\\")};
  records[1].version = Version{{1, 0, 0, 8}};
  records[1].fileCount = 1;
  records[1].files = {Entry("read_me", "txt", "")};

  std::vector<VersionFile> plain = FilesOf(records.data(), 2, nullptr);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0].localPath, "read me.txt");
  EXPECT_EQ(plain[0].tail, "1.0.0.7/read_me.ini");
  EXPECT_EQ(plain[1].localPath, "maps\\map 01.dat");
  EXPECT_EQ(plain[1].directory, "maps\\");
  EXPECT_EQ(plain[1].tail, "1.0.0.7/map%2001.ini");
  EXPECT_EQ(plain[1].indexPath, "1.0.0.7/map 01.ini");
  EXPECT_EQ(plain[2].localPath, "read_me.txt");
  EXPECT_EQ(plain[2].version.numbers[3], 8);
  for (const VersionFile& file : plain) EXPECT_FALSE(file.checked);

  FileIndex index;
  index["1.0.0.7/read_me.ini"] = IndexEntry{{}, 5};
  std::vector<VersionFile> signedFiles = FilesOf(records.data(), 2, &index);
  EXPECT_TRUE(signedFiles[0].checked && signedFiles[0].listed);
  EXPECT_EQ(signedFiles[0].expected.size, 5u);
  EXPECT_TRUE(signedFiles[1].checked && !signedFiles[1].listed) << "unlisted: to be refused";
}

}  // namespace
