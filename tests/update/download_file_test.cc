// The update worker against a server in memory that behaves as urlmon does.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "support/fake_urlmon.h"
#include "support/fault_kernel.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "update/settings.h"
#include "update/download_file.h"

namespace {

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile("System.ini", "Version = 1.0.0.6"); }

  // RunWorker runs the worker against the given installed version; tests read its flags and
  // counters from the returned object.
  std::unique_ptr<CDownloadFile> Run(const Version& installed) { return RunWorker(installed); }

  ScratchDir dir_;
  FakeUrlmon server_;
  platform::ScopedUrlmonApi scoped_{&server_};
};

TEST_F(WorkerTest, ExampleUpdateLogsEveryStepAndSavesTheVersion) {
  // A patch line opens a version, and the file lines after it belong to it: name, extension, a
  // flag, and a folder, with @root standing for the installation itself.
  server_.Serve(Url("patch.ini"),
                "patch = 1, 0, 0, 6\nfile = game_data, pak, 0, @root\n"
                "patch = 1, 0, 0, 7\nfile = readme_first, txt, 1, docs\\\n"
                "file = map_01, dat, 0, maps\\old\\\n");
  server_.Serve(Url("1.0.0.7/readme_first.ini"), "read me");
  server_.Serve(Url("1.0.0.7/map_01.ini"), std::string(2500, 'm'));
  auto d = Run(V(1, 0, 0, 6));

  Lines expected = {Url("patch.ini"),
                    "temp\\patch.ini",
                    kOk,
                    Url("1.0.0.7/readme_first.ini"),
                    "docs\\readme first.txt",
                    "docs",
                    kOk,
                    Url("1.0.0.7/map_01.ini"),
                    "maps\\old\\map_01.dat",
                    "maps",
                    "maps\\old",
                    kOk,
                    "New System Config File Size = 17",
                    "Updates completed successfully."};
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(ReadFile("docs/readme first.txt"), "read me");
  EXPECT_EQ(ReadFile("maps/old/map_01.dat"), std::string(2500, 'm'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->updating.load(), 1);
  EXPECT_EQ(d->filesDone.load(), 2);
  EXPECT_EQ(d->progress.percent.load(), 100);
  char name[PublishedName::kSize];
  // currentName holds the last file handled.
  d->currentName.Get(name);
  EXPECT_STREQ(name, "map_01") << "the manifest name, underscores kept";
  EXPECT_FALSE(FileExists("docs/readme first.txt.part"));
  // Destroying the worker object adds one last log line.
  d.reset();
  EXPECT_EQ(LogLines().back(), "(TESTCODE) Deleting DownloadFile Dump.");
}

TEST_F(WorkerTest, NothingNewerStopsAfterTheManifest) {
  server_.Serve(Url("patch.ini"), "patch = 1, 0, 0, 6\nfile = a, b, 0, @root\n");
  auto d = Run(V(1, 0, 0, 6));
  // The manifest lists only the installed version, so nothing follows its fetch.
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk}));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->updating.load(), 0);
}

struct FetchFailure {
  const char* name;
  HRESULT result;  // S_OK: the fake's 404 page
  const char* line;
};

class ManifestFetchTest : public WorkerTest, public ::testing::WithParamInterface<FetchFailure> {};

TEST_P(ManifestFetchTest, FailureEndsTheWorkerWithoutAFlag) {
  const FetchFailure& c = GetParam();
  // With S_OK nothing is failed, so patch.ini is simply not served, and the fake answers with its
  // 404 page reported as success. The worker must still reject it as kInvalid.
  if (c.result != S_OK) server_.Fail(Url("patch.ini"), c.result);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", c.line}));
  EXPECT_EQ(d->updating.load(), 0);
  EXPECT_EQ(d->upToDate.load(), 0);
  // Neither the manifest nor its .part copy is left after any of these failures.
  EXPECT_FALSE(FileExists("temp/patch.ini")) << "an error page is no manifest";
  EXPECT_FALSE(FileExists("temp/patch.ini.part"));
}

