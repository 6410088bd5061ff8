/*
 * Fetches one byte range of a remote file into memory over WinINet. DownloadPiece sends the Range
 * request, checks the answer's status and Content-Range, and only then lets ReadBody pull the body
 * in chunks. ReadBody reports progress through the callback and reports arrivals to the watchdog.
 * The watchdog can close the session to end a stalled or stopped read. The callback's result, with
 * the cut and the status added, becomes the returned TransferResult.
 */
#include "transfer/piece.h"

#include "transfer/headers.h"
#include "transfer/watchdog.h"
#include "transfer/wininet_request.h"

namespace {

// The most one read takes at a time, however much the connection holds.
const DWORD kReadBytes = 256 * 1024;
// How long a read waits for the next byte (the watchdog ends it sooner
// when the launcher closes).
const DWORD kQuietLimitMs = 10000;

// The Content-Range a matching 206 carries: from 100, size 50, total 1000 gives "bytes
// 100-149/1000".
std::string RangeOf(const Piece& piece) {
  return "bytes " + std::to_string(piece.from) + "-" + std::to_string(piece.from + piece.size - 1) +
         "/" + std::to_string(piece.total);
}

// The body, up to the piece's size, into bytes; S_OK when all of it came.
HRESULT ReadBody(HINTERNET request, const Piece& piece, CCallback* callback, Watchdog* watchdog,
                 std::string* bytes) {
  const ULONG total = static_cast<ULONG>(piece.total);
  callback->BodyFrom(piece.from);
  HRESULT progress = callback->OnProgress(static_cast<ULONG>(piece.from), total,
                                          BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
  while (SUCCEEDED(progress) && bytes->size() < piece.size) {
    // As much as has come: a read for more would wait until it all came,
    // and the watchdog would see nothing move meanwhile.
    DWORD available = 0, read = 0;
    const size_t at = bytes->size();
    const uint64_t left = piece.size - at;
    // No data available here ends the loop, and the size check below then reports the body as cut
    // short.
    if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0) break;
    // For example, with 10 bytes left, 300000 available and 262144 as the cap, the read takes 10
    // bytes, so it never reads past the piece.
    const DWORD wanted = static_cast<DWORD>(
        std::min<uint64_t>(left, std::min<DWORD>(available, kReadBytes)));
    bytes->resize(at + wanted);
    if (!InternetReadFile(request, &(*bytes)[at], wanted, &read) || read == 0) {
      // Drops the slot grown for a failed read, so bytes holds only what arrived.
      bytes->resize(at);
      break;
    }
    bytes->resize(at + read);
    watchdog->Arrived(bytes->size());
    progress = callback->OnProgress(static_cast<ULONG>(piece.from + bytes->size()), total,
                                    BINDSTATUS_DOWNLOADINGDATA, nullptr);
  }
  // A callback's failure, such as closing, takes precedence over a short body.
  if (FAILED(progress)) return progress;
  if (bytes->size() != piece.size) return INET_E_DOWNLOAD_FAILURE;  // cut short
  callback->OnProgress(static_cast<ULONG>(piece.from + piece.size), total,
                       BINDSTATUS_ENDDOWNLOADDATA, nullptr);
  return S_OK;
}

}  // namespace

TransferResult DownloadPiece(const std::string& url, const Piece& piece, CCallback* callback,
                             std::string* bytes) {
  bytes->clear();
  callback->BeginTransfer(url.c_str());
  WininetSession session(kQuietLimitMs);
  Watchdog watchdog(callback->Stop(), callback->Rules(), [&session] { session.Close(); });
  WininetRequest net;
  DWORD error = ERROR_SUCCESS;
  // The same inclusive range RangeOf expects back, so a 206 for any other range is refused.
  const std::string ask = "Range: bytes=" + std::to_string(piece.from) + "-" +
                          std::to_string(piece.from + piece.size - 1) + "\r\n";
  net.handle = AskFor(session, url, ask, watchdog, &error);
  if (net.handle == nullptr) return NoAnswer(callback, watchdog, url, error);
  watchdog.Answered();
  DWORD status = 0, length = sizeof status;
  HttpQueryInfoA(net.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                 nullptr);
  const std::string text = ResponseHeaders(net.handle);
  const std::basic_string<WCHAR> headers(text.begin(), text.end());
  HRESULT outcome = INET_E_DOWNLOAD_FAILURE;
  bool whole = false;  // an answer with more than the piece
  if (status == 206 && HeaderValue(headers.c_str(), "content-range:") == RangeOf(piece)) {
    outcome = ReadBody(net.handle, piece, callback, &watchdog, bytes);
    if (watchdog.Stalled()) callback->MarkStalled();
    if (watchdog.Stopped()) outcome = E_ABORT;
  } else {
    // A 200, or a 206 of some other range, would bring bytes beyond the piece; it is marked too
    // long below and left unread.
    whole = status == 200 || status == 206;
  }
  TransferResult result = callback->Result(outcome);
  if (whole) result.cut = TransferResult::kTooLong;
  // Any cut, such as a stall or a body too long, fails the piece, while E_ABORT is kept so that
  // closing still reads as closing.
  if (result.cut != TransferResult::kNotCut && outcome != E_ABORT) {
    result.result = INET_E_DOWNLOAD_FAILURE;
  }
  result.url = url;
  result.status = status;
  result.answered = true;
  result.retryAfter = RetryAfterOf(headers.c_str());
  // A failed piece leaves no partial bytes behind for the caller.
  if (result.result != S_OK) bytes->clear();
  return result;
}
