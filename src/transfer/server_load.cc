/*
 * Limits how many requests of an update run at once, and computes the wait before a busy server is
 * asked again. Each request calls Enter, which waits under lock_ until inFlight_ is below window_
 * and hands out a rising ticket, and then Leave with that ticket and its answer. Leave records
 * when each base last answered, grows or halves the window, and wakes the waiters through room_.
 */
#include "transfer/server_load.h"

#include <algorithm>

#include "transfer/callback.h"

namespace {

const int kMostRetryAfterSeconds = 60;
const DWORD kBusyBackoffCeilingMs = 2 * 1000;
const auto kStopSlice = std::chrono::milliseconds(50);

}  // namespace

ServerLoad::ServerLoad(int ceiling)
    : ceiling_(std::max(ceiling, 1)), window_(ceiling_), lastServed_(Clock::now()) {}

void ServerLoad::SetCeiling(int ceiling) {
  std::lock_guard<std::mutex> hold(lock_);
  ceiling_ = std::max(ceiling, 1);
  window_ = std::min(window_, ceiling_);
}

bool ServerLoad::Enter(const CCallback& callback, uint64_t* ticket) {
  std::unique_lock<std::mutex> hold(lock_);
  // wait_for with a 50 ms slice, not a plain wait, so that a stop is seen even when no Leave comes
  // to notify.
  while (inFlight_ >= window_) {
    if (callback.Closing()) return false;
    room_.wait_for(hold, kStopSlice);
  }
  if (callback.Closing()) return false;
  ++inFlight_;
  *ticket = ++tickets_;
  return true;
}

void ServerLoad::Leave(uint64_t ticket, size_t base, Answer answer) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    --inFlight_;
    if (answer == kServed || answer == kLater) {
      if (answered_.size() <= base) answered_.resize(base + 1);
      answered_[base] = Clock::now();
    }
    if (answer == kServed) {
      lastServed_ = Clock::now();
      if (++servedSinceGrowth_ >= window_) {
        window_ = std::min(window_ + 1, ceiling_);
        servedSinceGrowth_ = 0;
      }
    } else if ((answer == kLater || answer == kRefused) && ticket > halvedAt_) {
      window_ = std::max(window_ / 2, 1);
      servedSinceGrowth_ = 0;
      halvedAt_ = tickets_;
    }
  }
  room_.notify_all();
}

bool ServerLoad::AnsweredLately(size_t base) const {
  std::lock_guard<std::mutex> hold(lock_);
  if (base >= answered_.size() || answered_[base] == Clock::time_point()) return false;
  return Clock::now() - answered_[base] < std::chrono::milliseconds(kAnsweredLatelyMs);
}

uint64_t ServerLoad::SinceServedMs() const {
  std::lock_guard<std::mutex> hold(lock_);
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastServed_).count());
}

int ServerLoad::Window() const {
  std::lock_guard<std::mutex> hold(lock_);
  return window_;
}

DWORD BusyDelayMs(int busyInRow, int retryAfter, DWORD firstDelayMs, double random) {
  DWORD ceiling = std::min(firstDelayMs, kBusyBackoffCeilingMs);
  // With firstDelayMs 1000, busyInRow 0 keeps a ceiling of 1000 ms; busyInRow 1 or more gives 2000
  // ms, the cap.
  for (int i = 0; i < busyInRow && ceiling < kBusyBackoffCeilingMs; ++i) {
    ceiling = std::min(ceiling * 2, kBusyBackoffCeilingMs);
  }
  random = std::min(std::max(random, 0.0), 1.0);
  const DWORD spread = static_cast<DWORD>(ceiling * random);
  if (retryAfter < 0) return spread;
  // Retry-After 90 with random 0.5 and a ceiling of 1000 ms gives 60000 + 500 = 60500 ms.
  return static_cast<DWORD>(std::min(retryAfter, kMostRetryAfterSeconds)) * 1000 + spread;
}
