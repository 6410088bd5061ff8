// One WinINet request of a resumed transfer: its session, which a watchdog
// may close from its own thread to end what the request waits for, the
// request itself, and what its answer says.
#ifndef ORVANEL_TRANSFER_WININET_REQUEST_H_
#define ORVANEL_TRANSFER_WININET_REQUEST_H_

#include <atomic>
#include <string>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/transfer_result.h"
#include "transfer/watchdog.h"

// A WinINet session, closed once: by Close from any thread, or when it goes.
class WininetSession {
 public:
  // receiveTimeoutMs: how long a read waits for the next byte.
  explicit WininetSession(DWORD receiveTimeoutMs);
  ~WininetSession() { Close(); }
  HINTERNET handle() const { return handle_.load(); }
  void Close();

 private:
  std::atomic<HINTERNET> handle_;
};

// A WinINet request, closed when it goes.
class WininetRequest {
 public:
  ~WininetRequest() {
    if (handle != nullptr) InternetCloseHandle(handle);
  }
  HINTERNET handle = nullptr;
};

// InternetOpenUrlA with the request's extra header lines, waiting for the
// answer's headers. nullptr when no answer came, with error set: WinINet's
// error, or ERROR_INTERNET_OPERATION_CANCELLED when the watchdog cut the
// transfer first.
HINTERNET AskFor(const WininetSession& session, const std::string& url, const std::string& headers,
                 const Watchdog& watchdog, DWORD* error);

// The answer's status line and headers, CR LF separated; "" when none.
std::string ResponseHeaders(HINTERNET request);

// WinINet's reason for no answer as urlmon names it (INET_E_*).
HRESULT CauseOf(DWORD error);

// What a request to url that got no answer (AskFor's nullptr, with its
// error) comes to: stopped, stalled, or WinINet's reason.
TransferResult NoAnswer(CCallback* callback, const Watchdog& watchdog, const std::string& url,
                        DWORD error);

#endif  // ORVANEL_TRANSFER_WININET_REQUEST_H_
