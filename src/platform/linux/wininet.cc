// WinINet's URL requests on libcurl's multi interface: the caller pulls the
// body, so each request is a transfer that curl advances only while the
// caller waits in InternetOpenUrlA or InternetReadFile.
#include "platform/linux/wininet.h"

#include <curl/curl.h>
#include <strings.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/linux/kernel.h"

namespace {

const char kUserAgent[] = "Orvanel-Launcher/" ORVANEL_LAUNCHER_VERSION " (Linux)";
const long kStallLimitMs = 60000;
// What curl may hold ahead of the reader before it stops reading the socket.
const size_t kMostAhead = 1024 * 1024;

class InternetObject {
 public:
  virtual ~InternetObject() = default;
};

class Session : public InternetObject {
 public:
  long receiveTimeoutMs = kStallLimitMs;
  bool http2 = false;  // INTERNET_OPTION_ENABLE_HTTP_PROTOCOL asked for it
  // Set when the session is closed; its requests hold it too.
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
};

// The live handles: a closed one is refused, not followed. Never destroyed:
// a request its caller left to end by itself may close its handle while the
// process exits.
std::mutex& handlesLock = *new std::mutex;
std::set<InternetObject*>& handles = *new std::set<InternetObject*>;

HINTERNET Register(InternetObject* object) {
  std::lock_guard<std::mutex> hold(handlesLock);
  handles.insert(object);
  return object;
}

// The handle's object while it is live, or nullptr (ERROR_INVALID_HANDLE).
template <class T>
T* Live(HINTERNET handle) {
  std::lock_guard<std::mutex> hold(handlesLock);
  auto* object = static_cast<InternetObject*>(handle);
  T* live = handles.count(object) != 0 ? dynamic_cast<T*>(object) : nullptr;
  if (live == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return live;
}

class Request : public InternetObject {
 public:
  Request() : easy_(curl_easy_init()), multi_(curl_multi_init()) {}
  ~Request() override {
    if (multi_ != nullptr && easy_ != nullptr) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
  }

  // http2: the session asked for HTTP/2 (INTERNET_OPTION_ENABLE_HTTP_PROTOCOL);
  // without it WinINet speaks HTTP/1.1.
  bool Start(const char* url, const char* headers, DWORD headersLength, long timeoutMs,
             bool http2, std::shared_ptr<std::atomic<bool>> sessionClosed) {
    if (easy_ == nullptr || multi_ == nullptr) return false;
    sessionClosed_ = std::move(sessionClosed);
    headers_ = curl_slist_append(nullptr, "Cache-Control: no-cache");
    std::string extra = headersLength == static_cast<DWORD>(-1)
                            ? std::string(headers != nullptr ? headers : "")
                            : std::string(headers, headersLength);
    size_t start = 0;
    while (start < extra.size()) {
      size_t end = extra.find_first_of("\r\n", start);
      if (end == std::string::npos) end = extra.size();
      if (end > start) headers_ = curl_slist_append(headers_, extra.substr(start, end - start).c_str());
      start = end + 1;
    }
    curl_easy_setopt(easy_, CURLOPT_URL, url);
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION,
                     http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
    quietLimit_ = std::chrono::milliseconds(timeoutMs);
    lastByte_ = std::chrono::steady_clock::now();
    if (const char* authorities = getenv("CURL_CA_BUNDLE")) {
      curl_easy_setopt(easy_, CURLOPT_CAINFO, authorities);
    }
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, Body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, Header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    while (!headersEnded_ && !done_) Pump();
    return headersEnded_;
  }

  // How much of the body can be read at once, waiting until some can;
  // false when the transfer broke off.
  bool Available(DWORD* available) {
    while (ahead_.size() == taken_ && !done_) Pump();
    size_t count = ahead_.size() - taken_;
    *available = count > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(count);
    return count > 0 || result_ == CURLE_OK;
  }

  // Up to size bytes of the body; false when the transfer broke off.
  bool Read(char* buffer, DWORD size, DWORD* read) {
    while (ahead_.size() == taken_ && !done_) Pump();
    size_t count = ahead_.size() - taken_;
    if (count > size) count = size;
    memcpy(buffer, ahead_.data() + taken_, count);
    taken_ += count;
    if (taken_ == ahead_.size()) {
      ahead_.clear();
      taken_ = 0;
    }
    if (paused_ && ahead_.size() - taken_ < kMostAhead) {
      paused_ = false;
      lastByte_ = std::chrono::steady_clock::now();  // the wait was the reader's, not the server's
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    }
    *read = static_cast<DWORD>(count);
    return count > 0 || result_ == CURLE_OK;
  }

  long status() const { return status_; }
  const std::string& headers() const { return block_; }
  bool cancelled() const { return result_ == CURLE_ABORTED_BY_CALLBACK; }
  // Why no answer came, as WinINet says it.
  DWORD StartError() const {
    switch (result_) {
      case CURLE_ABORTED_BY_CALLBACK: return ERROR_INTERNET_OPERATION_CANCELLED;
      case CURLE_COULDNT_RESOLVE_HOST: return ERROR_INTERNET_NAME_NOT_RESOLVED;
      case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
      default: return ERROR_INTERNET_CANNOT_CONNECT;
    }
  }

 private:
  // Lets curl move the transfer on, waiting a little for the socket.
  void Pump() {
    int running = 0;
    const size_t before = ahead_.size();
    const bool headersBefore = headersEnded_;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    if (!done_ && running == 0) done_ = true;  // nothing left to move
    // Wait for the socket only when this turn moved nothing: a turn that
    // brought bytes may have left more to take at once (after a pause, curl
    // reads the socket again only when asked to).
    bool moved = ahead_.size() != before || headersEnded_ != headersBefore;
    if (!done_ && !moved) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    // The session was closed (by another thread): the caller gives up.
    if (!done_ && sessionClosed_ != nullptr && sessionClosed_->load()) {
      done_ = true;
      result_ = CURLE_ABORTED_BY_CALLBACK;
    }
    // No byte for the receive timeout: the server has gone quiet. (curl's
    // own low-speed check averages over seconds and would wait longer.)
    if (!done_ && std::chrono::steady_clock::now() - lastByte_ > quietLimit_) {
      done_ = true;
      result_ = CURLE_OPERATION_TIMEDOUT;
    }
  }

  static size_t Header(char* data, size_t size, size_t count, void* context) {
    Request* r = static_cast<Request*>(context);
    size_t bytes = size * count;
    if (bytes >= 5 && strncmp(data, "HTTP/", 5) == 0) r->block_.clear();  // a new response
    r->block_.append(data, bytes);
    // A header line does not restart the quiet limit: the headers must all
    // come within it of the request, however they trickle in.
    bool blank = (bytes == 2 && data[0] == '\r') || (bytes == 1 && data[0] == '\n');
    if (blank) {
      long status = 0;
      curl_easy_getinfo(r->easy_, CURLINFO_RESPONSE_CODE, &status);
      // A proxy that refuses the tunnel of an https request (a 407 to its
      // CONNECT) answers for the server, as it does to WinINet.
      long tunnel = 0;
      if (status == 0) curl_easy_getinfo(r->easy_, CURLINFO_HTTP_CONNECTCODE, &tunnel);
      if (tunnel >= 400) status = tunnel;
      if (status >= 200) {  // a 1xx is followed by the real answer
        r->status_ = status;
        r->headersEnded_ = true;
        r->lastByte_ = std::chrono::steady_clock::now();  // the body's clock starts
      }
    }
    return bytes;
  }

  static size_t Body(char* data, size_t size, size_t count, void* context) {
    Request* r = static_cast<Request*>(context);
    if (r->ahead_.size() - r->taken_ >= kMostAhead) {
      r->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    r->ahead_.append(data, size * count);
    r->lastByte_ = std::chrono::steady_clock::now();
    return size * count;
  }

  CURL* easy_;
  CURLM* multi_;
  curl_slist* headers_ = nullptr;
  std::string block_;  // the final response's status line and headers
  long status_ = 0;
  bool headersEnded_ = false;
  bool done_ = false;
  bool paused_ = false;
  CURLcode result_ = CURLE_OK;
  std::shared_ptr<std::atomic<bool>> sessionClosed_;
  std::chrono::steady_clock::duration quietLimit_{};
  std::chrono::steady_clock::time_point lastByte_;
  std::string ahead_;  // what arrived and was not read yet, from taken_
  size_t taken_ = 0;
};

Request* AsRequest(HINTERNET handle) { return Live<Request>(handle); }

// Why a request's read failed: cancelled by the session's close, or broken.
DWORD ReadError(const Request& request) {
  return request.cancelled() ? ERROR_INTERNET_OPERATION_CANCELLED : ERROR_INTERNET_CONNECTION_RESET;
}

// The default: WinINet's requests on libcurl's multi interface.
class CurlWininet : public platform::WininetApi {
 public:
  HINTERNET Open() override;
  HINTERNET OpenUrl(HINTERNET session, const char* url, const char* headers,
                    DWORD headersLength) override;
  BOOL QueryInfo(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength) override;
  BOOL ReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) override;
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override;
  BOOL CloseHandle(HINTERNET handle) override;
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) override;
};

}  // namespace