INSTANTIATE_TEST_SUITE_P(
    Results, ManifestFetchTest,
    ::testing::Values(FetchFailure{"NotFoundReportedAsSuccess", S_OK, kInvalid},
                      FetchFailure{"DownloadFailure", INET_E_DOWNLOAD_FAILURE, kInvalid},
                      FetchFailure{"OutOfMemory", E_OUTOFMEMORY, "Download out of memory."},
                      FetchFailure{"Other", E_FAIL, "Unknown download error."}),
    [](const ::testing::TestParamInfo<FetchFailure>& info) { return info.param.name; });

TEST_F(WorkerTest, FailureOnTheSecondFileOfTheSecondVersion) {
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = a, txt, 0, @root\nfile = b, txt, 0, @root\n"
                "patch = 1,0,0,8\nfile = c, txt, 0, @root\nfile = d, txt, 0, @root\n"
                "file = e, txt, 0, @root\n");
  for (const char* name : {"a", "b"}) server_.Serve(Url(std::string("1.0.0.7/") + name + ".ini"), name);
  server_.Serve(Url("1.0.0.8/c.ini"), "c");
  WriteFile("d.txt", "old d");  // installed earlier: must survive the failure whole
  auto d = Run(V(1, 0, 0, 6));

  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kInvalid);
  EXPECT_EQ(lines[lines.size() - 1], kInvalid) << "logged by the download and as the final line";
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(Version(InstalledVersion()).numbers[3], 7);
  EXPECT_EQ(d->updating.load(), 1);
  EXPECT_EQ(d->upToDate.load(), 0);
  EXPECT_EQ(d->filesDone.load(), 4) << "counted over both versions";
  EXPECT_EQ(ReadFile("c.txt"), "c") << "files of the failed version that arrived stay";
  EXPECT_EQ(ReadFile("d.txt"), "old d") << "never the error page";
  EXPECT_FALSE(FileExists("d.txt.part"));
  // The worker stops at d, so e is never fetched.
  EXPECT_FALSE(FileExists("e.txt"));
}

// A file that does not arrive whole and durable never takes the installed
// file's place: the update stops there with the failure lines, and the
// version is not saved.
struct TransferFault {
  const char* name;
  std::function<void(FakeUrlmon*, FaultKernel*)> fault;
};

class TransferFaultTest : public WorkerTest, public ::testing::WithParamInterface<TransferFault> {};

const char kMapManifest[] = "patch = 1,0,0,7\nfile = map, dat, 0, @root\n";

// Matches the .part temporary as well, since its name contains map.dat.
bool IsMap(const std::string& path) { return path.find("map.dat") != std::string::npos; }

