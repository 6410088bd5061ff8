// The update's window on its servers' load, and the wait before a busy
// server is asked again.
#include "transfer/server_load.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "transfer/callback.h"

namespace {

// A request that enters and leaves at once with an answer.
void Ask(ServerLoad* load, ServerLoad::Answer answer, size_t base = 0) {
  // The flag stays false, so the callback never asks Enter to give up. With room in the window,
  // Enter should succeed at once; an ASSERT failure here only returns from this helper.
  std::atomic<bool> never{false};
  CCallback callback(&never);
  uint64_t ticket = 0;
  ASSERT_TRUE(load->Enter(callback, &ticket));
  // The ticket ties this Leave to its Enter. base is passed through as the server's index, the
  // same index AnsweredLately is asked about later.
  load->Leave(ticket, base, answer);
}

TEST(ServerLoadTest, TheWindowHalvesWhenBusyAndGrowsByOneAWindowOfAnswersServed) {
  ServerLoad load(16);
  EXPECT_EQ(load.Window(), 16) << "a lone launcher starts at its full pace";
  // Each busy answer halves the window: 16 to 8 here, then 8 to 4 on a refusal. Four more kLater
  // answers take it from 4 to 2, 1, 1, 1.
  Ask(&load, ServerLoad::kLater);
  EXPECT_EQ(load.Window(), 8);
  Ask(&load, ServerLoad::kRefused);
  EXPECT_EQ(load.Window(), 4);
  for (int i = 0; i < 4; ++i) Ask(&load, ServerLoad::kLater);
  EXPECT_EQ(load.Window(), 1) << "never below one";
  Ask(&load, ServerLoad::kSilent);
  EXPECT_EQ(load.Window(), 1) << "no answer says nothing of the load";
  // From 1: one answer served makes 2, two more 3, three more 4.
  for (int served = 1, expected = 2; expected <= 4; ++expected) {
    // served holds the window last reached, so each pass asks exactly one window's worth of served
    // answers before the window grows by one.
    for (int i = 0; i < served; ++i) Ask(&load, ServerLoad::kServed);
    EXPECT_EQ(load.Window(), expected);
    served = expected;
  }
  // A thousand served answers would carry the window far past 16 at this pace, so it is held at
  // the ceiling given to the constructor. SetCeiling then lowers a window that sits above the new
  // ceiling at once.
  for (int i = 0; i < 1000; ++i) Ask(&load, ServerLoad::kServed);
  EXPECT_EQ(load.Window(), 16) << "never above the ceiling";
  load.SetCeiling(3);
  EXPECT_EQ(load.Window(), 3);
}

// Requests under way together that all come back busy halve the window
// once: the halving already answered the ones that entered before it.
TEST(ServerLoadTest, BusyAnswersOfRequestsUnderWayTogetherHalveOnce) {
  ServerLoad load(16);
  std::atomic<bool> never{false};
  CCallback callback(&never);
  std::vector<uint64_t> tickets(8);
  // With a window of 16, all eight enter without waiting, and all still hold their tickets when
  // the first kLater arrives.
  for (uint64_t& ticket : tickets) ASSERT_TRUE(load.Enter(callback, &ticket));
  // Only the first of these busy answers halves the window, 16 to 8. The other seven entered
  // before that halving, so they change nothing.
  for (uint64_t ticket : tickets) load.Leave(ticket, 0, ServerLoad::kLater);
  EXPECT_EQ(load.Window(), 8);
  Ask(&load, ServerLoad::kLater);
  EXPECT_EQ(load.Window(), 4) << "a request that entered after the halving counts again";
}

// A full window holds the next request until one leaves, and a stop ends
// the wait at once.
TEST(ServerLoadTest, AFullWindowHoldsTheNextRequestUntilOneLeavesOrAStop) {
  // With a window of one, the first Enter takes the only slot, and the waiter thread blocks inside
  // its Enter.
  ServerLoad load(1);
  std::atomic<bool> stopping{false};
  CCallback callback(&stopping);
  uint64_t first = 0, second = 0;
  ASSERT_TRUE(load.Enter(callback, &first));
  std::atomic<int> entered{0};
  std::thread waiter([&] { entered = load.Enter(callback, &second) ? 1 : -1; });
  // The pause only gives the waiter time to reach its wait; had Enter returned early, entered
  // would already be nonzero.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(entered.load(), 0) << "the window of one is taken";
  // A served answer frees the slot, which lets the blocked Enter return true.
  load.Leave(first, 0, ServerLoad::kServed);
  waiter.join();
  EXPECT_EQ(entered.load(), 1);

  entered = 0;
  // Enter returning false shows as -1. stopping is set just after the thread starts, and the
  // one-second bound shows the wait ends on the stop rather than on some long timeout.
  std::thread stopped([&] { entered = load.Enter(callback, &first) ? 1 : -1; });
  stopping = true;
  const auto asked = std::chrono::steady_clock::now();
  stopped.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
  EXPECT_EQ(entered.load(), -1);
}

TEST(ServerLoadTest, ARefusalCountsAsBusyOnlyFromAServerThatAnswered) {
  // Default construction; only the per-server record of answers is checked here, by server index.
  ServerLoad load;
  EXPECT_FALSE(load.AnsweredLately(0));
  Ask(&load, ServerLoad::kRefused, 0);
  EXPECT_FALSE(load.AnsweredLately(0)) << "a refusal is no answer";
  Ask(&load, ServerLoad::kLater, 2);
  EXPECT_TRUE(load.AnsweredLately(2));
  EXPECT_FALSE(load.AnsweredLately(1));
  Ask(&load, ServerLoad::kServed, 1);
  EXPECT_TRUE(load.AnsweredLately(1));
  // A served answer also restarts the time since the last serve, so right after it the reading is
  // under a second.
  EXPECT_LT(load.SinceServedMs(), 1000u);
}

// Traced from the cases: the ceiling is firstDelayMs doubled for each busy answer in a row, held
// to 2000 ms (4000 becomes 2000, and 600000 is cut to 2000 even at zero in a row). A random above
// 1 acts as 1, so 10·4·7 gives 40. The jitter is the ceiling times random. Retry-After in seconds
// is added on top, capped at 60000 ms, and -1 adds nothing: 2000·0.5 + 5000 gives 6000.
TEST(BusyDelayTest, FullJitterUnderADoublingCeilingAtLeastRetryAfter) {
  struct Case {
    int busyInRow, retryAfter;
    DWORD firstDelayMs;
    double random;
    DWORD expected;
  } cases[] = {
      {0, -1, 1000, 1.0, 1000},      {1, -1, 1000, 1.0, 2000},  {1, -1, 1000, 0.5, 1000},
      {2, -1, 1000, 1.0, 2000},      {40, -1, 1000, 1.0, 2000}, {2, -1, 1000, 0.0, 0},
      {0, 5, 1000, 0.0, 5000},       {1, 5, 1000, 0.5, 6000},   {0, 3600, 1000, 0.0, 60000},
      {0, 0, 1000, 0.25, 250},       {0, -1, 600000, 1.0, 2000}, {2, -1, 10, 7.0, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.busyInRow << " in a row, Retry-After " << c.retryAfter
                                    << ", random " << c.random);
    EXPECT_EQ(BusyDelayMs(c.busyInRow, c.retryAfter, c.firstDelayMs, c.random), c.expected);
  }
}

}  // namespace
