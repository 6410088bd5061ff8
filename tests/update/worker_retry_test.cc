// Retries and mirrors over real HTTP: a transient failure is tried again,
// a permanent one is not, and a mirror takes over when the first server is
// gone. The log is the plain walk's with a line per retry or mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "support/log_lines.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "transfer/retry.h"

namespace {

class RetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faulty_.Start());
    WriteFile("System.ini", "Version = 1.0.0.6");
    faulty_.Serve("/updates/patch.ini", "patch = 1, 0, 0, 7\nfile = f1, dat, 0, @root\n");
  }
  // The worker at base (mirrors after ';') with three quick retries.
  std::unique_ptr<CDownloadFile> Run(const std::string& base) {
    return RunWorkerWith(V(1, 0, 0, 6), UpdateSettings{base, "", 3, 10, StallRules()});
  }
  // The update file is served from path instead.
  void FileAt(const std::string& path) { faulty_.Serve("/updates/1.0.0.7/f1.ini", ""); path_ = path; }
  std::string Base() const { return faulty_.BaseUrl() + "/updates"; }

  ScratchDir dir_;
  MisbehavingServer faulty_;
  std::string path_;
};

// Routes the update file to one of the server's misbehaving paths.
class FileRoute : public platform::UrlmonApiWrapper {
 public:
  FileRoute(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
  HRESULT DownloadToFile(const char* url, const char* path, IBindStatusCallback* callback) override {
    std::string target = url == from_ ? to_ : url;
    return platform::UrlmonApiWrapper::DownloadToFile(target.c_str(), path, callback);
  }

 private:
  std::string from_, to_;
};

// What is retried and what is not: a body cut once, a 500 twice, a 404,
// and a server busy more times than there are retries. Each ends with the
// plain walk's lines and a line per retry or busy answer again.
TEST_F(RetryTest, TransientFailuresAreRetriedAndAMissingFileIsNot) {
  struct Case {
    const char* route;  // the misbehaving path the update file is sent to
    int retries;        // the retry lines logged
    int busy;           // the busy lines logged
    int requests;       // what the server saw
    std::string bytes;  // f1.dat at the end, "" when the update failed
  } cases[] = {
      {"/flaky/f1", 0, 2, 3, "flaky"},
      {"/later/503/5/-/f1", 0, 5, 6, "later"},
      {"/later/429/4/0/f1", 0, 4, 5, "later"},
      {"/cutonce/f1", 1, 0, 2, std::string(100000, 'k')},
      {"/status/404", 0, 0, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    ScratchDir dir;
    WriteFile("System.ini", "Version = 1.0.0.6");
    FileRoute route(Base() + "/1.0.0.7/f1.ini", faulty_.BaseUrl() + c.route);
    platform::ScopedUrlmonApi scoped(&route);
    auto d = Run(Base());
    const std::string url = Base() + "/1.0.0.7/f1.ini";
    const std::string status = std::string(c.route).substr(7, 3);
    Lines expected{Base() + "/patch.ini", "temp\\patch.ini", kOk, url, "f1.dat"};
    for (int n = 1; n <= c.retries; ++n) {
      expected.push_back("(!) Retrying " + url + " (" + std::to_string(n) + " of 3).");
    }
    for (int n = 1; n <= c.busy; ++n) {
      expected.push_back("(!) Busy: " + url + " answered HTTP " +
                         (c.route[1] == 'f' ? "503" : status) + "; asking again in N s.");
    }
    if (c.bytes.empty()) {
      expected.insert(expected.end(), {kInvalid, kInvalid});
    } else {
      expected.insert(expected.end(),
                      {kOk, "New System Config File Size = 17", "Updates completed successfully."});
    }
    // The busy waits are random: their seconds are left out.
    Lines log = LogLines();
    for (std::string& line : log) {
      line = std::regex_replace(line, std::regex("asking again in [0-9.]+ s"), "asking again in N s");
    }
    EXPECT_EQ(log, expected);
    EXPECT_EQ(d->upToDate.load(), c.bytes.empty() ? 0 : 1);
    if (!c.bytes.empty()) {
      EXPECT_EQ(ReadFile("f1.dat"), c.bytes);
    }
    EXPECT_EQ(ReadFile("System.ini"), c.bytes.empty() ? "Version = 1.0.0.6" : "Version = 1.0.0.7");
    EXPECT_EQ(faulty_.RequestsFor(c.route), c.requests);
  }
}

// The first mirror refuses every connection: the manifest and the file
// come from the second, and the log says so.
TEST_F(RetryTest, TheNextMirrorTakesOver) {
  faulty_.Serve("/updates/1.0.0.7/f1.ini", "from the mirror");
  const std::string gone = "http://127.0.0.1:" + std::to_string(FreePort()) + "/updates";
  auto d = Run(gone + ";" + Base());
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("f1.dat"), "from the mirror");
  Lines log = LogLines();
  ASSERT_GE(log.size(), 7u);
  EXPECT_EQ(log[0], gone + "/patch.ini") << "the first base URL is the one logged";
  EXPECT_EQ(log[2], "(!) Retrying " + gone + "/patch.ini (1 of 3).");
  EXPECT_NE(std::find(log.begin(), log.end(), "(!) Trying the mirror " + Base() + "/patch.ini."),
            log.end());
  // The file starts at the mirror that served the manifest: no retries on
  // the first one again.
  EXPECT_EQ(Lines(log.end() - 6, log.end()),
            (Lines{gone + "/1.0.0.7/f1.ini", "f1.dat",
                   "(!) Trying the mirror " + Base() + "/1.0.0.7/f1.ini.", kOk,
                   "New System Config File Size = 17", "Updates completed successfully."}));
}

// Closing the launcher while a retry waits ends the wait at once (without
// that, this test would outlast its time limit): a failure's retry and a
// busy server's Retry-After would each wait ten minutes. The manifest's
// retry is logged as it begins to wait.
TEST_F(RetryTest, ClosingCutsAWaitingRetryShort) {
  for (const char* path : {"/status/500", "/later/503/9/600/patch.ini"}) {
    SCOPED_TRACE(path);
    ScratchDir dir;
    FileRoute route(Base() + "/patch.ini", faulty_.BaseUrl() + path);
    platform::ScopedUrlmonApi scoped(&route);
    SetInstalledVersion(V(1, 0, 0, 6));
    WriteFile("System.ini", "Version = 1.0.0.6");
    auto d = std::make_unique<CDownloadFile>(UpdateSettings{Base(), "", 3, 600000, StallRules()});
    const std::string waiting = path[1] == 's'
                                    ? "(!) Retrying " + Base() + "/patch.ini (1 of 3)."
                                    : "(!) Busy: " + Base() + "/patch.ini answered HTTP 503";
    bool logged = false;
    for (int i = 0; i < 1000 && !logged; ++i) {
      Lines log = LogLines();
      logged = !log.empty() && log.back().rfind(waiting, 0) == 0;
      if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(logged);
    const auto closed = std::chrono::steady_clock::now();
    d.reset();  // waits for the worker
    EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(1));
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
  }
}

}  // namespace
