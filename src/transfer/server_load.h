// How hard an update presses its servers. On a release day a server under
// load answers part of its clients "later": 503 or 429 (nginx's limit_conn
// and limit_req, a CDN's edge), or it refuses or drops a connection before
// a byte. Such an answer is no failure. The update asks again after a wait
// (BusyDelayMs), for as long as its busy budget lasts, and meanwhile lets
// fewer of its requests run at once.
//
// The requests of one update share a window: it starts at its ceiling (the
// read-ahead's transfers, so that a lone launcher on a healthy server keeps
// its pace), halves at a busy answer (once for the requests that were under
// way together) and grows by one for each window's worth of answers served:
// additive increase, multiplicative decrease, between 1 and the ceiling.
#ifndef ORVANEL_TRANSFER_SERVER_LOAD_H_
#define ORVANEL_TRANSFER_SERVER_LOAD_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32.h"

class CCallback;

// A server that answered anything within this long and then refuses a
// connection is busy, not down: a server that never answered, or has been
// silent this long, fails as any server that is down.
const DWORD kAnsweredLatelyMs = 60 * 1000;
// How long an update keeps asking busy servers without a single answer
// served: long enough to outlast a release's first rush, short enough that
// a player is not left waiting on a server that will not come back.
const DWORD kBusyBudgetMs = 10 * 60 * 1000;

class ServerLoad {
 public:
  // How a request's server answered.
  enum Answer {
    kServed,   // an answer that is not "later" (a 404 too: the server has room)
    kLater,    // 503 or 429
    kRefused,  // a refusal from a server that answered lately: busy, not heard
    kSilent,   // no answer at all: nothing learnt about the load
  };

  explicit ServerLoad(int ceiling = 16);

  // The most requests at once (at least 1); the window shrinks to it.
  void SetCeiling(int ceiling);
  // Waits until the window has room for one more request, and takes it.
  // False, at most 50 ms after the callback says stop, when it stops first.
  bool Enter(const CCallback& callback, uint64_t* ticket);
  // The request of ticket ended with answer from the base of that index.
  void Leave(uint64_t ticket, size_t base, Answer answer);

  // Whether the base of that index answered within kAnsweredLatelyMs.
  bool AnsweredLately(size_t base) const;
  // Milliseconds since an answer was last served, or since the update began.
  uint64_t SinceServedMs() const;
  // The requests the window lets run at once now.
  int Window() const;

 private:
  using Clock = std::chrono::steady_clock;

  mutable std::mutex lock_;
  std::condition_variable room_;
  int ceiling_;
  int window_;
  int servedSinceGrowth_ = 0;  // answers served since the window last grew
  int inFlight_ = 0;
  uint64_t tickets_ = 0;
  // A busy answer to a request that entered before the window last halved
  // says nothing new: the halving already answered it.
  uint64_t halvedAt_ = 0;
  Clock::time_point lastServed_;
  std::vector<Clock::time_point> answered_;  // by base; epoch: never
};

// The wait before a busy server is asked again, after busyInRow busy
// answers in a row (0 for the first): at least what its Retry-After asked
// (retryAfter seconds, -1 for none, counted up to a minute), and a random
// share (random, 0 to 1) of a ceiling that starts at firstDelayMs and
// doubles with each busy answer in a row up to 2 s: "full jitter", so that
// launchers refused together come back apart. The ceiling stays low
// because a busy answer costs a server little, and the window already
// holds a launcher to one request at a time: longer waits left a busy
// origin idle (docs/benchmarks.md, release day). A server that wants
// fewer asks says so with Retry-After.
DWORD BusyDelayMs(int busyInRow, int retryAfter, DWORD firstDelayMs, double random);

#endif  // ORVANEL_TRANSFER_SERVER_LOAD_H_
