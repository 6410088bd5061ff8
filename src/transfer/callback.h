// CCallback, the progress sink that urlmon calls back (IBindStatusCallback,
// and IHttpNegotiate, so that it learns the HTTP status: urlmon reports an
// error page as a successful download). It turns those calls into the
// transfer's percentage and its TransferResult, and holds the transfer to
// the rules it is given (transfer_rules.h): its stop, its bound and pace,
// where it may be redirected, what it pays into the rate cap.
#ifndef ORVANEL_TRANSFER_CALLBACK_H_
#define ORVANEL_TRANSFER_CALLBACK_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32.h"
#include "network/rate_limit.h"
#include "transfer/transfer_observer.h"
#include "transfer/transfer_result.h"
#include "transfer/transfer_rules.h"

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

  // The transfer's percentage, as its last report gave it.
  std::atomic<int32_t> percent;

  // A transfer of url begins: what the last one saw is forgotten.
  void BeginTransfer(const char* url);
  // The headers of a transfer whose answer did not come through urlmon
  // ended, and its body goes on from byte from of the file (a resume): the
  // bound counts the bytes already kept.
  void BodyFrom(uint64_t from);
  // What the transfer begun last came to, as far as this sink saw it, had
  // it ended with result.
  TransferResult Result(HRESULT result) const;
  // Whether all that the final response announced arrived (urlmon may call
  // a body cut short by the server a success).
  bool ArrivedWhole() const;

  // The rules of the transfers from now on: the most bytes a body may
  // have, and how it must move on. A body that passes its bound, or a
  // transfer that stalls, is aborted where it stands.
  void SetBounds(uint64_t mostBytes, const StallRules& rules);
  const StallRules& Rules() const { return rules; }
  // The update's rate cap the transfers from now on pay into as their
  // bytes arrive, or nullptr for none.
  void SetRateLimit(RateLimit* limit) { payment.SetLimit(limit); }
  // The body's bytes so far, counted past 4 GiB.
  uint64_t Received() const { return bound.received(); }
  // A watchdog beside the transfer ended it because it stalled.
  void MarkStalled() { stalled = true; }

  // Whoever else wants to hear of the transfers from now on, or nullptr.
  void SetObserver(TransferObserver* watcher) { observer = watcher; }
  // The watchdog beside the transfer under way, told of its progress, or
  // nullptr. Transfer's thread only.
  void SetWatchdog(Watchdog* watching) { watchdog = watching; }
  // Aborts the transfer under way (its binding, once urlmon has begun it):
  // for a watchdog beside the transfer, since urlmon does not call back
  // while a server trickles its headers, or a body too slowly to fill its
  // buffer. Any thread.
  void AbortBinding();

  // The stop every wait of these transfers asks.
  const StopSignal& Stop() const { return stop; }
  bool Closing() const { return stop.Closing(); }
  // Ends this callback's transfers for good. Any thread.
  void Cancel() { stop.Cancel(); }

 private:
  StopSignal stop;
  BodyBound bound;
  StallRules rules;
  StallClock clock;
  RatePayment payment;
  RedirectRule redirect;
  bool stalled = false;
  // What urlmon told of the transfer under way.
  DWORD responseStatus = 0;
  HRESULT stopResult = S_OK;  // what OnStopBinding said, S_OK until then
  int retryAfter = -1;
  std::string validator;   // the answer's ETag, else its Last-Modified
  ULONG lastProgress = 0;  // the last count of bytes reported
  ULONG announced = 0;     // the size the response announced, 0 while none is known
  TransferObserver* observer = nullptr;
  Watchdog* watchdog = nullptr;
  std::mutex bindingLock;       // binding and aborting, for AbortBinding's thread
  IBinding* binding = nullptr;  // of the transfer under way, from OnStartBinding
  bool aborting = false;        // AbortBinding has been asked for it

  void ReleaseBinding();
  // Whether the transfer has passed its bound or stalled.
  bool OutOfBounds(ULONG progress, ULONG statusCode);
};

#endif  // ORVANEL_TRANSFER_CALLBACK_H_
