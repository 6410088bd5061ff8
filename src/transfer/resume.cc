#include "transfer/resume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "config/text_file.h"
#include "transfer/temporaries.h"
#include "transfer/download.h"
#include "transfer/watchdog.h"
#include "transfer/wininet_request.h"

namespace {

const char kRecordSuffix[] = ".resume";
const char kRecordHeader[] = "orvanel resume 1";
const char kResumeList[] = "temp\\resumed.txt";
const char kTemporariesList[] = "temp\\temporaries.txt";
const DWORD kReadBytes = 256 * 1024;
// How long a WinINet transfer waits for the next byte.
const DWORD kQuietLimitMs = 10000;

struct Record {
  std::string tail;
  std::string validator;
  unsigned long long total = 0;
  unsigned long long kept = 0;  // flushed before the record was written
};

std::string RecordPathOf(const char* partPath) { return std::string(partPath) + kRecordSuffix; }

unsigned long long SizeOf(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && high == 0) return 0;  // no size to be had
  return (static_cast<unsigned long long>(high) << 32) | low;
}

unsigned long long SizeOf(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned long long size = SizeOf(file);
  CloseHandle(file);
  return size;
}

// A count written as plain decimal digits, at most 19 of them so that it
// cannot wrap: a record is a file anyone can edit, and a Content-Length
// comes from the network ("-1" or " +5" are no sizes).
bool ParseCount(const std::string& text, unsigned long long* count) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *count = 0;
  for (char digit : text) *count = *count * 10 + static_cast<unsigned long long>(digit - '0');
  return true;
}

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Each temporary that got a record, listed so that the records an update
// no longer needs can go once it has ended (RemoveStaleResumes).
void ListRecord(const char* partPath) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  AppendToList(kResumeList, {partPath});
}

// Not flushed itself: the bytes it vouches for already are, and a record
// lost to a power cut only costs the resume.
bool WriteRecord(const char* partPath, const Record& record) {
  if (record.validator.empty() || !OneLine(record.validator) || !OneLine(record.tail)) return false;
  std::string path = RecordPathOf(partPath);
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) ListRecord(partPath);
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text = std::string(kRecordHeader) + "\n" + record.tail + "\n" + record.validator +
                     "\n" + std::to_string(record.total) + "\n" + std::to_string(record.kept) + "\n";
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileA(path.c_str());
  return ok;
}

bool ReadRecord(const char* partPath, Record* record) {
  std::string text;
  if (!ReadWholeFile(RecordPathOf(partPath).c_str(), 8192, &text)) return false;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (lines.size() != 5 || lines[0] != kRecordHeader || lines[2].empty()) return false;
  record->tail = lines[1];
  record->validator = lines[2];
  return ParseCount(lines[3], &record->total) && ParseCount(lines[4], &record->kept) &&
         record->kept > 0 && record->kept < record->total;
}

// The version and size a 200's headers give the file: its ETag (else its
// Last-Modified) and its Content-Length; false when either is missing.
bool TakeValidator(LPCWSTR headers, Record* record) {
  record->validator = HeaderValue(headers, "etag:");
  if (record->validator.empty()) record->validator = HeaderValue(headers, "last-modified:");
  if (!ParseCount(HeaderValue(headers, "content-length:"), &record->total)) record->total = 0;
  return !record->validator.empty() && record->total > 0;
}

