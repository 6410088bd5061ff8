// The watchdog beside a transfer: it cuts the transfer when its stop says
// so, or when the headers or the body stall under the StallRules,
// and never a transfer that keeps moving. Every check waits for the state,
// within a bound; none sleeps a fixed time before it looks.
#include "transfer/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Waits up to two seconds for cut to have run.
bool CutWithin2s(const std::atomic<int>& cuts) {
  for (auto until = Clock::now() + std::chrono::seconds(2); Clock::now() < until;) {
    if (cuts.load() > 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

StallRules Quick() {
  StallRules rules;
  rules.headersMs = 150;
  rules.floorBytesPerSecond = 1024;
  rules.floorWindowMs = 200;
  return rules;
}

TEST(Watchdog, CutsATransferWhenItsStopSaysSo) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "the launcher closes");
    std::atomic<bool> stopping{false};
    StopSignal stop(&stopping);
    std::atomic<int> cuts{0};
    Watchdog watchdog(stop, StallRules(), [&cuts] { ++cuts; });  // no stall for a long while
    if (cancel) {
      stop.Cancel();
    } else {
      stopping.store(true);
    }
    ASSERT_TRUE(CutWithin2s(cuts));
    EXPECT_TRUE(watchdog.Stopped());
    EXPECT_FALSE(watchdog.Stalled());
  }
}

TEST(Watchdog, CutsHeadersOrABodyThatStall) {
  for (bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "a body under the floor" : "no headers in time");
    StopSignal stop(nullptr);
    std::atomic<int> cuts{0};
    Watchdog watchdog(stop, Quick(), [&cuts] { ++cuts; });
    if (answered) {
      watchdog.Answered();
      watchdog.Arrived(10);  // ten bytes, then nothing
    }
    ASSERT_TRUE(CutWithin2s(cuts));
    EXPECT_TRUE(watchdog.Stalled());
    EXPECT_FALSE(watchdog.Stopped());
    EXPECT_EQ(cuts.load(), 1) << "cut runs once";
  }
}

TEST(Watchdog, LeavesATransferThatKeepsMoving) {
  StopSignal stop(nullptr);
  StallRules rules = Quick();
  rules.floorWindowMs = 1000;  // a busy machine may hold this thread back a while
  std::atomic<int> cuts{0};
  {
    Watchdog watchdog(stop, rules, [&cuts] { ++cuts; });
    watchdog.Answered();
    // Two of its windows and more at 64 KiB a second, well over the floor.
    uint64_t bytes = 0;
    for (auto until = Clock::now() + std::chrono::milliseconds(2200); Clock::now() < until;) {
      bytes += 640;
      watchdog.Arrived(bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(watchdog.Stalled());
  }
  EXPECT_EQ(cuts.load(), 0);
}

}  // namespace
