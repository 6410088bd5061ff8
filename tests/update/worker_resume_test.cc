// Resuming a transfer that broke off, over real HTTP: in the same run, at
// the next start, and every answer a server may give to the rest's request
// (206, a 200 because the file changed or ranges are not taken, a 416).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "support/log_lines.h"
#include "support/misbehaving_server.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"
#include "transfer/resume.h"

namespace {

const char kFile[] = "/updates/1.0.0.7/f1.ini";

// Bytes that differ from one offset to the next, so that a piece in the
// wrong place shows.
std::string Body(size_t size, unsigned seed) {
  std::string body(size, '\0');
  unsigned state = seed;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return body;
}

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faulty_.Start());
    WriteFile("System.ini", "Version = 1.0.0.6");
    faulty_.Serve("/updates/patch.ini", "patch = 1, 0, 0, 7\nfile = f1, dat, 0, @root\n");
  }
  std::unique_ptr<CDownloadFile> Run(DWORD firstRetryDelayMs = 10) {
    return RunWorkerWith(V(1, 0, 0, 6), UpdateSettings{faulty_.BaseUrl() + "/updates", "", 3,
                                                       firstRetryDelayMs, StallRules()});
  }
  void ExpectNothingTemporaryLeft() {
    EXPECT_FALSE(FileExists("f1.dat.part"));
    EXPECT_FALSE(FileExists("f1.dat.part.resume"));
  }

  ScratchDir dir_;
  MisbehavingServer faulty_;
  const std::string body_ = Body(1000000, 1);
};

// Cut at 40 %: the retry asks for the rest only, once, and the file is
// whole and right.
TEST_F(ResumeTest, ACutBodyIsResumedInTheSameRun) {
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 1, 400000});
  auto d = Run();
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == body_);
  EXPECT_EQ(faulty_.RangesAsked(kFile), (std::vector<std::string>{"", "bytes=400000-"}));
  EXPECT_LT(faulty_.BytesSent(kFile), 1300000);
  const std::string url = faulty_.BaseUrl() + kFile;
  Lines log = LogLines();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(Lines(log.end() - 4, log.end()),
            (Lines{"(!) Retrying " + url + " (1 of 3).", kOk, "New System Config File Size = 17",
                   "Updates completed successfully."}));
  ExpectNothingTemporaryLeft();
}

// A link that drops every 150 kB, with retries that would wait ten minutes:
// each attempt kept more of the file, so each is retried at once.
TEST_F(ResumeTest, BreaksThatMoveTheFileOnAreRetriedAtOnce) {
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 6, 150000});
  auto start = std::chrono::steady_clock::now();
  auto d = Run(600000);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == body_);
}

// A link that drops every 150 kB: more breaks than retries, but each
// attempt keeps more of the file, so none counts against the next.
TEST_F(ResumeTest, BreaksThatMoveTheFileOnAreNotFailuresInARow) {
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 6, 150000});
  auto d = Run();
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == body_);
  std::vector<std::string> ranges = faulty_.RangesAsked(kFile);
  ASSERT_EQ(ranges.size(), 7u);
  EXPECT_EQ(ranges[6], "bytes=900000-");
  const std::string url = faulty_.BaseUrl() + kFile;
  Lines log = LogLines();
  EXPECT_EQ(std::count(log.begin(), log.end(), "(!) Retrying " + url + " (1 of 3)."), 6);
  EXPECT_LT(faulty_.BytesSent(kFile), 1100000);
  ExpectNothingTemporaryLeft();
}

// The first run breaks off at 40 % and its retries find the server failing
// (HTTP 500): it ends as a failed update does, keeping what arrived. What
// the server answers the next start decides what that start does with it.
struct NextStartCase {
  const char* name;
  Resumable then;        // what the server serves at the next start
  std::string expected;  // the installed file
  std::string range;     // the next start's first request's Range
  long long mostSent;    // bytes the next start may be sent
};

class NextStartTest : public ResumeTest, public ::testing::WithParamInterface<NextStartCase> {};

TEST_P(NextStartTest, StartsFromWhatTheLastRunKept) {
  const NextStartCase& c = GetParam();
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 1, 400000, 4});
  {
    auto first = Run();
    EXPECT_EQ(first->upToDate.load(), 0);
  }
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
  EXPECT_FALSE(FileExists("f1.dat"));
  EXPECT_EQ(ReadFile("f1.dat.part").size(), 400000u) << "what arrived is kept";
  ASSERT_TRUE(FileExists("f1.dat.part.resume"));

  const long long sentBefore = faulty_.BytesSent(kFile);
  const size_t asked = faulty_.RangesAsked(kFile).size();
  faulty_.ServeResumable(kFile, c.then);
  auto second = Run();
  EXPECT_EQ(second->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == c.expected) << "the installed file is the server's, whole";
  std::vector<std::string> ranges = faulty_.RangesAsked(kFile);
  ASSERT_GT(ranges.size(), asked);
  EXPECT_EQ(ranges[asked], c.range);
  EXPECT_LE(faulty_.BytesSent(kFile) - sentBefore, c.mostSent);
  ExpectNothingTemporaryLeft();
}

const std::string kBody = Body(1000000, 1);
const std::string kChanged = Body(900000, 2);

