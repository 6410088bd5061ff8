// One transfer, without the worker: Download's TransferResult against a
// server that fails on purpose and a hostile one: the status, the rule
// that cut it, why it failed, and what it leaves of the temporary.
#include "transfer/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/hostile_server.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

// Tight stall limits, so hostile servers are cut within a second: 500 ms to get headers, then at
// least 1024 bytes a second over each 500 ms window. These numbers reappear in the expected causes
// "no answer within 0.5 s" and "under 1024 bytes a second for 0.5 s".
StallRules Quick() {
  StallRules rules;
  rules.headersMs = 500;
  rules.floorBytesPerSecond = 1024;
  rules.floorWindowMs = 500;
  return rules;
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faulty_.Start());
    mkdir("hostile", 0755);
    // The relative mkdir and this absolute path name the same directory only while the working
    // directory is the scratch directory.
    hostile_ = std::make_unique<HostileServer>(dir_.path() + "/hostile");
    ASSERT_TRUE(hostile_->Start());
    // Fixed bodies whose sizes the cases check: 50000 bytes for /good and 40 for /small.
    faulty_.Serve("/good", std::string(50000, 'g'));
    faulty_.Serve("/small", std::string(40, 's'));
  }
  // "faulty:/path", "hostile:/path" or "refused".
  std::string UrlOf(const std::string& where) const {
    // Nothing is expected to listen on a port from FreePort, so this URL gives a refused
    // connection.
    if (where == "refused") return "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
    // rfind(prefix, 0) == 0 is a prefix test; substr(7) drops "faulty:".
    if (where.rfind("faulty:", 0) == 0) return faulty_.BaseUrl() + where.substr(7);
    // Anything that is neither "refused" nor "faulty:" is taken as "hostile:", whose 8 characters
    // are dropped.
    return hostile_->BaseUrl() + where.substr(8);
  }

  // Declared first, so the scratch directory is made before either server starts and is destroyed
  // after both stop.
  ScratchDir dir_;
  MisbehavingServer faulty_;
  std::unique_ptr<HostileServer> hostile_;
};

TEST_F(DownloadTest, TheResultSaysWhatHappenedAndWhy) {
  struct Case {
    const char* where;
    uint64_t bound;
    bool keepPartial;
    HRESULT result;
    DWORD status;
    TransferResult::Cut cut;
    bool transient;
    const char* cause;  // "" when it succeeded
    long left;          // the temporary's size afterwards, -1: none
  };
  // The two /drop/x rows differ only in keepPartial: 1000 bytes of temporary remain, or none. The
  // too-long rows keep nothing even with keepPartial set, so a cut for size removes the temporary
  // anyway. The refused and redirect rows report status 0 because no HTTP answer counts.
  const Case cases[] = {
      {"faulty:/good", 50000, false, S_OK, 200, TransferResult::kNotCut, false, "", 50000},
      {"faulty:/moved/small", 40, false, S_OK, 200, TransferResult::kNotCut, false, "", 40},
      {"faulty:/status/404", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 404,
       TransferResult::kNotCut, false, "HTTP 404", -1},
      {"faulty:/status/503", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 503,
       TransferResult::kNotCut, true, "HTTP 503", -1},
      {"refused", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 0, TransferResult::kNotCut, true,
       "cannot connect (connection refused, or no route)", -1},
      {"faulty:/drop/x", kMaxFileBytes, true, INET_E_DOWNLOAD_FAILURE, 200,
       TransferResult::kNotCut, true, "the connection broke before the body's end", 1000},
      {"faulty:/drop/x", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 200,
       TransferResult::kNotCut, true, "the connection broke before the body's end", -1},
      {"faulty:/away/ftp", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 0,
       TransferResult::kRedirectRefused, false,
       "a redirect to a URL that is neither https nor plain http from http", -1},
      {"hostile:/endless/x", 20000, true, INET_E_DOWNLOAD_FAILURE, 200, TransferResult::kTooLong,
       false, "its body passed its bound of 20000 bytes", -1},
      {"hostile:/huge/x", 30000, true, INET_E_DOWNLOAD_FAILURE, 200, TransferResult::kTooLong,
       false, "its body passed its bound of 30000 bytes", -1},
      {"hostile:/drip-headers/x", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 0,
       TransferResult::kStalled, true, "timed out: no answer within 0.5 s", -1},
      {"hostile:/drip-body/x", kMaxFileBytes, false, INET_E_DOWNLOAD_FAILURE, 200,
       TransferResult::kStalled, true, "it stalled: under 1024 bytes a second for 0.5 s", -1},
  };
  for (const Case& c : cases) {
    const std::string url = UrlOf(c.where);
    // " kept" tells the two /drop/x rows apart in failure output.
    SCOPED_TRACE(c.where + std::string(c.keepPartial ? " kept" : ""));
    CCallback callback(nullptr);
    callback.SetBounds(c.bound, Quick());
    auto started = std::chrono::steady_clock::now();
    TransferResult transfer = Download(url.c_str(), "out.part", &callback, c.keepPartial);
    // Five seconds is well above the 0.5 s limits, so it shows the hostile rows were ended by the
    // stall rules.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(transfer.result, c.result) << std::hex << transfer.result;
    EXPECT_EQ(transfer.url, url);
    EXPECT_EQ(transfer.cut, c.cut);
    EXPECT_EQ(transfer.status, c.status);
    EXPECT_EQ(transfer.Transient(), c.transient);
    // Cause is only compared on failure; successful rows expect "".
    EXPECT_EQ(transfer.result == S_OK ? "" : transfer.Cause(), c.cause);
    if (c.left < 0) {
      EXPECT_FALSE(FileExists("out.part"));
    } else {
      EXPECT_EQ(static_cast<long>(ReadFile("out.part").size()), c.left);
    }
    // Removed after each row, so the next row's existence and size checks see only its own
    // temporary.
    remove("out.part");
  }
}

