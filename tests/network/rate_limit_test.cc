// The update's rate cap, on a clock of the test's own: what transfers
// together may take in any stretch of time, and that a stop ends a wait.
#include "network/rate_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Time that passes only when the cap sleeps, with every sleep recorded.
class FakeClock : public RateLimit::Clock {
 public:
  double Seconds() override { return now; }
  void Sleep(double seconds) override {
    sleeps.push_back(seconds);
    now += seconds;
  }
  double now = 1000;
  std::vector<double> sleeps;
};

const auto kNeverStop = [] { return false; };

TEST(RateLimit, ReportsTakeTheirTimeAtTheCap) {
  FakeClock clock;
  RateLimit limit(1 << 20, &clock);
  // Ten seconds' worth in the 16 KiB reports of a transfer, arriving as
  // fast as the cap lets them.
  for (int i = 0; i < 640; ++i) limit.Take(16 << 10, kNeverStop);
  EXPECT_NEAR(clock.now - 1000, 10.0 - RateLimit::kBurstSeconds, 0.001);
  for (double slept : clock.sleeps) EXPECT_LE(slept, RateLimit::kSliceSeconds + 1e-9);
}

TEST(RateLimit, AnIdleLinkSavesUpOnlyItsBurst) {
  FakeClock clock;
  RateLimit limit(100000, &clock);
  limit.Take(1000, kNeverStop);
  EXPECT_EQ(clock.now, 1000);  // within the burst: no wait
  clock.now += 60;             // a minute with nothing to fetch
  const double start = clock.now;
  limit.Take(100000, kNeverStop);  // a second's worth at once
  EXPECT_NEAR(clock.now - start, 1.0 - RateLimit::kBurstSeconds, 0.001);
}

TEST(RateLimit, TransfersShareOneCap) {
  FakeClock clock;
  RateLimit limit(1 << 20, &clock);
  // Four transfers reporting in turn share the second: together they take
  // what one alone would.
  for (int i = 0; i < 64; ++i) {
    for (int transfer = 0; transfer < 4; ++transfer) limit.Take(4 << 10, kNeverStop);
  }
  EXPECT_NEAR(clock.now - 1000, 1.0 - RateLimit::kBurstSeconds, 0.001);
}

TEST(RateLimit, AStopEndsTheWaitWithinASlice) {
  FakeClock clock;
  RateLimit limit(1024, &clock);
  int asked = 0;
  limit.Take(1 << 20, [&] { return ++asked > 3; });  // a thousand seconds' worth
  EXPECT_LE(clock.now - 1000, 3 * RateLimit::kSliceSeconds + 1e-9);
}

}  // namespace
