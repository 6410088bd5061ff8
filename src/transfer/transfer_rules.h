// The small rules a transfer keeps to, each on its own: its stop, its
// bound (the most bytes a body may bring), its pace (StallRules and the
// clock that measures it), where it may be redirected, and what it pays
// into the player's rate cap. CCallback is given them; a watchdog beside a
// transfer reads the stop and the pace.
#ifndef ORVANEL_TRANSFER_TRANSFER_RULES_H_
#define ORVANEL_TRANSFER_TRANSFER_RULES_H_

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/win32.h"
#include "network/rate_limit.h"

// The most bytes a body without a signed size may bring: generous for any
// game file, but an endless body ends.
const uint64_t kMaxFileBytes = 8ull << 30;

// The one form of stop: the launcher closes (stopping), or Cancel was
// called (the read-ahead cancelling what runs ahead of a failure). Every
// wait of a transfer asks Closing. Any thread.
class StopSignal {
 public:
  explicit StopSignal(const std::atomic<bool>* stopping) : stopping_(stopping) {}
  bool Closing() const {
    return cancelled_.load(std::memory_order_acquire) ||
           (stopping_ != nullptr && stopping_->load(std::memory_order_acquire));
  }
  void Cancel() { cancelled_.store(true, std::memory_order_release); }

 private:
  const std::atomic<bool>* stopping_;
  std::atomic<bool> cancelled_{false};
};

// How a transfer must move on, or it counts as stalled (a transient
// failure, as a cut is): its headers must end within headersMs of the
// request, however they trickle in, and its body must bring at least
// floorBytesPerSecond over each floorWindowMs, as curl's --speed-limit.
struct StallRules {
  DWORD headersMs = 30000;
  DWORD floorBytesPerSecond = 1024;
  DWORD floorWindowMs = 30000;
};

// Where a transfer stands against its StallRules; one per transfer, on
// one thread.
class StallClock {
 public:
  // The request went out: the headers' time runs from now.
  void Start(const StallRules& rules);
  // The headers ended with bytes of the body in hand: the floor's first
  // window starts now.
  void Answered(uint64_t bytes);
  bool answered() const { return answered_; }
  // bytes: the body's bytes so far. True once the transfer has stalled.
  bool Stalled(uint64_t bytes);

 private:
  StallRules rules_;
  bool answered_ = false;
  std::chrono::steady_clock::time_point windowStart_ = std::chrono::steady_clock::now();
  uint64_t windowBytes_ = 0;  // the bytes in hand at windowStart_
};

// The body's bytes, counted past 4 GiB from the interfaces' 32-bit
// reports, against the most it may bring.
class BodyBound {
 public:
  void SetMost(uint64_t most) { most_ = most; }
  uint64_t most() const { return most_; }
  // A body starts: from its first byte, or (a resume) from byte from.
  void Start(uint64_t from) {
    received_ = from;
    last_ = static_cast<ULONG>(from);
  }
  // A data report's count. Reports come far less than 4 GiB apart: the step
  // since the last one is the difference of the counts, whatever wrapped.
  void Count(ULONG progress) {
    received_ += static_cast<ULONG>(progress - last_);
    last_ = progress;
  }
  uint64_t received() const { return received_; }
  bool Passed() const { return received_ > most_; }

 private:
  uint64_t most_ = UINT64_MAX;
  uint64_t received_ = 0;
  ULONG last_ = 0;
};

// Where a transfer may be redirected: only to http or https, and never
// from https back to plain http.
class RedirectRule {
 public:
  // The transfer starts at url.
  void Start(const char* url);
  // A redirect to url: whether it may be followed; a refusal is kept.
  bool Follow(LPCWSTR url);
  bool refused() const { return refused_; }

 private:
  bool secure_ = false;  // the transfer is on https so far
  bool refused_ = false;
};

// Whether a transfer on https (secure) or http may follow a redirect to url.
bool RedirectAllowed(bool secure, LPCWSTR url);

// What a transfer has paid into the update's rate cap (none: nullptr).
class RatePayment {
 public:
  void SetLimit(RateLimit* limit) { limit_ = limit; }
  // A body starts at byte from, which is not paid for again.
  void Start(uint64_t from) { paid_ = from; }
  // Pays for what arrived up to received; holding the report holds the
  // transfer's reads, and the sender waits on them.
  void Pay(uint64_t received, const StopSignal& stop) {
    if (limit_ == nullptr || received <= paid_) return;
    limit_->Take(received - paid_, [&stop] { return stop.Closing(); });
    paid_ = received;
  }

 private:
  RateLimit* limit_ = nullptr;
  uint64_t paid_ = 0;
};

#endif  // ORVANEL_TRANSFER_TRANSFER_RULES_H_
