// ParseManifest through the worker, with the manifest served from memory:
// the file it reads, the flags it sets, the line it logs. The parser itself
// is tested on strings in manifest_text_test.cc.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "support/fake_urlmon.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "update/settings.h"
#include "update/download_file.h"
#include "update/manifest_fetch.h"

namespace {


const char kExample[] =
    "patch = 1, 0, 0, 6\n"
    "file = game_data, pak, 0, @root\n"
    "patch = 1, 0, 0, 7\n"
    "file = readme_first, txt, 1, docs\\\n"
    "file = map_01, dat, 0, maps\\old\\\n";

class ManifestTest : public ::testing::Test {
 protected:
  std::unique_ptr<CDownloadFile> Parse(const Version& installed, const std::string& manifest) {
    server_.Serve(Url("patch.ini"), manifest);
    return RunWorker(installed);
  }
  std::string LastLogLine() {
    std::vector<std::string> lines = LogLines();
    return lines.empty() ? "" : lines.back();
  }

  ScratchDir dir_;
  FakeUrlmon server_;
  platform::ScopedUrlmonApi scoped_{&server_};
};

TEST_F(ManifestTest, ExampleKeepsOnlyTheNewerVersion) {
  auto d = Parse(V(1, 0, 0, 6), kExample);
  EXPECT_EQ(d->versionCount, 1);
  EXPECT_EQ(d->filesTotal.load(), 2);
  EXPECT_EQ(d->updating.load(), 1);
  const VersionRecord& r = d->records[0];
  EXPECT_EQ(r.version.numbers[3], 7);
  ASSERT_EQ(r.fileCount, 2);
  EXPECT_EQ(r.files[0].name, "readme_first");
  EXPECT_EQ(r.files[0].extension, "txt");
  EXPECT_EQ(r.files[0].spaceFlag, 1);
  EXPECT_EQ(r.files[0].directory, "docs\\");
  EXPECT_EQ(r.files[1].name, "map_01");
  EXPECT_EQ(r.files[1].directory, "maps\\old\\");
  EXPECT_EQ(r.files[1].spaceFlag, 0);
  EXPECT_FALSE(FileExists("temp/patch.ini")) << "removed after a complete parse";
}

TEST_F(ManifestTest, CrLfParsesLikeLf) {
  std::string crlf;
  for (const char* c = kExample; *c != '\0'; ++c) {
    if (*c == '\n') crlf += '\r';
    crlf += *c;
  }
  auto d = Parse(V(1, 0, 0, 6), crlf);
  EXPECT_EQ(d->versionCount, 1);
  EXPECT_EQ(d->records[0].fileCount, 2);
  EXPECT_EQ(d->records[0].files[1].directory, "maps\\old\\");
}

// A format error logs its line, sets no flag, keeps temp\patch.ini and
// downloads nothing.
TEST_F(ManifestTest, FormatErrorStopsTheWorkerWithItsLine) {
  auto d = Parse(V(1, 0, 0, 0), "patch = 1,0,0,1\nfile = a, txt, yes, @root\n");
  EXPECT_EQ(LastLogLine(), "(!) Patch.ini configuration file error(2)(3)!");
  EXPECT_EQ(d->updating.load(), 0);
  EXPECT_EQ(d->upToDate.load(), 0);
  EXPECT_TRUE(FileExists("temp/patch.ini"));
  EXPECT_EQ(server_.Requested().size(), 1u) << "only the manifest was fetched";
}

TEST_F(ManifestTest, NothingRetainedIsUpToDate) {
  auto d = Parse(V(1, 0, 0, 7), "patch = 1,0,0,6\nfile = a, b, 0, @root\n");
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->updating.load(), 0);
  EXPECT_FALSE(FileExists("temp/patch.ini"));
}

// Reading the fetched manifest: with no temporary manifest (or a folder in
// its place) it says so, changes no table and logs nothing.
TEST_F(ManifestTest, MissingTemporaryManifestChangesNothing) {
  auto d = RunWorker(V(1, 0, 0, 0));  // the fake serves no manifest
  d->WaitForWorker();
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder in its place" : "no file");
    if (folder) {
      ASSERT_TRUE(CreateDirectoryA("temp\\patch.ini", nullptr));
    }
    size_t logged = LogLines().size();
    TextFileResult read = TextFileResult::kRead;
    ManifestParse parse =
        ReadManifestFile(V(1, 0, 0, 0), {d->versionCount, d->filesTotal, d->records}, &read);
    EXPECT_EQ(read, TextFileResult::kCannotOpen);
    EXPECT_FALSE(parse.complete);
    EXPECT_EQ(d->versionCount, 0);
    EXPECT_EQ(LogLines().size(), logged) << "nothing logged";
  }
  EXPECT_TRUE(FileExists("temp/patch.ini")) << "nothing removed";
}

}  // namespace
