#include "transfer/callback.h"

#include "transfer/headers.h"
#include "transfer/watchdog.h"

CCallback::CCallback(const std::atomic<bool>* stopping) : percent(0), stop(stopping) {}

void CCallback::BeginTransfer(const char* url) {
  responseStatus = 0;
  bound.Start(0);
  payment.Start(0);
  stalled = false;
  clock.Start(rules);
  lastProgress = 0;
  announced = 0;
  stopResult = S_OK;
  redirect.Start(url);
  retryAfter = -1;
  validator.clear();
  ReleaseBinding();
  std::lock_guard<std::mutex> hold(bindingLock);
  aborting = false;
}

void CCallback::BodyFrom(uint64_t from) {
  bound.Start(from);
  payment.Start(from);
  clock.Answered(from);
}

TransferResult CCallback::Result(HRESULT result) const {
  TransferResult transfer;
  transfer.result = result;
  transfer.status = responseStatus;
  transfer.connection = stopResult;
  transfer.answered = clock.answered();
  transfer.retryAfter = retryAfter;
  transfer.validator = validator;
  transfer.bound = bound.most();
  transfer.rules = rules;
  if (bound.Passed()) {
    transfer.cut = TransferResult::kTooLong;
  } else if (stalled) {
    transfer.cut = TransferResult::kStalled;
  } else if (redirect.refused()) {
    transfer.cut = TransferResult::kRedirectRefused;
  }
  return transfer;
}

void CCallback::SetBounds(uint64_t most, const StallRules& stallRules) {
  bound.SetMost(most);
  rules = stallRules;
}

bool CCallback::OutOfBounds(ULONG progress, ULONG statusCode) {
  if (statusCode == BINDSTATUS_REDIRECTING) {
    bound.Start(0);  // a new request, whose body starts from nothing
    payment.Start(0);
    clock.Start(rules);
  } else if (statusCode == BINDSTATUS_BEGINDOWNLOADDATA || statusCode == BINDSTATUS_DOWNLOADINGDATA ||
             statusCode == BINDSTATUS_ENDDOWNLOADDATA) {
    bound.Count(progress);
    // Headers end before a body begins.
    if (!clock.answered() && (bound.received() > 0 || statusCode == BINDSTATUS_BEGINDOWNLOADDATA)) {
      clock.Answered(0);
    }
  }
  if (clock.Stalled(bound.received())) stalled = true;
  return bound.Passed() || stalled;
}

bool CCallback::ArrivedWhole() const {
  return SUCCEEDED(stopResult) && (announced == 0 || lastProgress == announced);
}

// It counts no references and lives exactly as long as its owner.
// Besides the progress interface it hands out only IHttpNegotiate, so that
// urlmon tells it the status of the response.
HRESULT STDMETHODCALLTYPE CCallback::QueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_NOTIMPL;
  if (IsEqualIID(riid, IID_IHttpNegotiate)) {
    *object = static_cast<IHttpNegotiate*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOTIMPL;
}

ULONG STDMETHODCALLTYPE CCallback::AddRef() { return 0; }
ULONG STDMETHODCALLTYPE CCallback::Release() { return 0; }

// The binding is kept for a watchdog, which may have to abort it.
HRESULT STDMETHODCALLTYPE CCallback::OnStartBinding(DWORD, IBinding* started) {
  ReleaseBinding();
  std::lock_guard<std::mutex> hold(bindingLock);
  binding = started;
  if (binding != nullptr) binding->AddRef();
  if (binding != nullptr && aborting) binding->Abort();  // cut before it began
  return S_OK;
}

void CCallback::ReleaseBinding() {
  std::lock_guard<std::mutex> hold(bindingLock);
  if (binding != nullptr) binding->Release();
  binding = nullptr;
}

void CCallback::AbortBinding() {
  std::lock_guard<std::mutex> hold(bindingLock);
  if (binding != nullptr && !aborting) binding->Abort();
  aborting = true;
}

HRESULT STDMETHODCALLTYPE CCallback::GetPriority(LONG*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CCallback::OnLowResource(DWORD) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCallback::OnProgress(ULONG progress, ULONG progressMax,
                                                ULONG statusCode, LPCWSTR statusText) {
  // Both counts unsigned 32-bit; the quotient truncated toward zero. With no
  // maximum there is no percentage, and nothing limits it to 100.
  double quotient = progressMax == 0
                        ? 0.0
                        : static_cast<double>(static_cast<uint32_t>(progress)) * 100.0 /
                              static_cast<double>(static_cast<uint32_t>(progressMax));
  int32_t value = quotient >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(quotient);
  percent.store(value < 0 ? 0 : value, std::memory_order_relaxed);
  lastProgress = progress;
  // Only the final response's size counts: each report carries the size of
  // the response under way, and a redirect's own page is not the file.
  announced = statusCode == BINDSTATUS_REDIRECTING ? 0 : progressMax;
  if (OutOfBounds(progress, statusCode)) return E_ABORT;
  payment.Pay(bound.received(), stop);
  if (observer != nullptr && statusCode == BINDSTATUS_DOWNLOADINGDATA) observer->Arrived(progress);
  if (watchdog != nullptr) {
    if (clock.answered()) watchdog->Answered();
    watchdog->Arrived(bound.received());
  }
  // A redirect names its target in the status text: a file comes only over
  // http or https, and what started on https stays on it.
  if (statusCode == BINDSTATUS_REDIRECTING && !redirect.Follow(statusText)) return E_ABORT;
  // The launcher is closing: the transfer ends now, not when the file does.
  if (Closing()) return E_ABORT;
  return S_OK;
}

// Heard, not answered: the result tells whether the transfer broke off.
HRESULT STDMETHODCALLTYPE CCallback::OnStopBinding(HRESULT result, LPCWSTR) {
  stopResult = result;
  ReleaseBinding();
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CCallback::GetBindInfo(DWORD*, BINDINFO*) { return E_NOTIMPL; }
HRESULT STDMETHODCALLTYPE CCallback::OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) {
  return E_NOTIMPL;
}
HRESULT STDMETHODCALLTYPE CCallback::OnObjectAvailable(REFIID, IUnknown*) { return E_NOTIMPL; }

HRESULT STDMETHODCALLTYPE CCallback::BeginningTransaction(LPCWSTR, LPCWSTR, DWORD,
                                                          LPWSTR* additionalHeaders) {
  if (additionalHeaders != nullptr) *additionalHeaders = nullptr;
  return S_OK;
}

HRESULT STDMETHODCALLTYPE CCallback::OnResponse(DWORD responseCode, LPCWSTR responseHeaders,
                                                LPCWSTR, LPWSTR* additionalRequestHeaders) {
  if (additionalRequestHeaders != nullptr) *additionalRequestHeaders = nullptr;
  responseStatus = responseCode;
  if (!clock.answered()) clock.Answered(bound.received());  // the body's clock starts now
  retryAfter = RetryAfterOf(responseHeaders);
  validator = HeaderValue(responseHeaders, "etag:");
  if (validator.empty()) validator = HeaderValue(responseHeaders, "last-modified:");
  if (observer != nullptr) observer->Answered(responseCode, responseHeaders);
  return S_OK;
}
