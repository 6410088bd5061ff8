// orvanel-update's verify on values: what an installation of a version
// should hold.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/verify.h"
#include "support/scratch_dir.h"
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

// Each file on disk against its line, read on several threads: every
// state lands on its own file, whatever thread read it, and the progress
// ends at the count of files.
TEST(CheckFilesTest, EachFileGetsItsOwnState) {
  ScratchDir dir;
  std::vector<ExpectedFile> files;
  std::vector<FileState> expected;
  for (int i = 0; i < 300; ++i) {
    ExpectedFile file;
    file.localPath = "f" + std::to_string(i) + ".dat";
    const std::string bytes = "file " + std::to_string(i);
    file.listed = i % 50 != 7;
    file.expected = IndexEntry{Sha256Of(bytes), bytes.size()};
    FileState state = file.listed ? FileState::kGood : FileState::kChanged;
    if (i % 50 == 3) {
      state = FileState::kMissing;
    } else if (i % 50 == 5) {
      WriteFile(file.localPath, "file " + std::to_string(i + 1));  // the same size, other bytes
      state = FileState::kChanged;
    } else if (i % 50 == 9) {
      WriteFile(file.localPath, bytes + "!");
      state = FileState::kChanged;
    } else {
      WriteFile(file.localPath, bytes);
    }
    files.push_back(file);
    expected.push_back(state);
  }
  for (bool hashes : {true, false}) {
    SCOPED_TRACE(hashes ? "by hash" : "by presence");
    size_t last = 0;
    std::vector<FileCheck> checks = CheckFiles(files, hashes, [&](size_t checked) {
      EXPECT_GE(checked, last);
      last = checked;
    });
    ASSERT_EQ(checks.size(), files.size());
    EXPECT_EQ(last, files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      FileState want = hashes || expected[i] == FileState::kMissing ? expected[i] : FileState::kGood;
      EXPECT_EQ(checks[i].file.localPath, files[i].localPath);
      EXPECT_EQ(checks[i].state, want) << files[i].localPath;
    }
  }
}

}  // namespace
