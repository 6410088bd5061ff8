// orvanel-update's verify on values: what an installation of a version
// should hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/verify.h"
#include "support/versions.h"

namespace {

// Versions as a manifest's parse leaves them.
class ExpectedFilesTest : public ::testing::Test {
 protected:
  void Add(const Version& version, std::vector<std::pair<std::string, std::string>> files) {
    VersionRecord& record = records_[count_++];
    record.version = version;
    record.fileCount = 0;
    for (const auto& [name, directory] : files) {
      record.files.push_back(FileEntry{name, directory, "dat", 0});
      ++record.fileCount;
    }
  }
  std::vector<VersionRecord> records_ = std::vector<VersionRecord>(4);
  int count_ = 0;
};

TEST_F(ExpectedFilesTest, EachPathFromTheLastVersionUpToTheInstalledOne) {
  Add(V(1, 0, 0, 1), {{"map_01", "maps\\"}, {"game", ""}});
  Add(V(1, 0, 0, 2), {{"MAP_01", "Maps\\"}, {"map_02", "maps\\"}});  // the same path, case-blind
  Add(V(1, 0, 0, 3), {{"map_03", "maps\\"}, {"game", ""}});         // newer than installed
  FileIndex index;
  index["1.0.0.2/MAP_01.ini"] = IndexEntry{Sha256Of("two"), 3};
  std::vector<ExpectedFile> files = ExpectedFiles(records_.data(), count_, V(1, 0, 0, 2), &index);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].localPath, "Maps\\MAP_01.dat");
  EXPECT_EQ(files[0].tail, "1.0.0.2/MAP_01.ini");
  EXPECT_TRUE(files[0].listed);
  EXPECT_EQ(files[0].expected.size, 3u);
  EXPECT_EQ(files[1].localPath, "game.dat");
  EXPECT_EQ(files[1].tail, "1.0.0.1/game.ini") << "1.0.0.3's copy is not installed yet";
  EXPECT_FALSE(files[1].listed);
  EXPECT_EQ(files[2].localPath, "maps\\map_02.dat");
}

}  // namespace
