// A temporary's name, and the lists of files a later start removes: only
// names a list may hold, never through a link out of the installation, and
// the list itself once nothing it names is left.
#include "transfer/temporaries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

std::vector<std::string> heard;  // what DeleteListed handed its alongside
void Hear(const char* path) { heard.push_back(path); }

TEST(Temporaries, TheNameIsThePathAndPart) {
  EXPECT_EQ(PartPathOf("maps\\x.dat"), "maps\\x.dat.part");
}

TEST(Temporaries, AListedNameGoesOnlyWhenItMayBeOneOfOurs) {
  const std::filesystem::path installation = std::filesystem::current_path();
  ScratchDir outside;  // a folder beside the installation, removed at the end
  WriteFile("y.dat.part", "outside");
  std::filesystem::current_path(installation);
  ScratchDir dir;  // the installation
  mkdir("temp", 0755);
  mkdir("maps", 0755);
  WriteFile("maps/x.dat.part", "ours");
  WriteFile("maps/keep.txt", "not a temporary");
  ASSERT_EQ(symlink(outside.path().c_str(), "linked"), 0);
  AppendToList("temp\\list.txt", {"maps\\x.dat.part", "maps\\keep.txt", "..\\x.dat.part"});
  AppendToList("temp\\list.txt", {"linked\\y.dat.part", "CON.part", "\\maps\\x.dat.part"});
  heard.clear();
  DeleteListed("temp\\list.txt", ".part", Hear);
  EXPECT_FALSE(FileExists("maps/x.dat.part"));
  EXPECT_EQ(ReadFile("maps/keep.txt"), "not a temporary");
  EXPECT_EQ(ReadFile(outside.path() + "/y.dat.part"), "outside");
  EXPECT_EQ(heard, std::vector<std::string>{"maps\\x.dat.part"});
  EXPECT_FALSE(FileExists("temp/list.txt")) << "nothing it names is left";
}

// What cannot be removed now (a folder in a temporary's place) keeps the
// list for the next start.
TEST(Temporaries, AListStaysWhileWhatItNamesIsLeft) {
  ScratchDir dir;
  mkdir("temp", 0755);
  mkdir("x.dat.part", 0755);
  AppendToList("temp\\list.txt", {"x.dat.part"});
  DeleteListed("temp\\list.txt", ".part", nullptr);
  EXPECT_TRUE(FileExists("temp/list.txt"));
}

}  // namespace
