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

#include "support/hostile_server.h"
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
      {"status/500", 3, INET_E_DOWNLOAD_FAILURE, 4, 3, "HTTP 500"},
      {"status/502", 1, INET_E_DOWNLOAD_FAILURE, 2, 1, "HTTP 502"},
      {"status/408", 2, INET_E_DOWNLOAD_FAILURE, 3, 2, "HTTP 408"},
      {"status/404", 3, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 404"},
      {"status/403", 3, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 403"},
      {"status/503", 0, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 503"},
      {"status/429", 0, INET_E_DOWNLOAD_FAILURE, 1, 0, "HTTP 429"},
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

// A busy server (503, 429, with or without Retry-After) is asked again
// for as long as the busy budget lasts, not as often as the retries say;
// each time after a line that says so, and at least as long as its
// Retry-After asks.
TEST_F(TransferRetryTest, ABusyServerIsAskedAgainUntilTheBudgetIsSpent) {
  struct Case {
    const char* tail;
    HRESULT result;
    int requests;       // what the server saw; 0: as many as the budget allowed
    const char* what;   // in the busy lines
    int leastWaitMs;    // the Retry-After the transfer waited at least
  };
  const Case cases[] = {
      {"later/503/5/-/a", S_OK, 6, "answered HTTP 503", 0},
      {"later/429/4/-/a", S_OK, 5, "answered HTTP 429", 0},
      {"later/503/1/1/b", S_OK, 2, "answered HTTP 503", 1000},
      {"later/429/1/1/b", S_OK, 2, "answered HTTP 429", 1000},
      {"status/503", INET_E_DOWNLOAD_FAILURE, 0, "answered HTTP 503", 0},
      {"status/429", INET_E_DOWNLOAD_FAILURE, 0, "answered HTTP 429", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tail);
    const int before = faulty_.RequestsFor("/" + std::string(c.tail));
    RetryPolicy policy = Policy({Base()}, 1);
    policy.busyBudgetMs = 400;
    std::vector<std::string> notes;
    const auto started = std::chrono::steady_clock::now();
    TransferResult transfer = Fetch(policy, c.tail, &notes);
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string url = Base() + "/" + c.tail;
    EXPECT_EQ(transfer.result, c.result);
    const int requests = faulty_.RequestsFor("/" + std::string(c.tail)) - before;
    if (c.requests > 0) {
      EXPECT_EQ(requests, c.requests);
      ASSERT_EQ(static_cast<int>(notes.size()), c.requests - 1);
      EXPECT_EQ(transfer.failure, "");
      EXPECT_EQ(ReadFile("out.part"), "later");
    } else {
      EXPECT_GT(requests, 2) << "busy answers are not counted as the retries are";
      ASSERT_EQ(static_cast<int>(notes.size()), requests);
      EXPECT_EQ(notes.back().rfind("(!) Giving up on " + url + ": it " + c.what +
                                       ", and the servers have been busy for ", 0),
                0u)
          << notes.back();
      notes.pop_back();
      EXPECT_EQ(transfer.failure, url + ": HTTP " + std::string(c.what).substr(14));
    }
    for (const std::string& note : notes) {
      EXPECT_EQ(note.rfind("(!) Busy: " + url + " " + c.what + "; asking again in ", 0), 0u)
          << note;
    }
    EXPECT_GE(took, std::chrono::milliseconds(c.leastWaitMs));
    remove("out.part");
  }
}

// A server that answered lately and now refuses connections is busy; one
// that never answered is down, and fails as before (the mirror test below).
TEST_F(TransferRetryTest, ARefusalFromAServerThatAnsweredIsBusy) {
  WriteFile("f", "f");
  RetryPolicy policy = Policy({""}, 1);
  policy.busyBudgetMs = 300;
  std::vector<std::string> notes;
  {
    NginxServer nginx(dir_.path());
    ASSERT_TRUE(nginx.Start());
    policy.bases = {nginx.BaseUrl()};
    ASSERT_EQ(Fetch(policy, "f", &notes).result, S_OK);
  }
  TransferResult refused = Fetch(policy, "f", &notes);
  EXPECT_EQ(refused.result, INET_E_DOWNLOAD_FAILURE);
  const std::string url = policy.bases[0] + "/f";
  ASSERT_GE(notes.size(), 2u);
  EXPECT_EQ(notes[0].rfind("(!) Busy: " + url + " refused the connection; asking again in ", 0), 0u)
      << notes[0];
  EXPECT_EQ(notes.back().rfind("(!) Giving up on " + url + ": it refused the connection", 0), 0u)
      << notes.back();
}

// A server that answered and then resets connections before a byte (as
// one short of workers does) is busy too: asked again past the retries.
TEST_F(TransferRetryTest, AResetBeforeAByteFromAServerThatAnsweredIsBusy) {
  WriteFile("good", "good");
  WriteFile("reset", "came at last");
  HostileServer hostile(dir_.path());
  ASSERT_TRUE(hostile.Start());
  hostile.Misbehave("reset", "reset/4");
  RetryPolicy policy = Policy({hostile.BaseUrl()}, 2);
  std::vector<std::string> notes;
  ASSERT_EQ(Fetch(policy, "good", &notes).result, S_OK);
  TransferResult transfer = Fetch(policy, "reset", &notes);
  EXPECT_EQ(transfer.result, S_OK);
  EXPECT_EQ(ReadFile("out.part"), "came at last");
  // Four resets, more than the two retries; the first may land on the
  // connection the good file kept alive, which libcurl asks again itself.
  EXPECT_GE(notes.size(), 3u);
  EXPECT_LE(notes.size(), 4u);
  for (const std::string& note : notes) {
    EXPECT_EQ(note.rfind("(!) Busy: " + hostile.BaseUrl() + "/reset refused the connection; ", 0),
              0u)
        << note;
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

// Closing while a retry waits ends the wait at once: a failure's retry
// would wait ten minutes, a busy server's Retry-After another ten.
TEST_F(TransferRetryTest, AStopCutsAWaitingRetryShort) {
  for (const char* tail : {"status/500", "later/503/9/600/stop"}) {
    SCOPED_TRACE(tail);
    RetryPolicy policy = Policy({Base()}, 3);
    policy.firstDelayMs = 600000;
    std::atomic<bool> stopping{false}, retrying{false};
    CCallback callback(&stopping);
    // The stop comes once the first answer was heard and the retry waits
    // (its line comes before the wait), not while the first request is
    // under way.
    std::thread closer([&stopping, &retrying] {
      for (int i = 0; i < 500 && !retrying.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      stopping.store(true);
    });
    auto started = std::chrono::steady_clock::now();
    TransferResult transfer = DownloadWithRetries(
        policy, tail, "out.part", &callback,
        [&retrying](const std::string&) { retrying.store(true); }, 0);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_EQ(transfer.result, E_ABORT);
    EXPECT_EQ(transfer.failure, "") << "a stop is no failure to report";
    EXPECT_EQ(faulty_.RequestsFor("/" + std::string(tail)), 1);
  }
}

}  // namespace