// The launcher closing, or the read-ahead cancelling: the transfer ends at
// once as stopped, with no cause to tell, whatever the server does.
TEST_F(DownloadTest, AStoppedTransferEndsAtOnceWithoutACause) {
  // One source stalls before headers, one during the body, one is slow; the stop has to win in
  // every phase.
  for (const char* where : {"hostile:/drip-headers/x", "hostile:/drip-body/x", "faulty:/slow/x"}) {
    SCOPED_TRACE(where);
    std::atomic<bool> stopping{false};
    CCallback callback(&stopping);
    // Default stall rules, so only the Cancel at 200 ms can end these transfers inside the 1500 ms
    // bound.
    callback.SetBounds(kMaxFileBytes, StallRules());
    std::thread closer([&callback] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      callback.Cancel();
    });
    auto started = std::chrono::steady_clock::now();
    TransferResult transfer = Download(UrlOf(where).c_str(), "out.part", &callback);
    // Joined before the checks, so Cancel has surely run and the thread cannot outlive the
    // callback it captures.
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(transfer.result, E_ABORT);
    EXPECT_TRUE(transfer.Final());
    EXPECT_FALSE(transfer.Transient());
    EXPECT_FALSE(FileExists("out.part"));
  }
}

// Whatever stands at the temporary's name is replaced, not written through.
TEST_F(DownloadTest, TheTemporaryIsMadeAnew) {
  WriteFile("target.txt", "not yours");
  // out.part starts as a symlink to target.txt. Writing through it would overwrite target.txt and
  // leave the link in place.
  ASSERT_EQ(symlink("target.txt", "out.part"), 0);
  CCallback callback(nullptr);
  // This call has no SetBounds, unlike the other tests.
  TransferResult transfer = Download((faulty_.BaseUrl() + "/small").c_str(), "out.part", &callback);
  EXPECT_EQ(transfer.result, S_OK);
  EXPECT_EQ(ReadFile("target.txt"), "not yours");
  EXPECT_EQ(ReadFile("out.part"), std::string(40, 's'));
}

// Through a proxy, the cause names it: one that cannot be reached, or asks
// for credentials, is the cause, not the server behind it.
TEST(FailureThroughTest, NamesTheProxy) {
  struct Case {
    DWORD status;
    HRESULT connection;
    const char* proxy;
    const char* failure;
  };
  const Case cases[] = {
      {404, S_OK, "", "HTTP 404"},
      {404, S_OK, "http://proxy:3128", "HTTP 404, through the proxy http://proxy:3128"},
      {407, S_OK, "http://proxy:3128",
       "the proxy http://proxy:3128 asks for credentials, or refused the ones given (HTTP 407)"},
      {0, INET_E_CANNOT_CONNECT, "http://proxy:3128",
       "cannot reach the proxy http://proxy:3128 (cannot connect (connection refused, or no "
       "route))"},
      {0, INET_E_DOWNLOAD_FAILURE, "http://proxy:3128", "no answer, through the proxy http://proxy:3128"},
  };
  for (const Case& c : cases) {
    // Built by hand with only status and connection set; FailureThrough is checked without any
    // transfer. An empty proxy gives the plain cause, and a 407 or a failed connection is put on
    // the proxy.
    TransferResult transfer;
    transfer.status = c.status;
    transfer.connection = c.connection;
    EXPECT_EQ(FailureThrough(c.proxy, transfer), c.failure);
  }
}

}  // namespace
