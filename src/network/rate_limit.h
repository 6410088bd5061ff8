// The player's cap on an update's download rate (Launcher.ini's
// MaxDownloadRate, orvanel-update --limit-rate): one token bucket that
// every transfer of the update pays into as its bytes arrive, so that
// parallel transfers together keep under it and the player's game or call
// keeps the rest of the line.
#ifndef ORVANEL_NETWORK_RATE_LIMIT_H_
#define ORVANEL_NETWORK_RATE_LIMIT_H_

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class RateLimit {
 public:
  // The time and the waits it is measured with: the steady clock and real
  // sleeps, or a test's own.
  class Clock {
   public:
    virtual ~Clock() = default;
    virtual double Seconds() = 0;
    virtual void Sleep(double seconds) = 0;
  };

  // bytesPerSecond above 0; clock: nullptr for the steady clock.
  explicit RateLimit(uint64_t bytesPerSecond, Clock* clock = nullptr)
      : rate_(static_cast<double>(bytesPerSecond)), clock_(clock != nullptr ? clock : &steady_) {}
  RateLimit(const RateLimit&) = delete;
  RateLimit& operator=(const RateLimit&) = delete;

  uint64_t BytesPerSecond() const { return static_cast<uint64_t>(rate_); }

  // Pays for bytes that have arrived: returns once the cap allows them, or
  // as soon as stop says so (checked every kSliceSeconds). The bytes are
  // booked in the order the transfers report them, so that each waits its
  // turn. Any thread.
  void Take(uint64_t bytes, const std::function<bool()>& stop) {
    double until;
    {
      std::lock_guard<std::mutex> hold(lock_);
      const double now = clock_->Seconds();
      // The bytes pass at the cap after those booked before them; a
      // transfer may run at most kBurstSeconds of the cap ahead of that.
      due_ = std::max(due_, now) + static_cast<double>(bytes) / rate_;
      until = due_ - kBurstSeconds;
    }
    for (double now = clock_->Seconds(); now < until && !stop(); now = clock_->Seconds()) {
      clock_->Sleep(std::min(until - now, kSliceSeconds));
    }
  }

  static constexpr double kBurstSeconds = 0.05;
  static constexpr double kSliceSeconds = 0.05;

 private:
  class SteadyClock : public Clock {
   public:
    double Seconds() override {
      return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
    }
    void Sleep(double seconds) override {
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    }
  };

  const double rate_;
  SteadyClock steady_;
  Clock* clock_;
  std::mutex lock_;
  double due_ = 0;  // when the bytes booked so far have passed at the cap
};

#endif  // ORVANEL_NETWORK_RATE_LIMIT_H_
