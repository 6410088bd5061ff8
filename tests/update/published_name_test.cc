// The name of the file in transfer, published by the worker and read by
// the screen every frame.
#include "update/published_name.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(PublishedNameTest, ReaderNeverSeesHalfOfTwoNames) {
  PublishedName name;
  std::string a(200, 'a'), b(120, 'b');
  // After each write the writer waits for one whole read: the next write
  // then overlaps the reader's next read, however the threads are
  // scheduled, and a reader that keeps retrying always gets a quiet moment.
  std::atomic<int> reads{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      name.Set(i % 2 ? a.c_str() : b.c_str());
      int before = reads.load();
      while (reads.load() == before) std::this_thread::yield();
    }
    done = true;
  });
  std::string torn;
  while (!done.load()) {
    char out[PublishedName::kSize];
    name.Get(out);
    std::string seen = out;
    if (torn.empty() && !seen.empty() && seen != a && seen != b) torn = seen;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, "") << "a read mixed two names";
  EXPECT_GE(reads.load(), 20000);
}

}  // namespace
