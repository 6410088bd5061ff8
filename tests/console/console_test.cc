// orvanel-update's pure parts, on values: the terminal's progress line, and
// what an installation of a version should hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/progress.h"
#include "console/verify.h"
#include "support/versions.h"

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

// Versions as a manifest's parse leaves them.
class ExpectedFilesTest : public ::testing::Test {
 protected:
  void Add(const Version& version, std::vector<std::pair<std::string, std::string>> files) {
    VersionRecord& record = records_[count_++];
    record.version = version;
    record.fileCount = 0;
    for (const auto& [name, directory] : files) {
      FileEntry& entry = record.files[record.fileCount++];
      entry = FileEntry();
      snprintf(entry.name, sizeof entry.name, "%s", name.c_str());
      snprintf(entry.directory, sizeof entry.directory, "%s", directory.c_str());
      snprintf(entry.extension, sizeof entry.extension, "dat");
    }
  }
  std::unique_ptr<VersionRecord[]> records_{new VersionRecord[4]};
  int count_ = 0;
};

TEST_F(ExpectedFilesTest, EachPathFromTheLastVersionUpToTheInstalledOne) {
  Add(V(1, 0, 0, 1), {{"map_01", "maps\\"}, {"game", ""}});
  Add(V(1, 0, 0, 2), {{"MAP_01", "Maps\\"}, {"map_02", "maps\\"}});  // the same path, case-blind
  Add(V(1, 0, 0, 3), {{"map_03", "maps\\"}, {"game", ""}});         // newer than installed
  FileIndex index;
  index["1.0.0.2/MAP_01.ini"] = IndexEntry{Sha256Of("two"), 3};
  std::vector<ExpectedFile> files = ExpectedFiles(records_.get(), count_, V(1, 0, 0, 2), &index);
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
