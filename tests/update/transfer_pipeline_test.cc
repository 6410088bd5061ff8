// The read-ahead over real HTTP: several transfers in flight at once, and
// still the plain walk's log, files and System.ini, whatever fails.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_urlmon.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"
#include "update/download_file.h"
#include "update/transfer_pipeline.h"

namespace {

std::string FileName(int i) { return "f" + std::to_string(i); }

// Temporaries left anywhere in the working directory.
int Temporaries() {
  int count = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(".")) {
    if (item.path().string().find(".part") != std::string::npos) ++count;
  }
  return count;
}

class PipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faulty_.Start());
    WriteFile("System.ini", "Version = 1.0.0.6");
  }
  // A manifest of one version 1.0.0.7 with files f1 .. fN.
  std::string Manifest(int files) {
    std::string text = "patch = 1,0,0,7\n";
    for (int i = 1; i <= files; ++i) text += "file = " + FileName(i) + ", dat, 0, got\\\n";
    return text;
  }

  ScratchDir dir_;
  MisbehavingServer faulty_;
};

// At the server, every slot is used (the server holds each answer until K requests have
// come together), and never more.
TEST_F(PipelineTest, NeverMoreThanItsSlotsInFlight) {
  faulty_.Serve("/updates/patch.ini", Manifest(40));
  faulty_.HoldCountUntil(kTransfersInFlight);
  RedirectingUrlmon urlmon;
  urlmon.Add(Url("1.0.0.7/"), faulty_.BaseUrl() + "/count/");
  urlmon.Add(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("got/f40.dat"), std::string(20 * 1024, 'c'));
  EXPECT_EQ(faulty_.MaxInFlight(), kTransfersInFlight);
  EXPECT_FALSE(faulty_.GateTimedOut()) << "the slots did not all start at once";
  EXPECT_EQ(Temporaries(), 0);
}

