// The update engine: CDownloadFile, whose construction starts the worker
// that fetches patch.ini, parses it, downloads every file of every newer
// version and saves System.ini after each; and CCallback, the progress sink
// of each transfer.
//
// The worker is the only writer of the progress fields; the UI thread reads
// them every frame. Each is published whole (atomics, a seqlock for the
// name), and each completion flag is the last write of its step, with
// release order, so a reader that sees a flag set sees everything before it.
#ifndef ORVANEL_UPDATE_DOWNLOAD_FILE_H_
#define ORVANEL_UPDATE_DOWNLOAD_FILE_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/version.h"
#include "platform/win32.h"
#include "platform/winthread.h"
#include "update/base_url.h"
#include "update/file_index.h"
#include "update/manifest.h"
#include "update/published_name.h"

// Told of a transfer as it goes, beside the progress sink: the resume of a
// cut transfer (resume.cc) keeps what it needs this way.
class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // The final response's status and header lines (CR LF separated).
  virtual void Answered(DWORD status, LPCWSTR headers) = 0;
  // progress bytes of the body have arrived.
  virtual void Arrived(ULONG progress) = 0;
};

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
  // stopping: once set, OnProgress asks the transfer to abort.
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

  // What the transfer of url reported: its HTTP status (0 until the server
  // answers), whether it delivered all it announced (urlmon may call a body
  // cut short by the server a success), and whether it was sent somewhere
  // a transfer must not go. Worker thread only.
  void BeginTransfer(const char* url);
  // The body goes on from byte from of the file (a resume): the bound
  // counts the bytes already kept.
  void ResumeAt(uint64_t from) {
    received = from;
    lastData = static_cast<ULONG>(from);
    if (clock.answered()) clock.Answered(from);
  }
  DWORD ResponseStatus() const { return responseStatus; }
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
  // Whether the launcher is closing.
  bool Closing() const;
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

// Where the worker fetches from and how hard it tries: the base URL and its
// mirrors (the first is the one logged), and how often a transient failure
// is retried on each.
// Why the last transfer that failed for good failed: its URL and cause, for
// orvanel-update to tell (Debug.txt keeps its own lines). Any thread.
class FailureNote {
 public:
  void Set(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    text_ = text;
  }
  std::string Get() const {
    std::lock_guard<std::mutex> hold(lock_);
    return text_;
  }

 private:
  mutable std::mutex lock_;
  std::string text_;
};

struct RetryPolicy {
  std::vector<std::string> bases;
  int retries = 0;            // 0: one attempt per transfer, as the plain walk
  DWORD firstDelayMs = 1000;  // doubled at each retry
  StallRules stall;
  // The base that last served a transfer: the next ones start there, so
  // that a mirror that is down costs its retries once, not per file.
  std::shared_ptr<std::atomic<size_t>> working = std::make_shared<std::atomic<size_t>>(0);
  std::shared_ptr<FailureNote> failure = std::make_shared<FailureNote>();
};

// What the worker is built with.
struct UpdateSettings {
  std::string baseUrls;    // ';'-separated: the base URL, then its mirrors
  std::string publicKeys;  // ';'-separated minisign keys; empty: not signed
  int retries = 0;
  DWORD firstRetryDelayMs = 1000;
  StallRules stall;
};

// This executable's own, compiled in with its base URL (base_url.cc).
UpdateSettings BuiltInSettings();

// The policy of those settings: their bases (at least one) and retries.
RetryPolicy PolicyOf(const UpdateSettings& settings);

class TransferPipeline;

class CDownloadFile : public CWinThread {
 public:
  // Starts the worker at once; returns while it runs.
  explicit CDownloadFile(const UpdateSettings& settings = BuiltInSettings());
  // Asks a transfer under way to abort and waits for the worker to end
  // before the storage goes.
  ~CDownloadFile() override;

  // Blocks until the worker has ended (at once when it never started).
  void WaitForWorker();
  // The URL and cause of the last transfer that failed for good, or "".
  std::string LastFailure() const { return policy.failure->Get(); }

  static UINT ThreadProc(LPVOID parameter);
  bool FetchManifest();
  void ParseManifest();
  HRESULT DownloadUpdates();

  PublishedName currentName;       // "patch.ini", then the manifest name in transfer
  std::atomic<uint8_t> updating;   // the manifest retained at least one version
  std::atomic<uint8_t> upToDate;   // nothing (left) to download
  // The worker has ended, whether or not it completed; its last write, so
  // a reader that sees it sees the final state of every other field.
  std::atomic<uint8_t> workerEnded;
  CCallback callback;
  CWinThread* worker;              // the facility's; gone once the worker ended
  int16_t versionCount;
  std::atomic<int16_t> filesDone;  // 1-based, over all versions, of the file in transfer
  std::atomic<int16_t> filesTotal;
  // With a signed index, the bytes of every file of the update, known once
  // the walk begins; 0 when unknown.
  std::atomic<uint64_t> bytesTotal{0};
  VersionRecord records[kMaxVersions];

 private:
  // One transfer of base/tail into a temporary beside localPath, moved
  // into place only when the complete resource arrived whole and durable
  // (the manifest's).
  HRESULT Transfer(const char* tail, const char* localPath);

  HRESULT CheckSpace(const VersionRecord& record, TransferPipeline& pipeline, size_t first);
  void Finish();

  const std::string publicKeys;
  const RetryPolicy policy;
  FileIndex signedIndex;  // with keys: what the publisher signed
  std::atomic<bool> stopping;
  std::mutex finishLock;
  std::condition_variable finishSignal;
  bool finished;
};

// "%d.%d.%d.%d/%s.ini": a version's file below the base URL, its name
// encoded.
std::string TailOf(const Version& version, const FileEntry& entry);

// The log line for a transfer result: "The download completed successfully."
// for 0 and the failure lines otherwise.
const char* DownloadResultLine(HRESULT result);

// Makes each folder of a backslash-separated path in turn (maps\old\ makes
// maps, then maps\old), logging each folder's path when logEach.
void MakeFolders(const char* directory, bool logEach);

// The entry's name with every byte outside letters, digits, '_', '-' and '.'
// percent-encoded, for its URL.
void EncodeUrlName(const char* name, char* out, size_t size);

#endif  // ORVANEL_UPDATE_DOWNLOAD_FILE_H_
