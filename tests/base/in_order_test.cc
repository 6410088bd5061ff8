// Work on several threads taken in order: every item's result is taken
// once, in the items' order, never more than `ahead` of them waiting; a
// take that says stop ends the work.
#include "base/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace {

TEST(InOrderOnThreads, TakesEveryResultInOrderWithAtMostAheadWaiting) {
  struct Case {
    size_t count, threads, ahead;
  } cases[] = {{0, 2, 4}, {1, 4, 1}, {100, 2, 1}, {1000, 4, 3}, {1000, 16, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items, " << c.threads << " threads, ahead "
                                    << c.ahead);
    std::vector<int> results(c.count, -1);
    std::vector<size_t> taken;
    std::atomic<size_t> started{0};
    std::atomic<size_t> mostWaiting{0};
    std::atomic<size_t> takenCount{0};
    std::mutex threadsSeen;
    InOrderOnThreads(
        c.count, c.threads, c.ahead,
        [&](size_t i, size_t thread) {
          EXPECT_LT(thread, c.threads);
          const size_t waiting = ++started - takenCount.load();
          size_t most = mostWaiting.load();
          while (waiting > most && !mostWaiting.compare_exchange_weak(most, waiting)) {
          }
          // Items of unequal cost, so that later ones often end first.
          volatile unsigned spin = 0;
          for (unsigned k = 0; k < (i % 7) * 2000; ++k) spin = spin + k;
          results[i] = static_cast<int>(i);
        },
        [&](size_t i) {
          EXPECT_EQ(results[i], static_cast<int>(i)) << "taken after its work ended";
          taken.push_back(i);
          ++takenCount;
          return true;
        });
    ASSERT_EQ(taken.size(), c.count);
    for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken[i], i);
    EXPECT_LE(mostWaiting.load(), c.ahead);
  }
}

TEST(InOrderOnThreads, ATakeThatSaysStopEndsTheWork) {
  std::atomic<size_t> worked{0};
  std::vector<size_t> taken;
  InOrderOnThreads(
      1000, 2, 4, [&](size_t, size_t) { ++worked; },
      [&](size_t i) {
        taken.push_back(i);
        return i < 9;
      });
  EXPECT_EQ(taken.size(), 10u) << "take is called no more after it said stop";
  EXPECT_LE(worked.load(), 10u + 4u) << "no item is started past those allowed to wait";
}

}  // namespace