// File 3 fails while 4 to 10 are in flight: the log is the plain walk's,
// nothing after 3 is installed, and what arrived for them is gone.
TEST_F(PipelineTest, FailureCancelsWhatRunsAhead) {
  faulty_.Serve("/updates/patch.ini", Manifest(10));
  faulty_.Serve("/files/f1.ini", "one");
  faulty_.Serve("/files/f2.ini", "two");
  RedirectingUrlmon urlmon;
  urlmon.Add(Url("1.0.0.7/f1.ini"), faulty_.BaseUrl() + "/files/f1.ini");
  urlmon.Add(Url("1.0.0.7/f2.ini"), faulty_.BaseUrl() + "/files/f2.ini");
  urlmon.Add(Url("1.0.0.7/f3.ini"), faulty_.BaseUrl() + "/status/404");
  urlmon.Add(Url("1.0.0.7/"), faulty_.BaseUrl() + "/slow/");  // 4 to 10: seconds each
  urlmon.Add(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  mkdir("got", 0755);
  WriteFile("got/f5.dat", "installed before");
  auto d = RunWorker(V(1, 0, 0, 6));

  Lines expected = {Url("patch.ini"), "temp\\patch.ini", kOk};
  for (int i = 1; i <= 3; ++i) {
    expected.push_back(Url("1.0.0.7/" + FileName(i) + ".ini"));
    expected.push_back("got\\" + FileName(i) + ".dat");
    expected.push_back("got");
    expected.push_back(i < 3 ? kOk : kInvalid);
  }
  expected.push_back(kInvalid);
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(ReadFile("got/f2.dat"), "two");
  EXPECT_FALSE(FileExists("got/f3.dat"));
  EXPECT_EQ(ReadFile("got/f5.dat"), "installed before") << "nothing after 3 is installed";
  for (int i = 4; i <= 10; ++i) {
    if (i == 5) continue;
    EXPECT_FALSE(FileExists("got/" + FileName(i) + ".dat")) << i;
  }
  EXPECT_EQ(Temporaries(), 0);
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

// One local file in two versions, both within the read-ahead: each version
// installs its own bytes in turn, and the second ends in place.
TEST_F(PipelineTest, SameFileInTwoVersionsInFlightTogether) {
  faulty_.Serve("/updates/patch.ini",
                "patch = 1,0,0,7\nfile = map, dat, 0, @root\nfile = a, dat, 0, @root\n"
                "patch = 1,0,0,8\nfile = map, dat, 0, @root\n");
  faulty_.Serve("/updates/1.0.0.7/map.ini", std::string(300000, '7'));
  faulty_.Serve("/updates/1.0.0.7/a.ini", "a");
  faulty_.Serve("/updates/1.0.0.8/map.ini", std::string(200000, '8'));
  RedirectingUrlmon urlmon(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(),
            (Lines{Url("patch.ini"), "temp\\patch.ini", kOk, Url("1.0.0.7/map.ini"), "map.dat", kOk,
                   Url("1.0.0.7/a.ini"), "a.dat", kOk, "New System Config File Size = 17",
                   Url("1.0.0.8/map.ini"), "map.dat", kOk, "New System Config File Size = 17",
                   "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("map.dat"), std::string(200000, '8'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.8");
  EXPECT_EQ(Temporaries(), 0);
}

// One file in two spellings (maps\ and maps\\ name one folder): the later
// version's transfer waits until the earlier one is in place, instead of
// writing into the same temporary beside it.
TEST_F(PipelineTest, SameFileInTwoSpellingsIsInstalledInVersionOrder) {
  faulty_.Serve("/updates/patch.ini",
                "patch = 1,0,0,7\nfile = map, dat, 0, maps\\\n"
                "patch = 1,0,0,8\nfile = map, dat, 0, maps\\\\\n");
  faulty_.Serve("/updates/1.0.0.8/map.ini", std::string(200000, '8'));
  RedirectingUrlmon urlmon;
  urlmon.Add(Url("1.0.0.7/map.ini"), faulty_.BaseUrl() + "/slow/map");
  urlmon.Add(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines().back(), "Updates completed successfully.");
  EXPECT_EQ(ReadFile("maps/map.dat"), std::string(200000, '8'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.8");
  EXPECT_EQ(Temporaries(), 0);
}

// A launcher killed in the middle of an update leaves temporaries that no
// resume record names; the next run that ends up to date removes every
// temporary a run listed before making it, and nothing else.
TEST_F(PipelineTest, ARunThatEndsUpToDateRemovesWhatAKilledRunLeft) {
  faulty_.Serve("/updates/patch.ini", Manifest(1));
  faulty_.Serve("/updates/1.0.0.7/f1.ini", "one");
  RedirectingUrlmon urlmon(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  std::filesystem::create_directories("got");
  std::filesystem::create_directories("temp");
  WriteFile("got/f2.dat.part", "left by a kill");
  WriteFile("got/mine.part", "the player's own");
  WriteFile("got/keep.txt", "not a temporary");
  const std::filesystem::path installation = std::filesystem::current_path();
  ScratchDir elsewhere;  // outside the installation; removed at the test's end
  const std::string outside = elsewhere.path() + "/f3.dat.part";
  WriteFile(outside, "outside, through a linked folder");
  std::filesystem::current_path(installation);
  std::filesystem::create_directory_symlink(elsewhere.path(), "linked");
  WriteFile("temp/temporaries.txt",
            "got\\f2.dat.part\ngot\\keep.txt\n..\\outside.part\nlinked\\f3.dat.part\n");
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines().back(), "Updates completed successfully.");
  EXPECT_EQ(ReadFile("got/f1.dat"), "one");
  EXPECT_FALSE(FileExists("got/f2.dat.part"));
  EXPECT_EQ(ReadFile("got/mine.part"), "the player's own");
  EXPECT_EQ(ReadFile("got/keep.txt"), "not a temporary");
  EXPECT_EQ(ReadFile(outside), "outside, through a linked folder");
  EXPECT_FALSE(FileExists("temp/temporaries.txt"));
}

// Closing in the middle of the update, with one slow file or with every
// slot in transfer: the worker has ended within a second, the transfers
// abort as the launcher's close says (its lines), nothing half-arrived
// stays, and the installed file and System.ini are as they were.
TEST_F(PipelineTest, ClosingMidTransferEndsTheWorkerWithinASecond) {
  struct Case {
    const char* name;
    int files;
  };
  for (const Case& c : {Case{"OneSlowFile", 1}, Case{"EverySlotInTransfer", kTransfersInFlight + 4}}) {
    SCOPED_TRACE(c.name);
    faulty_.Serve("/updates/patch.ini", Manifest(c.files));
    RedirectingUrlmon urlmon;
    urlmon.Add(Url("1.0.0.7/"), faulty_.BaseUrl() + "/slow/");
    urlmon.Add(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
    platform::ScopedUrlmonApi scoped(&urlmon);
    std::filesystem::create_directories("got");
    WriteFile("got/f1.dat", "the old f1");
    SetInstalledVersion(V(1, 0, 0, 6));
    auto download = std::make_unique<CDownloadFile>();
    for (int i = 0; i < 500 && download->progress.percent.load() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(download->progress.percent.load(), 0) << "the transfers are under way";
    auto start = std::chrono::steady_clock::now();
    download.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    Lines lines = LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(Lines(lines.end() - 3, lines.end()),
              (Lines{"Unknown download error.", "Unknown download error.",
                     "(TESTCODE) Deleting DownloadFile Dump."}));
    EXPECT_EQ(Temporaries(), 0);
    EXPECT_EQ(ReadFile("got/f1.dat"), "the old f1");
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    remove("Debug.txt");
  }
}

// With signed updates, a body that goes on past its signed size ends there,
// as an integrity failure, instead of filling the disk.
TEST_F(PipelineTest, AnEndlessBodyIsCutAtItsSignedSize) {
  ServerFiles files = {{"patch.ini", Manifest(2)},
                       {"1.0.0.7/f1.ini", "one"},
                       {"1.0.0.7/f2.ini", std::string(4096, '2')}};
  TestPublisher publisher;
  std::string index = TestPublisher::IndexOf(files);
  faulty_.Serve("/updates/patch.ini", files["patch.ini"]);
  faulty_.Serve("/updates/patch.hashes", index);
  faulty_.Serve("/updates/patch.hashes.minisig", publisher.Sign(index));
  faulty_.Serve("/files/f1.ini", "one");
  RedirectingUrlmon urlmon;
  urlmon.Add(Url("1.0.0.7/f1.ini"), faulty_.BaseUrl() + "/files/f1.ini");
  urlmon.Add(Url("1.0.0.7/f2.ini"), faulty_.BaseUrl() + "/endless/f2");
  urlmon.Add(kUpdateBaseUrl, faulty_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&urlmon);
  auto d = RunWorker(V(1, 0, 0, 6), publisher.PublicKeyLine().c_str());
  Lines log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{"(!) Integrity check failed: got\\f2.dat", kInvalid, kInvalid}));
  EXPECT_EQ(ReadFile("got/f1.dat"), "one");
  EXPECT_FALSE(FileExists("got/f2.dat"));
  EXPECT_EQ(Temporaries(), 0);
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

}  // namespace
