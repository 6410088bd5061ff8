// ParseManifestText on strings: the counts, the fields and every refusal,
// without a worker or a file.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/versions.h"
#include "manifest/manifest.h"

namespace {

// One parse into tables of its own.
struct Parsed {
  ManifestParse parse{false, 0, 0};
  int32_t versionCount = 0;
  std::atomic<int32_t> filesTotal{0};
  std::vector<VersionRecord> records;
};

std::unique_ptr<Parsed> Parse(const Version& installed, const std::string& text) {
  auto parsed = std::make_unique<Parsed>();
  parsed->parse = ParseManifestText(text.c_str(), installed,
                                    {parsed->versionCount, parsed->filesTotal,
                                     parsed->records});
  return parsed;
}

std::string Repeat(const std::string& block, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += block;
  return text;
}

std::string ManyVersions(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "patch = 2,0,0," + std::to_string(i) + "\n";
  return text;
}

// Versions of 200 files until the total passes what 16 bits count.
std::string FilesBeyond16Bits() {
  std::string text;
  for (int i = 0; i * 200 <= 32767; ++i) {
    text += "patch = 2,0,0," + std::to_string(i) + "\n" + Repeat("file = a, txt, 0, @root\n", 200);
  }
  return text;
}

struct TableCase {
  const char* name;
  Version installed;
  std::string manifest;
  int versionCount;
  int filesTotal;
  bool updating;
  bool upToDate;
  std::vector<int> fileCounts;
};

class ManifestTableTest : public ::testing::TestWithParam<TableCase> {};

TEST_P(ManifestTableTest, Counts) {
  const TableCase& c = GetParam();
  auto d = Parse(c.installed, c.manifest);
  EXPECT_TRUE(d->parse.complete);
  EXPECT_EQ(d->versionCount, c.versionCount);
  EXPECT_EQ(d->filesTotal.load(), c.filesTotal);
  // The worker sets updating when the parse retained a version, else
  // upToDate.
  EXPECT_EQ(d->versionCount >= 1, c.updating);
  EXPECT_EQ(d->versionCount == 0, c.upToDate);
  for (size_t i = 0; i < c.fileCounts.size(); ++i) {
    EXPECT_EQ(d->records[i].fileCount, c.fileCounts[i]) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestTableTest,
    ::testing::Values(
        TableCase{"AllOlderOrEqual", V(1, 0, 0, 7),
                  "patch = 1,0,0,6\nfile = a, b, 0, @root\npatch = 1,0,0,7\nfile = c, d, 0, @root\n"
                  "file = e, f, 0, @root\n",
                  0, 0, false, true, {}},
        TableCase{"NewerWithoutFiles", V(1, 0, 0, 6), "patch = 1,0,0,7\n", 1, 0, true, false, {0}},
        TableCase{"OlderWithoutFilesIsCounted", V(1, 0, 0, 6), "patch = 1,0,0,5\n", 1, 0, true,
                  false, {0}},
        TableCase{"TwoNewerInManifestOrder", V(1, 0, 0, 0),
                  "patch = 1,0,0,2\nfile = a, x, 0, @root\nfile = b, x, 0, @root\n"
                  "patch = 1,0,0,1\nfile = c, x, 0, @root\nfile = d, x, 0, @root\n"
                  "file = e, x, 0, @root\n",
                  2, 5, true, false, {2, 3}},
        TableCase{"KeywordsByPrefixAndCase", V(1, 0, 0, 0),
                  "Patch = 9,9,9,9\nFILE = z, z, 0, @root\npatches = 1,0,0,1\n"
                  "files = a, x, 0, @root\n",
                  1, 1, true, false, {1}},
        TableCase{"Empty", V(1, 0, 0, 0), "", 0, 0, false, true, {}},
        TableCase{"OnlyJunk", V(1, 0, 0, 0), "hello world = 3\n", 0, 0, false, true, {}},
        TableCase{"FileBeforeAnyVersionIsIgnored", V(1, 0, 0, 0),
                  "file = a, x, 0, @root\npatch = 1,0,0,1\nfile = b, x, 0, @root\n", 1, 1, true,
                  false, {1}},
        TableCase{"PatchTokenInOlderFileBlockOpensAVersion", V(1, 0, 0, 5),
                  "patch = 1,0,0,4\nfile = patch, 1, 0, 0, 6\nfile = a, x, 0, @root\n", 1, 1, true,
                  false, {1}},
        TableCase{"CutShortBlocksAreNotCounted", V(1, 0, 0, 0),
                  "patch = 1,0,0,1\nfile = a, x, 0, @root\nfile = b, x, 0\n", 1, 1, true, false,
                  {1}},
        TableCase{"VersionCutShort", V(1, 0, 0, 0), "patch = 1,0,0", 0, 0, false, true, {}},
        TableCase{"LastBlockEndsInAnEmptyName", V(1, 0, 0, 0),
                  "patch = 1,0,0,1\nfile = a, x, 0, @root\nfile =\n", 1, 1, true, false, {1}},
        // Only what leaves the installation folder, or names a device, is refused.
        TableCase{"BackslashesInNameAndExtensionStayInside", V(1, 0, 0, 0),
                  "patch = 1,0,0,1\nfile = sub\\a, x, 0, @root\nfile = b, x\\y, 0, maps\\\n",
                  1, 2, true, false, {2}},
        TableCase{"UnderscoreKeptIsNoDevice", V(1, 0, 0, 0),
                  "patch = 1,0,0,1\nfile = nul_, txt, 0, @root\nfile = .., txt, 0, @root\n", 1, 2,
                  true, false, {2}}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

TEST(ManifestText, FieldsAsWritten) {
  auto d = Parse(V(1, 0, 0, 0),
                 "patch = 1,0,0,1\n"
                 "file = patch, dat, 2, @Root\n"
                 "file = b_c, txt, 0, @root\n"
                 "file = d_e, txt, 1, docs\n");
  const VersionRecord& r = d->records[0];
  ASSERT_EQ(r.fileCount, 3);
  EXPECT_EQ(r.files[0].name, "patch") << "inside a block every token is a field";
  EXPECT_EQ(r.files[0].spaceFlag, 0) << "only 1 sets the flag";
  EXPECT_EQ(r.files[0].directory, "@Root") << "@root is case-sensitive";
  EXPECT_EQ(r.files[1].directory, "");
  EXPECT_EQ(r.files[2].spaceFlag, 1);
  EXPECT_EQ(r.files[2].directory, "docs");
}

struct ErrorCase {
  const char* name;
  std::string manifest;
  int parseState, fieldIndex;  // where the parse stopped
};

class ManifestErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ManifestErrorTest, StopsAtTheFailingToken) {
  const ErrorCase& c = GetParam();
  auto d = Parse(V(1, 0, 0, 0), c.manifest);
  EXPECT_FALSE(d->parse.complete);
  EXPECT_EQ(d->parse.parseState, c.parseState);
  EXPECT_EQ(d->parse.fieldIndex, c.fieldIndex);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestErrorTest,
    ::testing::Values(
        ErrorCase{"VersionWithFullStops", "patch = 1.0.0.7\n", 1, 1},
        ErrorCase{"ThirdNumberNotNumeric", "patch = 1, 0, x, 7\n", 1, 3},
        ErrorCase{"FlagNotNumeric", "patch = 1,0,0,1\nfile = a, txt, yes, @root\n", 2, 3},
        ErrorCase{"NumberBeyond16Bits", "patch = 1, 40000, 0, 0\n", 1, 2},
        ErrorCase{"NameClimbsOut", "patch = 1,0,0,1\nfile = ..\\..\\evil, txt, 0, @root\n", 2, 4},
        ErrorCase{"NameClimbsOutOfItsFolder", "patch = 1,0,0,1\nfile = ..\\evil, txt, 0, maps\\\n",
                  2, 4},
        ErrorCase{"ExtensionClimbsOut", "patch = 1,0,0,1\nfile = a, x\\..\\..\\b, 0, @root\n", 2, 4},
        ErrorCase{"NameWithSlash", "patch = 1,0,0,1\nfile = a/b, txt, 0, @root\n", 2, 1},
        ErrorCase{"NameWithDrive", "patch = 1,0,0,1\nfile = C:evil, txt, 0, @root\n", 2, 1},
        ErrorCase{"NameWithControlByte", "patch = 1,0,0,1\nfile = a\x01, txt, 0, @root\n", 2, 1},
        ErrorCase{"NameAndExtensionMakeDots", "patch = 1,0,0,1\nfile = ., ., 0, @root\n", 2, 4},
        ErrorCase{"NameIsADevice", "patch = 1,0,0,1\nfile = con, txt, 0, @root\n", 2, 4},
        ErrorCase{"NameBecomesADevice", "patch = 1,0,0,1\nfile = NUL_, txt, 1, @root\n", 2, 4},
        ErrorCase{"FolderAndNameMakeADevice", "patch = 1,0,0,1\nfile = N, txt, 0, docs\\CO\n",
                  2, 4},
        ErrorCase{"ExtensionWithSlash", "patch = 1,0,0,1\nfile = a, t/x, 0, @root\n", 2, 2},
        ErrorCase{"ExtensionTooLong",
                  "patch = 1,0,0,1\nfile = a, abcdefghijklmnopqrst, 0, @root\n", 2, 2},
        ErrorCase{"AbsoluteFolder", "patch = 1,0,0,1\nfile = a, txt, 0, \\windows\\\n", 2, 4},
        ErrorCase{"DriveFolder", "patch = 1,0,0,1\nfile = a, txt, 0, C:\\games\\\n", 2, 4},
        ErrorCase{"ParentFolder", "patch = 1,0,0,1\nfile = a, txt, 0, ..\\\n", 2, 4},
        ErrorCase{"ParentInsideFolder", "patch = 1,0,0,1\nfile = a, txt, 0, maps\\..\\..\\\n",
                  2, 4},
        ErrorCase{"DotsFolder", "patch = 1,0,0,1\nfile = a, txt, 0, maps\\...\\\n", 2, 4},
        ErrorCase{"SlashFolder", "patch = 1,0,0,1\nfile = a, txt, 0, maps/old\\\n", 2, 4},
        ErrorCase{"DeviceFolder", "patch = 1,0,0,1\nfile = a, txt, 0, aux\\\n", 2, 4},
        ErrorCase{"SuperscriptPortWestern", "patch = 1,0,0,1\nfile = COM\xB9, txt, 0, @root\n", 2, 4},
        ErrorCase{"SuperscriptPortUtf8", "patch = 1,0,0,1\nfile = lpt\xC2\xB2, txt, 0, @root\n",
                  2, 4},
        ErrorCase{"ConsoleInput", "patch = 1,0,0,1\nfile = CONIN$, txt, 0, @root\n", 2, 4},
        ErrorCase{"ConsoleOutputFolder", "patch = 1,0,0,1\nfile = a, txt, 0, conout$\\\n", 2, 4},
        ErrorCase{"ExtensionEndsInADot", "patch = 1,0,0,1\nfile = readme, txt., 0, @root\n", 2, 4},
        ErrorCase{"FolderOfTheNameEndsInASpace", "patch = 1,0,0,1\nfile = docs_\\a, txt, 1, @root\n",
                  2, 4},
        ErrorCase{"NameOver255Bytes",
                  "patch = 1,0,0,1\nfile = " + std::string(300, 'n') + ", txt, 0, @root\n", 2, 1}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// The tables grow as the manifest needs: past 200 versions, 200 files in a
// version and 32,767 files in all, as at them.
TEST(ManifestText, TheTablesGrowAsTheManifestNeeds) {
  for (int count : {200, 201, 1000}) {
    auto d = Parse(V(1, 0, 0, 0), ManyVersions(count));
    EXPECT_TRUE(d->parse.complete);
    EXPECT_EQ(d->versionCount, count);
  }
  for (int count : {200, 201, 100000}) {
    auto e = Parse(V(1, 0, 0, 0), "patch = 1,0,0,1\n" + Repeat("file = a, txt, 0, @root\n", count));
    EXPECT_TRUE(e->parse.complete);
    EXPECT_EQ(e->records[0].fileCount, count);
    EXPECT_EQ(e->filesTotal.load(), count);
  }
  auto f = Parse(V(1, 0, 0, 0), FilesBeyond16Bits());
  EXPECT_TRUE(f->parse.complete);
  EXPECT_EQ(f->filesTotal.load(), 164 * 200);
  EXPECT_EQ(f->versionCount, 164);
  // A player up to date with a history of 1,000 versions keeps none.
  std::string history;
  for (int i = 0; i < 1000; ++i) {
    history += "patch = 2,0,0," + std::to_string(i) + "\nfile = a, txt, 0, @root\n";
  }
  auto g = Parse(V(2, 0, 0, 999), history);
  EXPECT_TRUE(g->parse.complete);
  EXPECT_EQ(g->versionCount, 0);
  EXPECT_EQ(g->filesTotal.load(), 0);
}

TEST(LocalPathTest, SpaceFlagAndFolder) {
  FileEntry entry{"readme_first_x", "docs\\", "txt", 1};
  EXPECT_EQ(LocalPathOf(entry), "docs\\readme first x.txt");
  entry.spaceFlag = 0;
  EXPECT_EQ(LocalPathOf(entry), "docs\\readme_first_x.txt");
}

}  // namespace
