// Retries and mirrors, without the worker: DownloadWithRetries against a
// server that fails on purpose. What is tried again and what is not, the
// lines it hands over, the mirror it moves to and remembers, and a stop
// that cuts a waiting retry short.
#include "transfer/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

class TransferRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(faulty_.Start());
    faulty_.Serve("/files/good", "good");
  }
  RetryPolicy Policy(const std::vector<std::string>& bases, int retries) const {
    RetryPolicy policy;
    policy.bases = bases;
    policy.retries = retries;
    policy.firstDelayMs = 10;
    return policy;
  }
  std::string Base() const { return faulty_.BaseUrl(); }
  // One transfer of tail; notes gets the lines it hands over.
  TransferResult Fetch(const RetryPolicy& policy, const std::string& tail,
                       std::vector<std::string>* notes, CCallback* callback = nullptr) {
    CCallback own(nullptr);
    return DownloadWithRetries(
        policy, tail, "out.part", callback != nullptr ? callback : &own,
        [notes](const std::string& line) { notes->push_back(line); }, 0);
  }

  ScratchDir dir_;
  MisbehavingServer faulty_;
};

TEST_F(TransferRetryTest, TransientFailuresAreTriedAgainAndOthersAreNot) {
  struct Case {
    const char* tail;
    int retries;
    HRESULT result;
    int requests;  // what the server saw (-1: a served file, not counted)
    int notes;     // retry lines
    const char* failure;  // after the URL, "" for none
  };
  const Case cases[] = {
      {"flaky/a", 3, S_OK, 3, 2, ""},
      {"status/503", 2, INET_E_DOWNLOAD_FAILURE, 3, 2, "HTTP 503"},
      {"status/429", 1, INET_E_DOWNLOAD_FAILURE, 2, 1, "HTTP 429"},
      {"status/404", 3, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 404"},
      {"status/403", 3, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 403"},
      {"status/503", 0, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 503"},
      {"files/good", 3, S_OK, -1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tail) + " with " + std::to_string(c.retries) + " retries");
    const int before = faulty_.RequestsFor("/" + std::string(c.tail));
    std::vector<std::string> notes;
    TransferResult transfer = Fetch(Policy({Base()}, c.retries), c.tail, &notes);
    const std::string url = Base() + "/" + c.tail;
    EXPECT_EQ(transfer.result, c.result);
    EXPECT_EQ(transfer.url, url);
    if (c.requests >= 0) {
      EXPECT_EQ(faulty_.RequestsFor("/" + std::string(c.tail)) - before, c.requests);
    }
    ASSERT_EQ(static_cast<int>(notes.size()), c.notes);
    for (int i = 0; i < c.notes; ++i) {
      EXPECT_EQ(notes[i], "(!) Retrying " + url + " (" + std::to_string(i + 1) + " of " +
                              std::to_string(c.retries) + ").");
    }
    EXPECT_EQ(transfer.failure, *c.failure ? url + ": " + c.failure : "");
    remove("out.part");
  }
}

// A base that is gone costs its retries once: the next transfer starts at
// the mirror that worked.
TEST_F(TransferRetryTest, TheNextMirrorTakesOverAndIsRemembered) {
  const std::string gone = "http://127.0.0.1:" + std::to_string(FreePort());
  RetryPolicy policy = Policy({gone, Base()}, 1);
  std::vector<std::string> notes;
  TransferResult first = Fetch(policy, "files/good", &notes);
  EXPECT_EQ(first.result, S_OK);
  EXPECT_EQ(first.url, Base() + "/files/good");
  EXPECT_EQ(ReadFile("out.part"), "good");
  EXPECT_EQ(notes, (std::vector<std::string>{"(!) Retrying " + gone + "/files/good (1 of 1).",
                                             "(!) Trying the mirror " + Base() + "/files/good."}));
  EXPECT_EQ(policy.working->load(), 1u);

  notes.clear();
  EXPECT_EQ(Fetch(policy, "files/good", &notes).result, S_OK);
  EXPECT_EQ(notes, (std::vector<std::string>{"(!) Trying the mirror " + Base() + "/files/good."}))
      << "straight to the mirror that worked, without a retry";

  // Every base failing: the last one asked is named.
  notes.clear();
  TransferResult none = Fetch(Policy({gone, Base()}, 0), "status/404", &notes);
  EXPECT_EQ(none.failure, Base() + "/status/404: HTTP 404");
}

// Closing while a retry waits ends the wait at once: the retry would wait
// ten minutes.
TEST_F(TransferRetryTest, AStopCutsAWaitingRetryShort) {
  RetryPolicy policy = Policy({Base()}, 3);
  policy.firstDelayMs = 600000;
  std::atomic<bool> stopping{false}, retrying{false};
  CCallback callback(&stopping);
  // The stop comes once the first answer was heard and the retry waits (its
  // line comes before the wait), not while the first request is under way.
  std::thread closer([&stopping, &retrying] {
    for (int i = 0; i < 500 && !retrying.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stopping.store(true);
  });
  auto started = std::chrono::steady_clock::now();
  TransferResult transfer = DownloadWithRetries(
      policy, "status/503", "out.part", &callback,
      [&retrying](const std::string&) { retrying.store(true); }, 0);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
  EXPECT_EQ(transfer.result, E_ABORT);
  EXPECT_EQ(transfer.failure, "") << "a stop is no failure to report";
  EXPECT_EQ(faulty_.RequestsFor("/status/503"), 1);
}

}  // namespace
