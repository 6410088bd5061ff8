// The update worker: CDownloadFile, whose construction starts the worker
// that fetches patch.ini, parses it, downloads every file of every newer
// version and saves System.ini after each.
//
// The worker is the only writer of the progress fields; the UI thread reads
// them every frame. Each is published whole (atomics, a seqlock for the
// name), and each completion flag is the last write of its step, with
// release order, so a reader that sees a flag set sees everything before it.
#ifndef ORVANEL_UPDATE_DOWNLOAD_FILE_H_
#define ORVANEL_UPDATE_DOWNLOAD_FILE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/version.h"
#include "manifest/manifest.h"
#include "platform/win32.h"
#include "platform/winthread.h"
#include "transfer/callback.h"
#include "transfer/retry.h"
#include "trust/file_index.h"
#include "update/published_name.h"
#include "update/settings.h"
#include "update/update_progress.h"

class TransferPipeline;

// The sink of the worker's own transfers (patch.ini and the signed lists):
// while one runs, its percentage is the update's.
class WorkerCallback : public CCallback {
 public:
  WorkerCallback(const std::atomic<bool>* stopping, UpdateProgress* shown)
      : CCallback(stopping), shown_(shown) {}
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override;

 private:
  UpdateProgress* shown_;
};

class CDownloadFile : public CWinThread {
 public:
  // Starts the worker at once; returns while it runs.
  explicit CDownloadFile(const UpdateSettings& settings = BuiltInSettings());
  // Asks a transfer under way to abort and waits for the worker to end
  // before the storage goes.
  ~CDownloadFile() override;

  // Blocks until the worker has ended (at once when it never started).
  void WaitForWorker();
  // Once the worker has ended: the URL and cause of the transfer that
  // failed the update, or "".
  const std::string& LastFailure() const { return lastFailure; }
  // Once the worker has ended: the line it logged last, which says how the
  // update ended ("Updates completed successfully.", or why it did not).
  const std::string& LastLine() const { return lastLine; }

  PublishedName currentName;       // "patch.ini", then the manifest name in transfer
  std::atomic<uint8_t> updating;   // the manifest retained at least one version
  std::atomic<uint8_t> upToDate;   // nothing (left) to download
  // The worker has ended, whether or not it completed; its last write, so
  // a reader that sees it sees the final state of every other field.
  std::atomic<uint8_t> workerEnded;
  // What the update has done so far, for the screen and the console.
  UpdateProgress progress;
  WorkerCallback callback;
  CWinThread* worker;              // the facility's; gone once the worker ended
  int32_t versionCount;
  std::atomic<int32_t> filesDone;  // 1-based, over all versions, of the file in transfer
  std::atomic<int32_t> filesTotal;
  // With a signed index, the bytes of every file of the update, known once
  // the walk begins; 0 when unknown.
  std::atomic<uint64_t> bytesTotal{0};
  // The versions the manifest retained and their files, as the parse
  // leaves them; not changed once updating or upToDate is set.
  std::vector<VersionRecord> records;

 private:
  // The worker's steps, in order.
  static UINT ThreadProc(LPVOID parameter);
  bool FetchManifest();
  void ParseManifest();
  HRESULT DownloadUpdates();
  HRESULT CheckSpace(const VersionRecord& record, TransferPipeline& pipeline, size_t first);
  void Finish();

  const std::string publicKeys;
  const RetryPolicy policy;
  FileIndex signedIndex;  // with keys: what the publisher signed
  std::string lastFailure;  // the worker's, read once it has ended
  std::string lastLine;     // likewise
  std::atomic<bool> stopping;
  std::mutex finishLock;
  std::condition_variable finishSignal;
  bool finished;
};

// The log line for a transfer result: "The download completed successfully."
// for 0 and the failure lines otherwise.
const char* DownloadResultLine(HRESULT result);

#endif  // ORVANEL_UPDATE_DOWNLOAD_FILE_H_