// Flushes what the temporary holds and vouches for it in the record.
bool Checkpoint(const char* partPath, Record* record) {
  HANDLE file = CreateFileA(partPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;  // urlmon may keep it elsewhere until the end
  unsigned long long size = SizeOf(file);  // before the flush: all of it is covered
  bool flushed = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  if (!flushed || size == 0 || size >= record->total) return false;
  record->kept = size;
  return WriteRecord(partPath, *record);
}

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
  // The bytes the record vouches for.
  unsigned long long Kept() const { return record_.kept; }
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

HRESULT FirstAttempt(const std::string& url, const std::string& tail, const char* partPath,
                     CCallback* callback, unsigned long long* kept) {
  Checkpoints checkpoints(partPath, tail);
  callback->SetObserver(&checkpoints);
  HRESULT result = Download(url.c_str(), partPath, callback, true);
  callback->SetObserver(nullptr);
  if (result == S_OK) {
    if (checkpoints.Recorded()) ForgetResume(partPath);
  } else if (checkpoints.Keep(result)) {
    *kept = checkpoints.Kept();
  } else {
    ForgetResume(partPath);
    DeleteFileA(partPath);
  }
  return result;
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
  callback->ResumeAt(from);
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

// Asks for the rest of what the record vouches for, or (fresh) for the
// whole file, written as it arrives and checkpointed. kStartAgain when the
// server's answer does not continue it (the caller fetches it with urlmon).
Outcome Continue(const std::string& url, const char* partPath, Record* record,
                 CCallback* callback, HRESULT* result,
                 bool fresh) {
  *result = INET_E_DOWNLOAD_FAILURE;
  callback->BeginTransfer(url.c_str());
  // A server that goes quiet ends a read within this time (the retry
  // resumes it); the watchdog ends one sooner when the launcher closes.
  WininetSession session(kQuietLimitMs);
  Watchdog watchdog(*callback, [&session] { session.Close(); });
  WininetRequest net;
  DWORD error = ERROR_SUCCESS;
  net.handle = AskFor(session, url, RangeAsked(*record, fresh), watchdog, &error);
  if (net.handle == nullptr) {
    if (watchdog.Stopped()) *result = E_ABORT;
    if (watchdog.Stalled()) {
      callback->MarkStalled();
    } else {
      callback->OnStopBinding(CauseOf(error), nullptr);  // why, as urlmon would say it
    }
    return Outcome::kBrokeOff;  // no answer: what was kept stays
  }
  watchdog.Answered();

  DWORD status = 0;
  DWORD length = sizeof status;
  HttpQueryInfoA(net.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                 nullptr);
  const std::basic_string<WCHAR> headers = Wide(ResponseHeaders(net.handle));
  callback->OnResponse(status, headers.c_str(), nullptr, nullptr);

  unsigned long long from = 0;
  if (status == 206 && !fresh) {
    // "bytes FIRST-LAST/TOTAL": it must go on exactly where the file stopped.
    std::string range = HeaderValue(headers.c_str(), "content-range:");
    std::string expected = "bytes " + std::to_string(record->kept) + "-" +
                           std::to_string(record->total - 1) + "/" + std::to_string(record->total);
    if (range != expected) return Outcome::kStartAgain;
    from = record->kept;
  } else if (status == 200) {
    ForgetResume(partPath);  // whatever it vouched for is not this file's
    record->kept = 0;
    // A size is needed to know it whole; without a validator it is still
    // fetched here, only not resumable (no record can be written).
    TakeValidator(headers.c_str(), record);
    if (record->total == 0) return Outcome::kStartAgain;
  } else if (status == 416 || (status >= 200 && status < 400)) {
    return Outcome::kStartAgain;
  } else {
    // An error answer: retried or not as any. A file the server no longer
    // has is not kept.
    if (status >= 400 && status < 500 && status != 408 && status != 429) {
      ForgetResume(partPath);
      DeleteFileA(partPath);
      record->kept = 0;
    }
    return Outcome::kBrokeOff;
  }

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
  if (watchdog.Stalled()) callback->MarkStalled();
  bool stalled = callback->Stalled();
  bool closing = watchdog.Stopped() || (FAILED(end.progress) && !stalled && !callback->BodyTooLong());
  if (closing && end.got <= record->total) {
    *result = E_ABORT;
    if (end.checkpointed == 0) DeleteFileA(partPath);  // nothing of it is vouched for
    return Outcome::kBrokeOff;
  }
  if ((end.cut || stalled) && !end.writeFailed && !callback->BodyTooLong() &&
      Checkpoint(partPath, record)) {
    return Outcome::kBrokeOff;
  }
  ForgetResume(partPath);
  DeleteFileA(partPath);
  record->kept = 0;
  return Outcome::kBrokeOff;
}

}  // namespace

unsigned long long ResumableBytes(const char* partPath) {
  Record record;
  return ReadRecord(partPath, &record) ? record.kept : 0;
}

void ForgetResume(const char* partPath) { DeleteFileA(RecordPathOf(partPath).c_str()); }

void ListTemporaries(const std::vector<std::string>& partPaths) {
  AppendToList(kTemporariesList, partPaths);
}

void RemoveStaleResumes() {
  DeleteListed(kResumeList, kPartSuffix, ForgetResume);
  DeleteListed(kTemporariesList, kPartSuffix, ForgetResume);
}

HRESULT DownloadResumable(const std::string& url, const std::string& tail, const char* partPath,
                          CCallback* callback, uint64_t expectedSize, unsigned long long* kept) {
  *kept = 0;
  Record record;
  HRESULT result;
  if (ReadRecord(partPath, &record) && record.tail == tail && SizeOf(partPath) >= record.kept) {
    if (Continue(url, partPath, &record, callback, &result, false) != Outcome::kStartAgain) {
      if (result != S_OK) *kept = record.kept;
      return result;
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
    if (Continue(url, partPath, &fresh, callback, &result, true) != Outcome::kStartAgain) {
      if (result != S_OK) *kept = fresh.kept;
      return result;
    }
  }
  return FirstAttempt(url, tail, partPath, callback, kept);
}
