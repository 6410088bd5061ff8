// URL monikers and WinINet's cache call on libcurl: the COM interfaces of a
// download's progress sink, URLDownloadToFileA and DeleteUrlCacheEntry.
//
// URLDownloadToFileA blocks until the transfer has ended and reports its
// progress to the callback on the calling thread. S_OK means the complete
// resource stands at the local path. An HTTP status of 400 or more, a
// refused or unknown host, a broken connection, a local file that cannot be
// written, or 60 seconds without a byte give INET_E_DOWNLOAD_FAILURE; a
// callback that returns a failure gives E_ABORT. The callback's
// OnStopBinding hears the cause as urlmon names it: INET_E_CANNOT_CONNECT,
// INET_E_RESOURCE_NOT_FOUND (an unknown host), INET_E_CONNECTION_TIMEOUT, or
// the result itself. What arrived of a body
// before it broke off or was aborted stays at the local path, as urlmon
// leaves it; after an error status or a failed write there is no file. Each thread keeps
// its own connection alive across transfers to the same host.
#ifndef ORVANEL_PLATFORM_LINUX_URLMON_H_
#define ORVANEL_PLATFORM_LINUX_URLMON_H_

#include "platform/linux/backend.h"
#include "platform/linux/com.h"
#include "platform/linux/scoped_api.h"
#include "platform/linux/types.h"

#define INET_E_CANNOT_CONNECT ((HRESULT)0x800C0004)
#define INET_E_RESOURCE_NOT_FOUND ((HRESULT)0x800C0005)
#define INET_E_DOWNLOAD_FAILURE ((HRESULT)0x800C0008)
#define INET_E_CONNECTION_TIMEOUT ((HRESULT)0x800C000B)

#define BINDSTATUS_REDIRECTING 3
#define BINDSTATUS_BEGINDOWNLOADDATA 4
#define BINDSTATUS_DOWNLOADINGDATA 5
#define BINDSTATUS_ENDDOWNLOADDATA 6

// A transfer under way, handed to the callback's OnStartBinding: Abort asks
// it to end, from any thread, and URLDownloadToFileA returns E_ABORT.
struct IBinding : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
};

// Only passed through: the launcher never looks inside them.
struct BINDINFO;
struct FORMATETC;
struct STGMEDIUM;

extern const IID IID_IBindStatusCallback;
extern const IID IID_IHttpNegotiate;

struct IBindStatusCallback : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnStartBinding(DWORD reserved, IBinding* binding) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPriority(LONG* priority) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnLowResource(DWORD reserved) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax,
                                               ULONG statusCode, LPCWSTR statusText) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnStopBinding(HRESULT result, LPCWSTR error) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetBindInfo(DWORD* flags, BINDINFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDataAvailable(DWORD flags, DWORD size,
                                                    FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnObjectAvailable(REFIID riid, IUnknown* object) = 0;
};
typedef IBindStatusCallback* LPBINDSTATUSCALLBACK;

struct IHttpNegotiate : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE BeginningTransaction(LPCWSTR url, LPCWSTR headers,
                                                         DWORD reserved,
                                                         LPWSTR* additionalHeaders) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnResponse(DWORD responseCode, LPCWSTR responseHeaders,
                                               LPCWSTR requestHeaders,
                                               LPWSTR* additionalRequestHeaders) = 0;
};

HRESULT WINAPI URLDownloadToFileA(LPUNKNOWN caller, LPCSTR url, LPCSTR path, DWORD reserved,
                                  LPBINDSTATUSCALLBACK callback);
BOOL WINAPI DeleteUrlCacheEntry(LPCSTR url);

namespace platform {

// The URL family's backend; see KernelApi for the pattern.
class UrlmonApi : public Backend<UrlmonApi> {
 public:
  virtual ~UrlmonApi() = default;
  virtual HRESULT DownloadToFile(const char* url, const char* path,
                                 IBindStatusCallback* callback) = 0;
  virtual BOOL DeleteCacheEntry(const char* url) = 0;

  static UrlmonApi* Default();  // on libcurl

  // How long a transfer may go without receiving a byte before it fails;
  // 60 seconds unless a test shortens it.
  static void SetStallLimitSeconds(long seconds);
};

class UrlmonApiWrapper : public UrlmonApi {
 public:
  explicit UrlmonApiWrapper(UrlmonApi* target = UrlmonApi::Current()) : target_(target) {}
  HRESULT DownloadToFile(const char* url, const char* path,
                         IBindStatusCallback* callback) override {
    return target_->DownloadToFile(url, path, callback);
  }
  BOOL DeleteCacheEntry(const char* url) override { return target_->DeleteCacheEntry(url); }

 private:
  UrlmonApi* target_;
};

using ScopedUrlmonApi = ScopedApi<UrlmonApi>;

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_URLMON_H_
