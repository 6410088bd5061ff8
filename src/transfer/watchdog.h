// A transfer watched from beside it. The calls that move a transfer block
// in the system (URLDownloadToFileA, WinINet's requests and reads) and
// call back only when bytes arrive; a server that trickles its headers or
// its body a byte at a time would hold them for ever. The watchdog's
// thread ends the transfer (cut) when its stop says so (Closing), or when
// the transfer stalls under its StallRules.
#ifndef ORVANEL_TRANSFER_WATCHDOG_H_
#define ORVANEL_TRANSFER_WATCHDOG_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "transfer/transfer_rules.h"

class Watchdog {
 public:
  // Watches a transfer held to stop and rules; cut runs at most once, on
  // the watchdog's thread.
  Watchdog(const StopSignal& stop, const StallRules& rules, std::function<void()> cut);
  ~Watchdog();  // stops watching; returns once cut has run, if it runs

  // The headers have ended; bytes of the body arrived so far. Any thread.
  void Answered() { answered_.store(true); }
  void Arrived(uint64_t bytes) { bytes_.store(bytes); }
  bool Stalled() const { return stalled_.load(); }
  bool Stopped() const { return stopped_.load(); }

 private:
  void Watch();

  const StopSignal& stop_;
  std::function<void()> cut_;
  StallClock clock_;  // the watching thread's alone
  std::atomic<bool> answered_{false}, stalled_{false}, stopped_{false};
  std::atomic<uint64_t> bytes_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool done_ = false;
  std::thread thread_;
};

#endif  // ORVANEL_TRANSFER_WATCHDOG_H_
