#include "transfer/resume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transfer/temporaries.h"
#include "transfer/download.h"
#include "transfer/headers.h"
#include "transfer/resume_record.h"
#include "transfer/watchdog.h"
#include "transfer/wininet_request.h"

namespace {

const DWORD kReadBytes = 256 * 1024;
// How long a WinINet transfer waits for the next byte.
const DWORD kQuietLimitMs = 10000;

using Record = ResumeRecord;

// The first attempt goes through urlmon as every transfer does; this hears
// the server's validator and size, and checkpoints a long transfer.
class Checkpoints : public TransferObserver {
 public:
  Checkpoints(const char* partPath, const std::string& tail) : partPath_(partPath) {
    record_.tail = tail;
  }
  void Answered(DWORD status, LPCWSTR headers) override {
    resumable_ = TakeValidator(headers, &record_) && status == 200;
  }
  void Arrived(ULONG progress) override {
    if (resumable_ && progress - checkpointed_ >= kCheckpointBytes) {
      checkpointed_ = progress;
      recorded_ = Checkpoint(partPath_, &record_) || recorded_;
    }
  }
  // Whether a record was written while the transfer ran.
  bool Recorded() const { return recorded_; }
  // The bytes the record vouches for, and the server's validator.
  unsigned long long Kept() const { return record_.kept; }
  const std::string& Validator() const { return record_.validator; }
  // After a transfer that broke off: whether what it left may be resumed.
  // A cut one is flushed and vouched for now; an aborted one (the launcher
  // is closing) keeps only what a checkpoint vouched for, since a flush of
  // a large file could hold the close up for seconds.
  bool Keep(HRESULT result) {
    if (result == E_ABORT) return recorded_;
    return resumable_ && Checkpoint(partPath_, &record_);
  }

