// CCallback, the progress sink of every transfer, and the rules a transfer
// must keep to: its bound (the most bytes a body may bring) and its pace
// (StallRules), with the header helpers its answers are read with.
#ifndef ORVANEL_TRANSFER_CALLBACK_H_
#define ORVANEL_TRANSFER_CALLBACK_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32.h"
#include "network/rate_limit.h"
#include "transfer/transfer_observer.h"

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

// The most bytes a body without a signed size may bring: generous for any
// game file, but an endless body ends.
const uint64_t kMaxFileBytes = 8ull << 30;

// The progress sink of every transfer. It also answers for IHttpNegotiate,
// so that it learns the HTTP status: urlmon reports an error page as a
// successful download.
class Watchdog;

class CCallback : public IBindStatusCallback, public IHttpNegotiate {
 public:
  // stopping: once set (the launcher closes), the transfers of this
  // callback end at once.
  explicit CCallback(const std::atomic<bool>* stopping);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;

  HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) override;
  HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) override;
  HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) override;
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override;
  HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) override;
  HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) override;
  HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size, FORMATETC* format,
                                            STGMEDIUM* medium) override;
  HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) override;

  HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers, DWORD reserved,
                                                 LPWSTR* additionalHeaders) override;
  HRESULT STDMETHODCALLTYPE OnResponse(DWORD responseCode, LPCWSTR responseHeaders,
                                       LPCWSTR requestHeaders,
                                       LPWSTR* additionalRequestHeaders) override;

  // The current transfer's percentage; kept between transfers until the
  // next one reports.
  std::atomic<int32_t> percent;
  // The bytes of update files received so far, over every transfer of the
  // read-ahead (a console's progress; the screen shows percent).
  std::atomic<uint64_t> bytesArrived{0};
  // The files of the read-ahead that a patch made (a console's summary).
  std::atomic<int32_t> filesPatched{0};
  // The files of the read-ahead whose transfer has ended whole, ahead of
  // the walk or not (a console's count).
  std::atomic<int32_t> filesArrived{0};
  // With a signed index, what the update is expected to move: a file with
  // a patch or compressed copy offered counts at its smallest blob until
  // its transfer ends, then at what it took (0: unknown).
  std::atomic<uint64_t> bytesExpected{0};

  // What the transfer of url reported: its HTTP status (0 until the server
  // answers), whether it delivered all it announced (urlmon may call a body
  // cut short by the server a success), and whether it was sent somewhere
  // a transfer must not go. Worker thread only.
  void BeginTransfer(const char* url);
  // The body goes on from byte from of the file (a resume): the bound
  // counts the bytes already kept.
  void ResumeAt(uint64_t from) {
    received = from;
    paid = from;
    lastData = static_cast<ULONG>(from);
    if (clock.answered()) clock.Answered(from);
  }
  DWORD ResponseStatus() const { return responseStatus; }
  // What OnStopBinding said (INET_E_CANNOT_CONNECT, ...), S_OK until then.
  HRESULT StopResult() const { return stopResult; }
  bool ArrivedWhole() const;
  bool RedirectRefused() const { return redirectRefused; }
  // The seconds the server's Retry-After asked for, or -1.
  int RetryAfterSeconds() const { return retryAfter; }
  // Whoever else wants to hear of the transfers from now on, or nullptr.
  void SetObserver(TransferObserver* watcher) { observer = watcher; }
  // The bound of the transfers from now on: the most bytes a body may
  // have, and how it must move on. A body that passes its bound, or a
  // transfer that stalls, is aborted where it stands.
  void SetBounds(uint64_t mostBytes, const StallRules& rules);
  // The update's rate cap the transfers from now on pay into as their
  // bytes arrive, or nullptr for none.
  void SetRateLimit(RateLimit* limit) { rateLimit = limit; }
  // The body's bytes so far, counted past 4 GiB (the interface's counts
  // are 32-bit).
  uint64_t Received() const { return received; }
  // The transfer was aborted because its body passed its bound.
  bool BodyTooLong() const { return tooLong; }
  // The transfer was aborted because it stalled (StallRules); a watchdog
  // that ended a transfer for that says so.
  bool Stalled() const { return stalled; }
  void MarkStalled() { stalled = true; }
  // Why the transfer of the last BeginTransfer failed, in a few words
  // ("HTTP 404", "connection refused", ...), for a person to read.
  std::string FailureCause() const;
  const StallRules& Rules() const { return rules; }
  // The one form of stop: whether the transfers of this callback are to end
  // at once, because the launcher closes or Cancel was called. Every wait
  // of a transfer asks it.
  bool Closing() const;
  // Ends this callback's transfers for good (the read-ahead cancelling what
  // runs ahead of a failure). Any thread.
  void Cancel() { cancelled.store(true, std::memory_order_release); }
  // Aborts the transfer under way (its binding, once urlmon has begun it):
  // for a watchdog beside the transfer, since urlmon does not call back
  // while a server trickles its headers, or a body too slowly to fill its
  // buffer. Any thread.
  void AbortBinding();
  // The watchdog beside the transfer under way, told of its progress, or
  // nullptr. Transfer's thread only.
  void SetWatchdog(Watchdog* watching) { watchdog = watching; }

 private:
  const std::atomic<bool>* stopping;
  std::atomic<bool> cancelled{false};
  DWORD responseStatus;
  ULONG lastProgress;  // the last count of bytes reported
  ULONG announced;     // the size the response announced, 0 while none is known
  HRESULT stopResult;  // what OnStopBinding said, S_OK until then
  bool secure;         // the transfer is on https so far
  bool redirectRefused;
  int retryAfter;
  TransferObserver* observer = nullptr;
  // The bounds, and where the transfer stands against them.
  uint64_t mostBytes = UINT64_MAX;
  StallRules rules;
  uint64_t received = 0;
  RateLimit* rateLimit = nullptr;
  uint64_t paid = 0;  // of received, what rateLimit has been paid for
  ULONG lastData = 0;  // the last 32-bit count of a data report
  bool tooLong = false;
  bool stalled = false;
  StallClock clock;
  std::mutex bindingLock;       // binding and aborting, for AbortBinding's thread
  IBinding* binding = nullptr;  // of the transfer under way, from OnStartBinding
  bool aborting = false;        // AbortBinding has been asked for it
  Watchdog* watchdog = nullptr;

  void ReleaseBinding();

  // Whether the transfer has passed a bound; aborts it when so.
  bool OutOfBounds(ULONG progress, ULONG statusCode);
};

// The value of the first header of that name (lower case, with its colon)
// among response headers, without the spaces around it; "" when there is
// none.
std::string HeaderValue(LPCWSTR headers, const char* lowerName);

// The seconds of a "Retry-After: N" among response headers (CR LF
// separated), or -1 when there is none or it is a date.
int RetryAfterOf(LPCWSTR headers);

// Whether a transfer on https (secure) or http may follow a redirect to url:
// only to http or https, and never from https back to plain http.
bool RedirectAllowed(bool secure, LPCWSTR url);

#endif  // ORVANEL_TRANSFER_CALLBACK_H_
