/*
 * Runs numbered items on a pool of threads while the calling thread takes their results strictly
 * in index order. Workers claim the next index under one mutex, and may claim it only while it is
 * below the count of results taken plus ahead. The caller waits on each item's done flag, calls
 * take, then publishes taken and stopped, which either let more workers start or make them return.
 * Every change is announced on the one condition variable.
 */
#include "base/in_order.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

void InOrderOnThreads(size_t count, size_t threads, size_t ahead,
                      const std::function<void(size_t i, size_t thread)>& work,
                      const std::function<bool(size_t i)>& take) {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<char> done(count, 0);
  size_t next = 0, taken = 0;
  bool stopped = false;
  // With ahead 0 the wait at 187 would never pass for item 0 (0 < 0 + 0 is false), so every thread
  // and the caller would wait forever.
  ahead = std::max<size_t>(ahead, 1);
  std::vector<std::thread> pool;
  for (size_t t = 0; t < std::min(threads, count); ++t) {
    pool.emplace_back([&, t] {
      for (;;) {
        size_t i;
        {
          std::unique_lock<std::mutex> hold(lock);
          changed.wait(hold, [&] { return stopped || next == count || next < taken + ahead; });
          if (stopped || next == count) return;
          i = next++;
        }
        work(i, t);
        std::lock_guard<std::mutex> hold(lock);
        done[i] = 1;
        changed.notify_all();
      }
    });
  }
  for (size_t i = 0; i < count; ++i) {
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [&] { return done[i] != 0; });
    }
    const bool more = take(i);
    std::lock_guard<std::mutex> hold(lock);
    taken = i + 1;
    stopped = !more;
    changed.notify_all();
    // Items already running finish their work, but their take is never called; the join below
    // waits for them.
    if (stopped) break;
  }
  for (std::thread& thread : pool) thread.join();
}

size_t CoresUpTo(size_t most) {
  return std::max<size_t>(1, std::min<size_t>(most, std::thread::hardware_concurrency()));
}