TEST_P(TransferFaultTest, InstalledFileStaysAsItWas) {
  server_.Serve(Url("patch.ini"), kMapManifest);
  server_.Serve(Url("1.0.0.7/map.ini"), "new map");
  WriteFile("map.dat", "old map");
  FaultKernel kernel;
  // The fault is set up before the kernel scope is installed and before the worker runs.
  GetParam().fault(&server_, &kernel);
  platform::ScopedKernelApi scoped(&kernel);
  auto d = Run(V(1, 0, 0, 6));
  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // Every fault ends in the same two kInvalid lines as the failed file in the test above.
  EXPECT_EQ(Lines(lines.end() - 2, lines.end()), (Lines{kInvalid, kInvalid}));
  EXPECT_EQ(ReadFile("map.dat"), "old map");
  EXPECT_FALSE(FileExists("map.dat.part"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
  EXPECT_EQ(d->upToDate.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TransferFaultTest,
    ::testing::Values(
        // urlmon saves a 404's page and calls it a success.
        TransferFault{"NotFound", [](FakeUrlmon* s, FaultKernel*) {
                        // With no response registered, the fake answers with its 404 page.
                        s->responses.erase(Url("1.0.0.7/map.ini"));
                      }},
        // Wine's urlmon calls a body the server cut short a success; the
        // size it announced tells otherwise.
        TransferFault{"BodyCutShort", [](FakeUrlmon* s, FaultKernel*) {
                        // 4000 bytes are sent while 9000 were announced.
                        s->Cut(Url("1.0.0.7/map.ini"), std::string(4000, 'm'), 9000);
                      }},
        TransferFault{"CannotBeFlushed", [](FakeUrlmon*, FaultKernel* k) {
                        k->FailWhere(FaultKernel::kFlushFileBuffers, ERROR_DISK_FULL, IsMap);
                      }},
        TransferFault{"CannotBeMovedIntoPlace", [](FakeUrlmon*, FaultKernel* k) {
                        k->FailWhere(FaultKernel::kMoveFileEx, ERROR_ACCESS_DENIED, IsMap);
                      }},
        TransferFault{"DiskFull", [](FakeUrlmon*, FaultKernel* k) {
                        // sizeof counts the terminating NUL, hence the -1. The manifest's 42 bytes
                        // plus 3 gives 45, so the 7 bytes of "new map" cannot all be written.
                        k->LimitSpace(sizeof kMapManifest - 1 + 3);  // the manifest, 3 bytes of map
                      }}),
    [](const ::testing::TestParamInfo<TransferFault>& info) { return info.param.name; });

TEST_F(WorkerTest, VersionsApplyInManifestOrderAndEmptyOnesAreSaved) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,9\npatch = 1,0,0,8\n");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk,
                               "New System Config File Size = 17",
                               "New System Config File Size = 17",
                               "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.8") << "the last one listed";
  EXPECT_EQ(d->upToDate.load(), 1);
}

TEST_F(WorkerTest, SameNameTwiceIsFetchedFromOneAddress) {
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = data, txt, 0, @root\nfile = data, bin, 0, sub\\\n");
  server_.Serve(Url("1.0.0.7/data.ini"), "same");
  Run(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("data.txt"), "same");
  EXPECT_EQ(ReadFile("sub/data.bin"), "same");
  std::vector<std::string> requested = server_.Requested();
  // One request for the manifest plus one per file, and the two file requests go to the same
  // address.
  ASSERT_EQ(requested.size(), 3u);
  EXPECT_EQ(requested[1], requested[2]);
}

TEST_F(WorkerTest, FolderWithoutFinalBackslashJoinsTheName) {
  // docs has no final backslash, so it is prefixed straight onto the file name.
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = readme, txt, 0, docs\n");
  server_.Serve(Url("1.0.0.7/readme.ini"), "r");
  Run(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("docsreadme.txt"), "r");
  EXPECT_TRUE(FileExists("docs")) << "the folder is still made";
}

// Each token of the folder makes its path, the empty one after a doubled
// backslash included.
TEST_F(WorkerTest, FolderEndingInTwoBackslashesMakesAndLogsEachToken) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = m, dat, 0, maps\\\\\n");
  server_.Serve(Url("1.0.0.7/m.ini"), "m");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk, Url("1.0.0.7/m.ini"),
                               "maps\\\\m.dat", "maps", "maps\\", kOk,
                               "New System Config File Size = 17",
                               "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("maps/m.dat"), "m");
}

TEST_F(WorkerTest, NamesOutsideThePlainSetArePercentEncodedInTheirUrl) {
  // The first name holds two bytes above 0x7F plus %, # and ?, and each of those bytes is written
  // as %XX in upper-case hex. Letters, digits, '-', '_' and '.' stay as they are, as the second
  // name shows.
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = caf\xC3\xA9%#?, txt, 0, @root\nfile = A-z_0.9, txt, 0, @root\n");
  server_.Serve(Url("1.0.0.7/caf%C3%A9%25%23%3F.ini"), "e");
  server_.Serve(Url("1.0.0.7/A-z_0.9.ini"), "p");
  auto d = Run(V(1, 0, 0, 6));
  // The file on disk keeps the raw name; only the URL is encoded.
  EXPECT_EQ(ReadFile("caf\xC3\xA9%#?.txt"), "e");
  EXPECT_EQ(ReadFile("A-z_0.9.txt"), "p");
  EXPECT_EQ(d->upToDate.load(), 1);
}

}  // namespace
