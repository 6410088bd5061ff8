// CCallback: the percentage of the transfer under way, and its HTTP status.
#include "transfer/callback.h"

#include <cstdio>
#include <cstring>

#include "transfer/watchdog.h"

CCallback::CCallback(const std::atomic<bool>* stopping)
    : percent(0),
      stopping(stopping),
      responseStatus(0),
      lastProgress(0),
      announced(0),
      stopResult(S_OK),
      secure(false),
      redirectRefused(false),
      retryAfter(-1) {}

namespace {

// Whether text starts with the ASCII scheme, letters in either case.
template <class Char>
bool HasScheme(const Char* text, const char* scheme) {
  for (; *scheme != '\0'; ++text, ++scheme) {
    Char c = *text;
    if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    if (c != static_cast<Char>(*scheme)) return false;
  }
  return true;
}

}  // namespace

bool RedirectAllowed(bool secure, LPCWSTR url) {
  if (url == nullptr) return false;
  if (HasScheme(url, "https://")) return true;
  return !secure && HasScheme(url, "http://");
}

void CCallback::BeginTransfer(const char* url) {
  responseStatus = 0;
  received = 0;
  paid = 0;
  lastData = 0;
  tooLong = false;
  stalled = false;
  clock.Start(rules);
  lastProgress = 0;
  announced = 0;
  stopResult = S_OK;
  secure = url != nullptr && HasScheme(url, "https://");
  redirectRefused = false;
  retryAfter = -1;
  ReleaseBinding();
  std::lock_guard<std::mutex> hold(bindingLock);
  aborting = false;
}

namespace {

std::string Seconds(DWORD milliseconds) {
  char text[32];
  snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
  return text;
}

}  // namespace

std::string CCallback::FailureCause() const {
  if (tooLong) return "its body passed its bound of " + std::to_string(mostBytes) + " bytes";
  if (stalled) {
    return clock.answered()
               ? "it stalled: under " + std::to_string(rules.floorBytesPerSecond) +
                     " bytes a second for " + Seconds(rules.floorWindowMs)
               : "timed out: no answer within " + Seconds(rules.headersMs);
  }
  if (redirectRefused) return "a redirect to a URL that is neither https nor plain http from http";
  if (responseStatus >= 300) return "HTTP " + std::to_string(responseStatus);
  switch (stopResult) {
    case INET_E_CANNOT_CONNECT: return "cannot connect (connection refused, or no route)";
    case INET_E_RESOURCE_NOT_FOUND: return "the server's name was not found";
    case INET_E_CONNECTION_TIMEOUT: return "timed out";
    default: break;
  }
  if (responseStatus == 0) return "no answer";
  return "the connection broke before the body's end";
}

void CCallback::SetBounds(uint64_t most, const StallRules& stallRules) {
  mostBytes = most;
  rules = stallRules;
}

bool CCallback::OutOfBounds(ULONG progress, ULONG statusCode) {
  if (statusCode == BINDSTATUS_REDIRECTING) {
    received = 0;  // a new request, whose body starts from nothing
    paid = 0;
    lastData = 0;
    clock.Start(rules);
  } else if (statusCode == BINDSTATUS_BEGINDOWNLOADDATA || statusCode == BINDSTATUS_DOWNLOADINGDATA ||
             statusCode == BINDSTATUS_ENDDOWNLOADDATA) {
    // Reports come far less than 4 GiB apart: the step since the last one
    // is the difference of the 32-bit counts, whatever wrapped between.
    received += static_cast<ULONG>(progress - lastData);
    lastData = progress;
    // Headers end before a body begins.
    if (!clock.answered() && (received > 0 || statusCode == BINDSTATUS_BEGINDOWNLOADDATA)) {
      clock.Answered(0);
    }
  }
  if (received > mostBytes) tooLong = true;
  if (clock.Stalled(received)) stalled = true;
  return tooLong || stalled;
}

void StallClock::Start(const StallRules& rules) {
  rules_ = rules;
  answered_ = false;
  windowStart_ = std::chrono::steady_clock::now();
  windowBytes_ = 0;
}

void StallClock::Answered(uint64_t bytes) {
  answered_ = true;
  windowStart_ = std::chrono::steady_clock::now();
  windowBytes_ = bytes;
}

bool StallClock::Stalled(uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  const long long elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - windowStart_).count();
  // The headers' time counts from the request, not from the last header
  // line: a server that trickles header lines cannot hold the transfer.
  if (!answered_) return elapsed > static_cast<long long>(rules_.headersMs);
  if (elapsed < static_cast<long long>(rules_.floorWindowMs)) return false;
  uint64_t floor = static_cast<uint64_t>(rules_.floorBytesPerSecond) * rules_.floorWindowMs / 1000;
  bool slow = bytes - windowBytes_ < floor;
  windowStart_ = now;
  windowBytes_ = bytes;
  return slow;
}

bool CCallback::ArrivedWhole() const {
  return SUCCEEDED(stopResult) && (announced == 0 || lastProgress == announced);
}

// It counts no references and lives exactly as long as its CDownloadFile.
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

// The binding is kept for Watch, which may have to abort it.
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

bool CCallback::Closing() const {
  return cancelled.load(std::memory_order_acquire) ||
         (stopping != nullptr && stopping->load(std::memory_order_acquire));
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
  // What arrived pays into the rate cap: holding the report holds the
  // transfer's reads, and the sender waits on them.
  if (rateLimit != nullptr && received > paid) {
    rateLimit->Take(received - paid, [this] { return Closing(); });
    paid = received;
  }
  if (observer != nullptr && statusCode == BINDSTATUS_DOWNLOADINGDATA) observer->Arrived(progress);
  if (watchdog != nullptr) {
    if (clock.answered()) watchdog->Answered();
    watchdog->Arrived(received);
  }
  // A redirect names its target in the status text: a file comes only over
  // http or https, and what started on https stays on it.
  if (statusCode == BINDSTATUS_REDIRECTING) {
    if (!RedirectAllowed(secure, statusText)) {
      redirectRefused = true;
      return E_ABORT;
    }
    secure = HasScheme(statusText, "https://");
  }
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
  if (!clock.answered()) clock.Answered(received);  // the body's clock starts now
  retryAfter = RetryAfterOf(responseHeaders);
  if (observer != nullptr) observer->Answered(responseCode, responseHeaders);
  return S_OK;
}

std::string HeaderValue(LPCWSTR headers, const char* lowerName) {
  if (headers == nullptr) return "";
  const size_t length = strlen(lowerName);
  for (const WCHAR* line = headers; *line != 0;) {
    size_t i = 0;
    while (i < length && line[i] != 0 &&
           (line[i] == lowerName[i] ||
            (line[i] >= 'A' && line[i] <= 'Z' && line[i] + 32 == lowerName[i]))) {
      ++i;
    }
    if (i == length) {
      const WCHAR* value = line + i;
      while (*value == ' ' || *value == '\t') ++value;
      std::string text;
      for (; *value != 0 && *value != '\r' && *value != '\n'; ++value) {
        text += *value < 0x80 ? static_cast<char>(*value) : '?';
      }
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
      return text;
    }
    while (*line != 0 && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  return "";
}

int RetryAfterOf(LPCWSTR headers) {
  std::string value = HeaderValue(headers, "retry-after:");
  long seconds = 0;
  size_t count = 0;
  for (; count < value.size() && count < 9 && value[count] >= '0' && value[count] <= '9'; ++count) {
    seconds = seconds * 10 + (value[count] - '0');
  }
  return count > 0 ? static_cast<int>(seconds) : -1;  // an HTTP date: not understood
}
