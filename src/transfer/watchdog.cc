/*
 * Runs a thread that looks every 50 ms at the stop signal and the body's count, and runs cut at
 * most once when either calls for it. The destructor sets done_ under the lock, wakes the thread
 * and joins it.
 */
#include "transfer/watchdog.h"

#include <chrono>
#include <utility>

namespace {

const auto kLookEvery = std::chrono::milliseconds(50);

}  // namespace

Watchdog::Watchdog(const StopSignal& stop, const StallRules& rules, std::function<void()> cut)
    : stop_(stop), cut_(std::move(cut)) {
  clock_.Start(rules);
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    done_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void Watchdog::Watch() {
  std::unique_lock<std::mutex> hold(lock_);
  // Each timeout of the wait is one look; the loop ends when done_ is set. Answered is handed to
  // the clock here because only this thread touches it.
  while (!wake_.wait_for(hold, kLookEvery, [this] { return done_; })) {
    if (answered_.load() && !clock_.answered()) clock_.Answered(bytes_.load());
    if (stop_.Closing()) {
      stopped_.store(true);
    } else if (clock_.Stalled(bytes_.load())) {
      stalled_.store(true);
    } else {
      continue;
    }
    cut_();
    return;
  }
}
