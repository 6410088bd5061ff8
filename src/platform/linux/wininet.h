// WinINet's URL requests on libcurl: InternetOpenA, InternetOpenUrlA,
// HttpQueryInfoA, InternetReadFile and InternetCloseHandle, for a transfer
// whose request headers the caller writes (a Range) and whose body it reads
// itself.
//
// InternetOpenUrlA blocks until the response's headers have arrived; any
// status is a handle (the caller asks HttpQueryInfoA for it), no answer at
// all is NULL with ERROR_INTERNET_NAME_NOT_RESOLVED (an unknown host),
// ERROR_INTERNET_TIMEOUT (no headers in time) or ERROR_INTERNET_CANNOT_CONNECT
// (anything else). Redirects are never
// followed here: the system asks for none (INTERNET_FLAG_NO_AUTO_REDIRECT).
// InternetReadFile blocks until some of the body has arrived; TRUE with
// nothing read is the end of the body, FALSE with
// ERROR_INTERNET_CONNECTION_RESET a connection that broke, or 60 seconds
// without a byte (a session's INTERNET_OPTION_RECEIVE_TIMEOUT, in
// milliseconds, sets that time for the requests it opens after; the
// response's headers must all have come within that time of the request).
// A session speaks HTTP/1.1 unless INTERNET_OPTION_ENABLE_HTTP_PROTOCOL asks
// for HTTP/2 (HTTP_PROTOCOL_FLAG_HTTP2), which HTTPS then negotiates.
// InternetQueryDataAvailable blocks as InternetReadFile does and tells how
// much can be read at once.
//
// Handles are checked: a closed one is ERROR_INVALID_HANDLE. Closing a
// session from another thread ends what its requests wait for, within a
// tenth of a second, as ERROR_INTERNET_OPERATION_CANCELLED: this is how a
// caller cuts a transfer short.
#ifndef ORVANEL_PLATFORM_LINUX_WININET_H_
#define ORVANEL_PLATFORM_LINUX_WININET_H_

#include <cstdint>

#include "platform/linux/backend.h"
#include "platform/linux/scoped_api.h"
#include "platform/linux/types.h"

typedef void* HINTERNET;
typedef uintptr_t DWORD_PTR;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_NO_UI 0x00000200u

#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_PROXY 38
#define INTERNET_OPTION_ENABLE_HTTP_PROTOCOL 148
#define HTTP_PROTOCOL_FLAG_HTTP2 0x2

// The system's proxy settings (InternetQueryOptionA with no handle): the
// proxy list and its bypass list, as Windows writes them, kept in the
// caller's buffer after the structure.
struct INTERNET_PROXY_INFO {
  DWORD dwAccessType;  // INTERNET_OPEN_TYPE_DIRECT or INTERNET_OPEN_TYPE_PROXY
  LPCSTR lpszProxy;
  LPCSTR lpszProxyBypass;
};

#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_RAW_HEADERS_CRLF 22
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u

#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INTERNET_TIMEOUT 12002
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007
#define ERROR_INTERNET_OPERATION_CANCELLED 12017
#define ERROR_INTERNET_CANNOT_CONNECT 12029
#define ERROR_INTERNET_CONNECTION_RESET 12031
#define ERROR_HTTP_HEADER_NOT_FOUND 12150

HINTERNET WINAPI InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR bypass,
                               DWORD flags);
HINTERNET WINAPI InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers,
                                  DWORD headersLength, DWORD flags, DWORD_PTR context);
BOOL WINAPI HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                           LPDWORD bufferLength, LPDWORD index);
BOOL WINAPI InternetReadFile(HINTERNET file, LPVOID buffer, DWORD toRead, LPDWORD read);
BOOL WINAPI InternetQueryDataAvailable(HINTERNET file, LPDWORD available, DWORD flags,
                                       DWORD_PTR context);
BOOL WINAPI InternetCloseHandle(HINTERNET handle);
BOOL WINAPI InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length);
// Only the system's proxy settings (no handle, INTERNET_OPTION_PROXY), from
// the variables libcurl follows (wininet_proxy.cc); ERROR_INSUFFICIENT_BUFFER
// with the size needed in length when buffer is short.
BOOL WINAPI InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length);

namespace platform {

// The WinINet family's backend; see KernelApi for the pattern. A test's
// wrapper changes one call (a request that fails as a real network's
// would) and forwards the rest.
class WininetApi : public Backend<WininetApi> {
 public:
  virtual ~WininetApi() = default;
  virtual HINTERNET Open() = 0;
  virtual HINTERNET OpenUrl(HINTERNET session, const char* url, const char* headers,
                            DWORD headersLength) = 0;
  virtual BOOL QueryInfo(HINTERNET request, DWORD infoLevel, void* buffer,
                         DWORD* bufferLength) = 0;
  virtual BOOL ReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) = 0;
  virtual BOOL QueryDataAvailable(HINTERNET request, DWORD* available) = 0;
  virtual BOOL CloseHandle(HINTERNET handle) = 0;
  virtual BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) = 0;

  static WininetApi* Default();  // on libcurl
};

class WininetApiWrapper : public WininetApi {
 public:
  explicit WininetApiWrapper(WininetApi* target = WininetApi::Current()) : target_(target) {}
  HINTERNET Open() override { return target_->Open(); }
  HINTERNET OpenUrl(HINTERNET session, const char* url, const char* headers,
                    DWORD headersLength) override {
    return target_->OpenUrl(session, url, headers, headersLength);
  }
  BOOL QueryInfo(HINTERNET request, DWORD infoLevel, void* buffer, DWORD* bufferLength) override {
    return target_->QueryInfo(request, infoLevel, buffer, bufferLength);
  }
  BOOL ReadFile(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) override {
    return target_->ReadFile(request, buffer, toRead, read);
  }
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override {
    return target_->QueryDataAvailable(request, available);
  }
  BOOL CloseHandle(HINTERNET handle) override { return target_->CloseHandle(handle); }
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) override {
    return target_->SetOption(handle, option, buffer, length);
  }

 private:
  WininetApi* target_;
};

using ScopedWininetApi = ScopedApi<WininetApi>;

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_WININET_H_
