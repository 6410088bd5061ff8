#include "transfer/wininet_request.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// How long a request may take to end once its session was closed before it
// is left to end by itself.
const auto kGraceAfterCut = std::chrono::milliseconds(300);

}  // namespace

WininetSession::WininetSession(DWORD receiveTimeoutMs)
    : handle_(InternetOpenA("Orvanel-Launcher", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)) {
  HINTERNET session = handle_.load();
  if (session != nullptr) {
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeoutMs,
                       sizeof receiveTimeoutMs);
    // HTTP/2 over HTTPS where the system's WinINet offers it (Windows 10
    // and later); one that does not refuses the option and speaks
    // HTTP/1.1, as before.
    DWORD protocols = HTTP_PROTOCOL_FLAG_HTTP2;
    InternetSetOptionA(session, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &protocols, sizeof protocols);
  }
}

void WininetSession::Close() {
  HINTERNET session = handle_.exchange(nullptr);
  if (session != nullptr) InternetCloseHandle(session);
}

HINTERNET AskFor(const WininetSession& session, const std::string& url, const std::string& headers,
                 const Watchdog& watchdog, DWORD* error) {
  // The request runs on a thread of its own. Closing its session ends a
  // request that waits for its headers on Windows, but not on every
  // WinINet (Wine's waits on): one that has not ended a moment after the
  // watchdog's cut is left to end there by itself, and closes its own
  // handle when it does.
  struct Pending {
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    HINTERNET handle = nullptr;
    DWORD error = ERROR_SUCCESS;
  };
  HINTERNET sessionHandle = session.handle();
  if (sessionHandle == nullptr) {
    *error = ERROR_INTERNET_OPERATION_CANCELLED;
    return nullptr;
  }
  auto pending = std::make_shared<Pending>();
  std::thread request([pending, sessionHandle, url, headers] {
    HINTERNET handle = InternetOpenUrlA(
        sessionHandle, url.c_str(), headers.c_str(), static_cast<DWORD>(headers.size()),
        INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
            INTERNET_FLAG_NO_UI,
        0);
    DWORD error = handle == nullptr ? GetLastError() : ERROR_SUCCESS;
    std::lock_guard<std::mutex> hold(pending->lock);
    if (pending->abandoned && handle != nullptr) {
      InternetCloseHandle(handle);
      handle = nullptr;
    }
    pending->handle = handle;
    pending->error = error;
    pending->done = true;
    pending->answered.notify_all();
  });

  std::unique_lock<std::mutex> hold(pending->lock);
  auto done = [&pending] { return pending->done; };
  while (!pending->answered.wait_for(hold, std::chrono::milliseconds(50), done)) {
    if (!watchdog.Stopped() && !watchdog.Stalled()) continue;
    // Cut: the closed session ends the request at once where it can.
    if (!pending->answered.wait_for(hold, kGraceAfterCut, done)) {
      pending->abandoned = true;
      hold.unlock();
      request.detach();
      *error = ERROR_INTERNET_OPERATION_CANCELLED;
      return nullptr;
    }
  }
  hold.unlock();
  request.join();
  *error = pending->error;
  return pending->handle;
}

std::string ResponseHeaders(HINTERNET request) {
  std::vector<char> buffer(8192);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length > 1024 * 1024) return "";
    buffer.resize(length + 1);
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr)) {
      return "";
    }
  }
  return std::string(buffer.data(), length);
}

HRESULT CauseOf(DWORD error) {
  switch (error) {
    case ERROR_INTERNET_NAME_NOT_RESOLVED: return INET_E_RESOURCE_NOT_FOUND;
    case ERROR_INTERNET_CANNOT_CONNECT: return INET_E_CANNOT_CONNECT;
    case ERROR_INTERNET_TIMEOUT: return INET_E_CONNECTION_TIMEOUT;
    default: return INET_E_DOWNLOAD_FAILURE;
  }
}

TransferResult NoAnswer(CCallback* callback, const Watchdog& watchdog, const std::string& url,
                        DWORD error) {
  if (watchdog.Stalled()) callback->MarkStalled();
  TransferResult result = callback->Result(watchdog.Stopped() ? E_ABORT : INET_E_DOWNLOAD_FAILURE);
  result.url = url;
  if (!watchdog.Stalled()) result.connection = CauseOf(error);  // why, as urlmon would say it
  return result;
}
