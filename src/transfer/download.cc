#include "transfer/download.h"

#include "transfer/watchdog.h"

namespace {

bool FileExists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TransferResult Download(const char* url, const char* partPath, CCallback* callback,
                        bool keepPartial) {
  DeleteUrlCacheEntry(url);
  // The temporary is made anew: whatever stands at its name (a link an
  // attacker planted included) is removed, not written through.
  DeleteFileA(partPath);
  callback->BeginTransfer(url);
  HRESULT result;
  {
    // urlmon calls back only as bytes arrive: a watchdog beside it aborts
    // the binding when the launcher closes or the transfer stalls, however
    // slowly the server trickles.
    Watchdog watchdog(callback->Stop(), callback->Rules(), [callback] { callback->AbortBinding(); });
    callback->SetWatchdog(&watchdog);
    result = URLDownloadToFileA(nullptr, url, partPath, 0, callback);
    callback->SetWatchdog(nullptr);
    if (watchdog.Stalled()) callback->MarkStalled();
  }
  TransferResult transfer = callback->Result(result);
  transfer.url = url;
  // Aborted at a rule of its own, not by a close: the transfer failed.
  if (transfer.cut != TransferResult::kNotCut) transfer.result = INET_E_DOWNLOAD_FAILURE;
  // What came past its bound is no part of the file.
  if (transfer.cut == TransferResult::kTooLong) keepPartial = false;
  // urlmon saves an error page, a redirect it did not follow, nothing at
  // all, or the part of a body that came before the connection broke, and
  // calls it success.
  if (transfer.result == S_OK &&
      (transfer.status >= 300 || !callback->ArrivedWhole() || !FileExists(partPath))) {
    transfer.result = INET_E_DOWNLOAD_FAILURE;
  }
  // The installed file stays as it was.
  if (transfer.result != S_OK && !keepPartial) DeleteFileA(partPath);
  return transfer;
}