 private:
  const char* partPath_;
  Record record_;
  bool resumable_ = false;
  bool recorded_ = false;  // a checkpoint's record is on disk
  ULONG checkpointed_ = 0;
};

TransferResult FirstAttempt(const std::string& url, const std::string& tail, const char* partPath,
                            CCallback* callback) {
  Checkpoints checkpoints(partPath, tail);
  callback->SetObserver(&checkpoints);
  TransferResult transfer = Download(url.c_str(), partPath, callback, true);
  callback->SetObserver(nullptr);
  transfer.validator = checkpoints.Validator();
  if (transfer.result == S_OK) {
    if (checkpoints.Recorded()) ForgetResume(partPath);
  } else if (checkpoints.Keep(transfer.result)) {
    transfer.kept = checkpoints.Kept();
  } else {
    ForgetResume(partPath);
    DeleteFileA(partPath);
  }
  return transfer;
}

std::basic_string<WCHAR> Wide(const std::string& text) {
  return std::basic_string<WCHAR>(text.begin(), text.end());
}


enum class Outcome { kDone, kBrokeOff, kStartAgain };

// The request's extra header lines: the rest of what the record vouches
// for, or (fresh) none, for the whole file.
std::string RangeAsked(const Record& record, bool fresh) {
  return fresh ? std::string()
               : "Range: bytes=" + std::to_string(record.kept) + "-\r\nIf-Range: " +
                     record.validator + "\r\n";
}

// How the body of an answer ended.
struct BodyEnd {
  unsigned long long got = 0;           // the file's bytes now in the temporary
  unsigned long long checkpointed = 0;  // vouched for by the record on disk
  bool writeFailed = false;
  bool cut = false;  // the body broke off (or was cut short beside it)
  HRESULT progress = S_OK;  // the callback's last word
};

// Writes the body from byte from of the file into the open temporary,
// checkpointing it every kCheckpointBytes, until the record's total, a
// break, or the callback's abort.
BodyEnd WriteBody(HINTERNET request, HANDLE file, unsigned long long from, const char* partPath,
                  Record* record, CCallback* callback, Watchdog* watchdog) {
  std::vector<char> buffer(kReadBytes);
  BodyEnd end;
  end.got = end.checkpointed = from;
  const ULONG total = static_cast<ULONG>(record->total);
  callback->BodyFrom(from);
  callback->OnProgress(static_cast<ULONG>(from), total, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
  while (end.got < record->total) {
    // As much as has come: a read for more would wait until it all came,
    // and the watchdog would see nothing move meanwhile.
    DWORD available = 0, read = 0;
    if (!InternetQueryDataAvailable(request, &available, 0, 0) || available == 0 ||
        !InternetReadFile(request, buffer.data(), available < kReadBytes ? available : kReadBytes,
                          &read) ||
        read == 0) {
      end.cut = true;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) {
      end.writeFailed = true;
      break;
    }
    end.got += read;
    watchdog->Arrived(end.got - from);
    end.progress = callback->OnProgress(static_cast<ULONG>(end.got), total,
                                        BINDSTATUS_DOWNLOADINGDATA, nullptr);
    if (FAILED(end.progress) || end.got > record->total) break;  // closing, or more than promised
    if (end.got - end.checkpointed >= kCheckpointBytes && FlushFileBuffers(file)) {
      end.checkpointed = end.got;
      record->kept = end.got;
      WriteRecord(partPath, *record);
    }
  }
  return end;
}

// What the server's answer means for the temporary: true, with the byte
// its body continues the file from; false, with the outcome, when it does
// not continue it.
bool ContinuesAt(DWORD status, const std::basic_string<WCHAR>& headers, bool fresh,
                 const char* partPath, Record* record, unsigned long long* from,
                 Outcome* outcome) {
  *from = 0;
  if (status == 206 && !fresh) {
    // "bytes FIRST-LAST/TOTAL": it must go on exactly where the file stopped.
    std::string range = HeaderValue(headers.c_str(), "content-range:");
    std::string expected = "bytes " + std::to_string(record->kept) + "-" +
                           std::to_string(record->total - 1) + "/" + std::to_string(record->total);
    *outcome = Outcome::kStartAgain;
    if (range != expected) return false;
    *from = record->kept;
    return true;
  }
  if (status == 200) {
    ForgetResume(partPath);  // whatever it vouched for is not this file's
    record->kept = 0;
    // A size is needed to know it whole; without a validator it is still
    // fetched here, only not resumable (no record can be written).
    TakeValidator(headers.c_str(), record);
    *outcome = Outcome::kStartAgain;
    return record->total != 0;
  }
  if (status == 416 || (status >= 200 && status < 400)) {
    *outcome = Outcome::kStartAgain;
    return false;
  }
  // An error answer: retried or not as any. A file the server no longer
  // has is not kept.
  if (status >= 400 && status < 500 && status != 408 && status != 429) {
    ForgetResume(partPath);
    DeleteFileA(partPath);
    record->kept = 0;
  }
  *outcome = Outcome::kBrokeOff;
  return false;
}

// How a body that was written ends: whole, or broken off with what the
// record vouches for kept for the next attempt, or nothing kept. cut: a
// rule of the transfer's own that cut it.
Outcome AfterBody(const BodyEnd& end, bool closed, bool stopped, TransferResult::Cut cut,
                  const char* partPath, Record* record, CCallback* callback, HRESULT* result) {
  if (end.got == record->total && !end.writeFailed && closed && SUCCEEDED(end.progress)) {
    callback->OnProgress(static_cast<ULONG>(record->total), static_cast<ULONG>(record->total),
                         BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    ForgetResume(partPath);
    *result = S_OK;
    return Outcome::kDone;
  }
  // Closing (or cancelled): what the record on disk vouches for stays, with
  // no flush to hold the close up. Cut or stalled: flushed and vouched for.
  // A body longer than promised or a disk that took no more is not kept.
  const bool stalled = cut == TransferResult::kStalled;
  const bool tooLong = cut == TransferResult::kTooLong;
  bool closing = stopped || (FAILED(end.progress) && !stalled && !tooLong);
  if (closing && end.got <= record->total) {
    *result = E_ABORT;
    if (end.checkpointed == 0) DeleteFileA(partPath);  // nothing of it is vouched for
    return Outcome::kBrokeOff;
  }
  if ((end.cut || stalled) && !end.writeFailed && !tooLong && Checkpoint(partPath, record)) {
    return Outcome::kBrokeOff;
  }
  ForgetResume(partPath);
  DeleteFileA(partPath);
  record->kept = 0;
  return Outcome::kBrokeOff;
}

// The answer to a WinINet request, as urlmon's callback would have heard it.
void Answered(TransferResult* transfer, DWORD status, const std::basic_string<WCHAR>& headers,
              const Record& record) {
  transfer->status = status;
  transfer->answered = true;
  transfer->retryAfter = RetryAfterOf(headers.c_str());
  transfer->validator = record.validator;
}

// Asks for the rest of what the record vouches for, or (fresh) for the
// whole file, written as it arrives and checkpointed. kStartAgain when the
// server's answer does not continue it (the caller fetches it with urlmon).
Outcome Continue(const std::string& url, const char* partPath, Record* record,
                 CCallback* callback, TransferResult* transfer, bool fresh) {
  callback->BeginTransfer(url.c_str());
  // A server that goes quiet ends a read within this time (the retry
  // resumes it); the watchdog ends one sooner when the launcher closes.
  WininetSession session(kQuietLimitMs);
  Watchdog watchdog(callback->Stop(), callback->Rules(), [&session] { session.Close(); });
  WininetRequest net;
  DWORD error = ERROR_SUCCESS;
  net.handle = AskFor(session, url, RangeAsked(*record, fresh), watchdog, &error);
  if (net.handle == nullptr) {
    *transfer = NoAnswer(callback, watchdog, url, error);
    return Outcome::kBrokeOff;  // no answer: what was kept stays
  }
  watchdog.Answered();

  DWORD status = 0;
  DWORD length = sizeof status;
  HttpQueryInfoA(net.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                 nullptr);
  const std::basic_string<WCHAR> headers = Wide(ResponseHeaders(net.handle));
  *transfer = callback->Result(INET_E_DOWNLOAD_FAILURE);
  transfer->url = url;
  Answered(transfer, status, headers, *record);

  unsigned long long from = 0;
  Outcome refused = Outcome::kBrokeOff;
  if (!ContinuesAt(status, headers, fresh, partPath, record, &from, &refused)) return refused;

  // A fresh temporary is made anew: whatever stood at its name (a link
  // included) is removed, not followed.
  if (fresh) DeleteFileA(partPath);
  HANDLE file = CreateFileA(partPath, GENERIC_WRITE, 0, nullptr, fresh ? CREATE_NEW : OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(from);
  if (file == INVALID_HANDLE_VALUE) return Outcome::kStartAgain;
  // Past what the record vouches for, the bytes may not be the file's.
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return Outcome::kStartAgain;
  }
  BodyEnd end = WriteBody(net.handle, file, from, partPath, record, callback, &watchdog);
  bool closed = CloseHandle(file) != FALSE;
  if (watchdog.Stalled()) callback->MarkStalled();
  *transfer = callback->Result(INET_E_DOWNLOAD_FAILURE);
  transfer->url = url;
  Answered(transfer, status, headers, *record);
  return AfterBody(end, closed, watchdog.Stopped(), transfer->cut, partPath, record, callback,
                   &transfer->result);
}

}  // namespace

unsigned long long ResumableBytes(const char* partPath) {
  Record record;
  return ReadRecord(partPath, &record) ? record.kept : 0;
}

void ForgetResume(const char* partPath) {
  const std::string record = RecordPathOf(partPath);
  DeleteFileA(record.c_str());
  DeleteFileA((record + ".next").c_str());  // a record a kill left half written
}

void ListTemporaries(const std::vector<std::string>& partPaths) {
  AppendToList(kTemporariesList, partPaths);
}

void RemoveStaleResumes() {
  DeleteListed(kResumeList, kPartSuffix, ForgetResume);
  DeleteListed(kTemporariesList, kPartSuffix, ForgetResume);
}

TransferResult DownloadResumable(const std::string& url, const std::string& tail,
                                 const char* partPath, CCallback* callback,
                                 uint64_t expectedSize) {
  Record record;
  TransferResult transfer;
  if (ReadRecord(partPath, &record) && record.tail == tail && SizeOf(partPath) >= record.kept) {
    if (Continue(url, partPath, &record, callback, &transfer, false) != Outcome::kStartAgain) {
      if (transfer.result != S_OK) transfer.kept = record.kept;
      return transfer;
    }
  }
  ForgetResume(partPath);
  // A file known to be long is fetched through WinINet from its first byte,
  // so that it reaches its temporary as it arrives and is checkpointed
  // there: urlmon keeps what it fetches in its cache until the end (Wine's
  // does), and a launcher killed or closed in the middle of it would start
  // it again.
  if (expectedSize >= kCheckpointBytes) {
    Record fresh;
    fresh.tail = tail;
    if (Continue(url, partPath, &fresh, callback, &transfer, true) != Outcome::kStartAgain) {
      if (transfer.result != S_OK) transfer.kept = fresh.kept;
      return transfer;
    }
  }
  return FirstAttempt(url, tail, partPath, callback);
}