INSTANTIATE_TEST_SUITE_P(
    Answers, NextStartTest,
    ::testing::Values(
        // A 206 from where it stopped: only the rest comes.
        NextStartCase{"TheRest", Resumable{kBody}, kBody, "bytes=400000-", 600000},
        // The file changed on the server: If-Range gets the new one whole.
        NextStartCase{"ChangedOnTheServer", Resumable{kChanged, "\"v2\""}, kChanged,
                      "bytes=400000-", 900000},
        // A server that takes no ranges sends the whole: it replaces what
        // was kept, it is not added to it.
        NextStartCase{"RangesNotTaken", Resumable{kBody, "\"v1\"", 0, 0, 0, false}, kBody,
                      "bytes=400000-", 1000000},
        // Shorter under the same validator (a server that lies): the 416
        // starts the file again.
        NextStartCase{"RangeNotSatisfiable", Resumable{kBody.substr(0, 300000)},
                      kBody.substr(0, 300000), "bytes=400000-", 300000}),
    [](const ::testing::TestParamInfo<NextStartCase>& info) { return info.param.name; });

// What a broken-off run kept for a file the update no longer needs (the
// version was taken back) goes once an update ends up to date.
TEST_F(ResumeTest, WhatNoUpdateNeedsGoesOnceUpToDate) {
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 1, 400000, 4});
  EXPECT_EQ(Run()->upToDate.load(), 0);
  ASSERT_TRUE(FileExists("f1.dat.part.resume"));
  faulty_.Serve("/updates/patch.ini", "patch = 1, 0, 0, 6\nfile = f1, dat, 0, @root\n");
  EXPECT_EQ(Run()->upToDate.load(), 1);
  ExpectNothingTemporaryLeft();
  EXPECT_FALSE(FileExists("temp/resumed.txt"));
}

// With keys, a resumed file is checked like any other: bytes kept from an
// earlier run that are not the file's (a disk that lost them) fail its
// signed hash; it is not installed, nothing of it is kept, and the next
// start fetches it whole.
TEST_F(ResumeTest, AResumedFileIsCheckedAgainstItsSignedHash) {
  TestPublisher publisher;
  ServerFiles files = {{"patch.ini", "patch = 1, 0, 0, 7\nfile = f1, dat, 0, @root\n"},
                       {"1.0.0.7/f1.ini", body_}};
  std::string index = TestPublisher::IndexOf(files);
  faulty_.Serve("/updates/patch.hashes", index);
  faulty_.Serve("/updates/patch.hashes.minisig", publisher.Sign(index));
  faulty_.ServeResumable(kFile, Resumable{body_, "\"v1\"", 1, 400000, 4});
  UpdateSettings settings{faulty_.BaseUrl() + "/updates", publisher.PublicKeyLine(), 3, 10,
                          StallRules()};
  EXPECT_EQ(RunWorkerWith(V(1, 0, 0, 6), settings)->upToDate.load(), 0);
  std::string kept = ReadFile("f1.dat.part");
  ASSERT_EQ(kept.size(), 400000u);
  kept[1000] ^= 0x55;
  WriteFile("f1.dat.part", kept);

  faulty_.ServeResumable(kFile, Resumable{body_});
  auto second = RunWorkerWith(V(1, 0, 0, 6), settings);
  EXPECT_EQ(second->upToDate.load(), 0);
  Lines log = LogLines();
  EXPECT_NE(std::find(log.begin(), log.end(), "(!) Integrity check failed: f1.dat"), log.end());
  EXPECT_EQ(faulty_.RangesAsked(kFile).back(), "bytes=400000-");
  EXPECT_FALSE(FileExists("f1.dat"));
  ExpectNothingTemporaryLeft();
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");

  auto third = RunWorkerWith(V(1, 0, 0, 6), settings);
  EXPECT_EQ(third->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == body_);
  EXPECT_EQ(faulty_.RangesAsked(kFile).back(), "") << "fetched whole";
}

// A signed file of kCheckpointBytes or more goes to its temporary as it
// arrives, and is checkpointed there. Closed in the middle (the server
// still sending), the launcher keeps what the last checkpoint vouched for,
// and the next start asks for the rest from there.
TEST_F(ResumeTest, ALongSignedFileClosedInTheMiddleResumesAtTheNextStart) {
  TestPublisher publisher;
  const std::string body = Body(kCheckpointBytes + 1000000, 3);
  ServerFiles files = {{"patch.ini", "patch = 1, 0, 0, 7\nfile = f1, dat, 0, @root\n"},
                       {"1.0.0.7/f1.ini", body}};
  std::string index = TestPublisher::IndexOf(files);
  faulty_.Serve("/updates/patch.hashes", index);
  faulty_.Serve("/updates/patch.hashes.minisig", publisher.Sign(index));
  Resumable slow{body};
  slow.slowAfter = kCheckpointBytes + 300000;
  faulty_.ServeResumable(kFile, slow);
  UpdateSettings settings{faulty_.BaseUrl() + "/updates", publisher.PublicKeyLine(), 3, 10,
                          StallRules()};
  SetInstalledVersion(V(1, 0, 0, 6));
  {
    auto first = std::make_unique<CDownloadFile>(settings);
    for (int i = 0; i < 1000 && !FileExists("f1.dat.part.resume"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(FileExists("f1.dat.part.resume")) << "a checkpoint within 10 s";
  }  // closed
  std::string record = ReadFile("f1.dat.part.resume");
  std::string kept = record.substr(record.rfind('\n', record.size() - 2) + 1);
  kept.pop_back();
  ASSERT_GE(std::stoull(kept), static_cast<unsigned long long>(kCheckpointBytes));
  EXPECT_GE(ReadFile("f1.dat.part").size(), std::stoull(kept));

  faulty_.ServeResumable(kFile, Resumable{body});
  auto second = RunWorkerWith(V(1, 0, 0, 6), settings);
  EXPECT_EQ(second->upToDate.load(), 1);
  EXPECT_TRUE(ReadFile("f1.dat") == body);
  EXPECT_EQ(faulty_.RangesAsked(kFile).back(), "bytes=" + kept + "-");
  ExpectNothingTemporaryLeft();
}

}  // namespace