HINTERNET CurlWininet::Open() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Register(new Session());
}

HINTERNET CurlWininet::OpenUrl(HINTERNET session, const char* url, const char* headers,
                                DWORD headersLength) {
  long timeoutMs = 0;
  bool http2 = false;
  std::shared_ptr<std::atomic<bool>> closed;
  {
    // Read under the lock: another thread may close the session any time.
    std::lock_guard<std::mutex> hold(handlesLock);
    auto* object = static_cast<InternetObject*>(session);
    Session* owner = handles.count(object) != 0 ? dynamic_cast<Session*>(object) : nullptr;
    if (owner == nullptr || url == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    timeoutMs = owner->receiveTimeoutMs;
    http2 = owner->http2;
    closed = owner->closed;
  }
  Request* request = new Request();
  if (!request->Start(url, headers, headersLength, timeoutMs, http2, closed)) {
    DWORD error = request->StartError();
    delete request;
    SetLastError(error);
    return nullptr;
  }
  return Register(request);
}

BOOL CurlWininet::QueryInfo(HINTERNET handle, DWORD infoLevel, void* buffer, DWORD* bufferLength) {
  Request* request = AsRequest(handle);
  if (request == nullptr || bufferLength == nullptr) return FALSE;
  std::string text;
  if ((infoLevel & 0xFFFF) == HTTP_QUERY_STATUS_CODE) {
    if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
      if (*bufferLength < sizeof(DWORD)) {
        *bufferLength = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
      }
      *static_cast<DWORD*>(buffer) = static_cast<DWORD>(request->status());
      *bufferLength = sizeof(DWORD);
      return TRUE;
    }
    text = std::to_string(request->status());
  } else if (infoLevel == HTTP_QUERY_RAW_HEADERS_CRLF) {
    text = request->headers();
  } else {
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return FALSE;
  }
  if (*bufferLength < text.size() + 1) {
    *bufferLength = static_cast<DWORD>(text.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  memcpy(buffer, text.c_str(), text.size() + 1);
  *bufferLength = static_cast<DWORD>(text.size());
  return TRUE;
}

BOOL CurlWininet::ReadFile(HINTERNET handle, void* buffer, DWORD toRead, DWORD* read) {
  Request* request = AsRequest(handle);
  if (read != nullptr) *read = 0;
  if (request == nullptr || read == nullptr) return FALSE;
  if (!request->Read(static_cast<char*>(buffer), toRead, read)) {
    SetLastError(ReadError(*request));
    return FALSE;
  }
  return TRUE;
}

BOOL CurlWininet::QueryDataAvailable(HINTERNET handle, DWORD* available) {
  Request* request = AsRequest(handle);
  if (available != nullptr) *available = 0;
  if (request == nullptr || available == nullptr) return FALSE;
  if (!request->Available(available)) {
    SetLastError(ReadError(*request));
    return FALSE;
  }
  return TRUE;
}

// A request is closed by the thread that uses it; a session may be closed
// by any thread, which ends what its requests wait for.
BOOL CurlWininet::CloseHandle(HINTERNET handle) {
  auto* object = static_cast<InternetObject*>(handle);
  {
    std::lock_guard<std::mutex> hold(handlesLock);
    if (handles.erase(object) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (auto* session = dynamic_cast<Session*>(object)) session->closed->store(true);
  }
  delete object;
  return TRUE;
}

BOOL CurlWininet::SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) {
  std::lock_guard<std::mutex> hold(handlesLock);
  auto* object = static_cast<InternetObject*>(handle);
  Session* session = handles.count(object) != 0 ? dynamic_cast<Session*>(object) : nullptr;
  const bool known =
      option == INTERNET_OPTION_RECEIVE_TIMEOUT || option == INTERNET_OPTION_ENABLE_HTTP_PROTOCOL;
  if (session == nullptr || !known || buffer == nullptr || length != sizeof(DWORD)) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER: not an option the system sets
    return FALSE;
  }
  const DWORD value = *static_cast<DWORD*>(buffer);
  if (option == INTERNET_OPTION_ENABLE_HTTP_PROTOCOL) {
    session->http2 = (value & HTTP_PROTOCOL_FLAG_HTTP2) != 0;
  } else {
    session->receiveTimeoutMs = value == 0 ? kStallLimitMs : static_cast<long>(value);
  }
  return TRUE;
}

namespace platform {

WininetApi* WininetApi::Default() {
  static CurlWininet curl;
  return &curl;
}

}  // namespace platform
