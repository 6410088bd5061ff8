// URLDownloadToFileA on libcurl.
//
// Each thread keeps one easy handle for its whole life, so consecutive
// transfers to the same host reuse the connection. HTTPS transfers go as
// streams of connections every thread shares (curl_streams.h): HTTP/2
// where the server speaks it, many transfers over one connection. The progress callback is
// told on every tick curl gives (several times a second, also while no data
// arrives), so a callback that wants to abort is heard promptly.
//
// Redirects are followed here rather than by curl, so that the callback
// hears each one as urlmon tells it (BINDSTATUS_REDIRECTING with the new
// URL) and may refuse it, and so that the sizes it is told are always the
// final response's: a redirect's own page is neither stored nor counted.
#include "platform/linux/urlmon.h"

#include <curl/curl.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/linux/curl_streams.h"
#include "platform/linux/kernel.h"

const IID IID_IBindStatusCallback = {0x79EAC9C1, 0xBAF9, 0x11CE,
                                     {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};
const IID IID_IHttpNegotiate = {0x79EAC9D2, 0xBAF9, 0x11CE,
                                {0x8C, 0x82, 0x00, 0xAA, 0x00, 0x4B, 0xA9, 0x0B}};

namespace platform {
namespace {

std::atomic<long> stallLimitSeconds{60};

const int kMaxRedirects = 10;
const char kUserAgent[] = "Orvanel-Launcher/" ORVANEL_LAUNCHER_VERSION " (Linux)";

// The thread's handle, cleaned up when the thread ends.
class ThreadConnection {
 public:
  ThreadConnection() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
  }
  ~ThreadConnection() {
    if (handle_ != nullptr) curl_easy_cleanup(handle_);
  }
  CURL* handle() { return handle_; }

 private:
  CURL* handle_;
};

// What the callback is handed in OnStartBinding: Abort is heard at curl's
// next progress report, a few times a second whether bytes come or not.
class Binding : public platform::Counted<IBinding> {
 public:
  HRESULT STDMETHODCALLTYPE Abort() override {
    aborted_.store(true);
    return S_OK;
  }
  bool aborted() const { return aborted_.load(); }

 private:
  std::atomic<bool> aborted_{false};
};

// The local file is written through the kernel family, as every file of the
// system is, so that a test's faults reach downloads too.
struct Transfer {
  CURL* curl = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  IBindStatusCallback* callback = nullptr;
  IHttpNegotiate* negotiate = nullptr;
  Binding* binding = nullptr;  // the transfer's own reference
  long status = 0;          // the final response's, 0 until its headers ended
  bool located = false;     // the response under way has a Location header
  bool redirected = false;  // the response under way is a redirect
  bool aborted = false;     // the callback asked to stop
  bool writeFailed = false; // the local file took no more bytes
  std::string headers;      // the response under way's header lines
  ULONG written = 0;        // of the final response's body (32-bit, as urlmon counts)
  ULONG announced = 0;      // its Content-Length, 0 when none
};

size_t WriteBody(char* data, size_t size, size_t count, void* context) {
  Transfer* t = static_cast<Transfer*>(context);
  size_t bytes = size * count;
  if (t->redirected) return bytes;  // a redirect's page is not the resource
  DWORD written = 0;
  if (!WriteFile(t->file, data, static_cast<DWORD>(bytes), &written, nullptr) ||
      written != bytes) {
    t->writeFailed = true;
    return 0;
  }
  // As urlmon, a report for each piece of the body as it is stored: the
  // callback sees every piece, and holding its report holds the reading.
  t->written += static_cast<ULONG>(bytes);
  if (t->callback != nullptr && t->status != 0 &&
      FAILED(t->callback->OnProgress(t->written, t->announced, BINDSTATUS_DOWNLOADINGDATA,
                                     nullptr))) {
    t->aborted = true;
    return 0;
  }
  return bytes;
}

int Progress(void* context, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  Transfer* t = static_cast<Transfer*>(context);
  if (t->binding->aborted()) {
    t->aborted = true;
    return 1;
  }
  if (t->callback == nullptr) return 0;
  // The counts of the interface are 32-bit. Until the final response has
  // begun, nothing of the file is known yet.
  bool final = t->status != 0;
  ULONG progress = final ? static_cast<ULONG>(now) : 0;
  ULONG progressMax = final ? static_cast<ULONG>(total) : 0;
  HRESULT result =
      t->callback->OnProgress(progress, progressMax, BINDSTATUS_DOWNLOADINGDATA, nullptr);
  if (FAILED(result)) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

class CurlUrlmon : public UrlmonApi {
 public:
  HRESULT DownloadToFile(const char* url, const char* path,
                         IBindStatusCallback* callback) override {
    static thread_local ThreadConnection connection;
    CURL* curl = connection.handle();
    if (curl == nullptr) return E_OUTOFMEMORY;

    Transfer t;
    t.curl = curl;
    t.callback = callback;
    if (callback != nullptr) {
      void* negotiate = nullptr;
      if (SUCCEEDED(callback->QueryInterface(IID_IHttpNegotiate, &negotiate))) {
        t.negotiate = static_cast<IHttpNegotiate*>(negotiate);
      }
    }
    t.file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (t.file == INVALID_HANDLE_VALUE) {
      if (t.negotiate != nullptr) t.negotiate->Release();
      return INET_E_DOWNLOAD_FAILURE;
    }
    t.binding = new Binding();
    if (callback != nullptr) callback->OnStartBinding(0, t.binding);

    curl_easy_reset(curl);  // keeps the live connection
    curl_slist* headers = curl_slist_append(nullptr, "Cache-Control: no-cache");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stallLimitSeconds.load());
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    // As the curl tool does: a certificate authority of one's own (a
    // company's, the tests') besides the system's.
    if (const char* authorities = getenv("CURL_CA_BUNDLE")) {
      curl_easy_setopt(curl, CURLOPT_CAINFO, authorities);
    }
    // Large reads, as the curl tool makes them: big files go at disk speed.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, HeaderEnd);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    CURLcode code = Follow(curl, url, &t);
    curl_slist_free_all(headers);
    if (t.negotiate != nullptr) t.negotiate->Release();

    bool closed = CloseHandle(t.file) != FALSE;
    HRESULT result = S_OK;
    if (code == CURLE_OUT_OF_MEMORY) {
      result = E_OUTOFMEMORY;
    } else if (t.aborted || code == CURLE_ABORTED_BY_CALLBACK) {
      result = E_ABORT;
    } else if (code != CURLE_OK || t.status >= 400 || t.writeFailed || !closed) {
      result = INET_E_DOWNLOAD_FAILURE;
    }
    // The part of a body that came before a break or an abort stays, as
    // urlmon leaves it; an error page, a redirect's page or a file the disk
    // refused does not.
    bool partial = t.status >= 200 && t.status < 300 && !t.writeFailed && closed;
    if (result != S_OK && !partial) DeleteFileA(path);
    if (callback != nullptr) callback->OnStopBinding(StopCause(code, result), nullptr);
    t.binding->Release();
    return result;
  }

  // What the callback's OnStopBinding hears: the cause of a transfer that
  // found no server, as urlmon names it, else the result.
  static HRESULT StopCause(CURLcode code, HRESULT result) {
    if (result == S_OK || result == E_ABORT) return result;
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST: return INET_E_RESOURCE_NOT_FOUND;
      case CURLE_COULDNT_CONNECT: return INET_E_CANNOT_CONNECT;
      case CURLE_OPERATION_TIMEDOUT: return INET_E_CONNECTION_TIMEOUT;
      default: return result;
    }
  }

  // Performs the transfer of url, and of each place a redirect sends it to.
  static CURLcode Follow(CURL* curl, const char* url, Transfer* t) {
    std::string target = url;
    for (int hop = 0;; ++hop) {
      t->redirected = false;
      curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
      CURLcode code = strncasecmp(target.c_str(), "https:", 6) == 0 ? PerformAsStream(curl)
                                                                    : curl_easy_perform(curl);
      if (code != CURLE_OK || !t->redirected) return code;
      char* next = nullptr;
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &next);
      if (next == nullptr || hop == kMaxRedirects) return CURLE_TOO_MANY_REDIRECTS;
      target = next;
      if (t->callback != nullptr) {
        std::wstring wide(target.begin(), target.end());
        if (FAILED(t->callback->OnProgress(0, 0, BINDSTATUS_REDIRECTING, wide.c_str()))) {
          t->aborted = true;
          return CURLE_ABORTED_BY_CALLBACK;
        }
      }
    }
  }

  // At the end of each header block: the final status goes to the
  // callback's IHttpNegotiate, as urlmon does, and an error status ends the
  // transfer before its body is stored.
  static size_t HeaderEnd(char* data, size_t size, size_t count, void* context) {
    Transfer* t = static_cast<Transfer*>(context);
    size_t bytes = size * count;
    bool blank = bytes == 2 && data[0] == '\r' && data[1] == '\n';
    blank = blank || (bytes == 1 && data[0] == '\n');
    if (bytes >= 5 && strncmp(data, "HTTP/", 5) == 0) {  // a new response
      t->located = false;
      t->headers.clear();
    }
    if (!blank) t->headers.append(data, bytes);
    if (bytes >= 9 && strncasecmp(data, "Location:", 9) == 0) t->located = true;
    if (!blank) return bytes;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    // A proxy that refuses the tunnel of an https transfer (a 407 to its
    // CONNECT) answers for the server, as it does to WinINet.
    long tunnel = 0;
    if (status == 0) curl_easy_getinfo(t->curl, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (tunnel >= 400) status = tunnel;
    // 1xx is followed by another header block, a redirect by another
    // request.
    if (status < 200) return bytes;
    if (status >= 300 && status < 400 && t->located) {
      t->redirected = true;
      return bytes;
    }
    t->status = status;
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    t->announced = length > 0 ? static_cast<ULONG>(length) : 0;
    t->written = 0;
    if (t->negotiate != nullptr) {
      // As urlmon hands them over: the header lines, CR LF separated (they
      // are ASCII).
      std::wstring headers(t->headers.begin(), t->headers.end());
      t->negotiate->OnResponse(static_cast<DWORD>(status), headers.c_str(), nullptr, nullptr);
    }
    return status >= 400 ? 0 : bytes;  // an error page is not the resource
  }

  // There is no cache on this side: nothing to drop. The transfers ask
  // proxies to revalidate instead (Cache-Control: no-cache).
  BOOL DeleteCacheEntry(const char*) override {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
};

}  // namespace

UrlmonApi* UrlmonApi::Default() {
  static CurlUrlmon urlmon;
  return &urlmon;
}

void UrlmonApi::SetStallLimitSeconds(long seconds) { stallLimitSeconds.store(seconds); }

}  // namespace platform

HRESULT WINAPI URLDownloadToFileA(LPUNKNOWN, LPCSTR url, LPCSTR path, DWORD,
                                  LPBINDSTATUSCALLBACK callback) {
  if (url == nullptr || path == nullptr) return E_FAIL;
  return platform::UrlmonApi::Current()->DownloadToFile(url, path, callback);
}

BOOL WINAPI DeleteUrlCacheEntry(LPCSTR url) {
  return platform::UrlmonApi::Current()->DeleteCacheEntry(url);
}
