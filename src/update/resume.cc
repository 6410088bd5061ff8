#include "update/resume.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "update/file_index.h"
#include "update/transfer_pipeline.h"

namespace {

const char kRecordSuffix[] = ".resume";
const char kRecordHeader[] = "orvanel resume 1";
const char kResumeList[] = "temp\\resumed.txt";
const char kPartSuffix[] = ".part";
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

bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// Each temporary that got a record, listed so that the records an update
// no longer needs can go once it has ended (RemoveStaleResumes).
void ListRecord(const char* partPath) {
  static std::mutex lock;
  std::lock_guard<std::mutex> hold(lock);
  FILE* list = nullptr;
  if (fopen_s(&list, kResumeList, "at") != 0 || list == nullptr) return;
  fprintf(list, "%s\n", partPath);
  fclose(list);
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
  char* end = nullptr;
  record->tail = lines[1];
  record->validator = lines[2];
  record->total = strtoull(lines[3].c_str(), &end, 10);
  if (*end != '\0') return false;
  record->kept = strtoull(lines[4].c_str(), &end, 10);
  return *end == '\0' && record->kept > 0 && record->kept < record->total;
}

// The version and size a 200's headers give the file: its ETag (else its
// Last-Modified) and its Content-Length; false when either is missing.
bool TakeValidator(LPCWSTR headers, Record* record) {
  record->validator = HeaderValue(headers, "etag:");
  if (record->validator.empty()) record->validator = HeaderValue(headers, "last-modified:");
  record->total = strtoull(HeaderValue(headers, "content-length:").c_str(), nullptr, 10);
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
                     CCallback* callback) {
  Checkpoints checkpoints(partPath, tail);
  callback->SetObserver(&checkpoints);
  HRESULT result = Download(url.c_str(), partPath, callback, true);
  callback->SetObserver(nullptr);
  if (result == S_OK) {
    if (checkpoints.Recorded()) ForgetResume(partPath);
  } else if (!checkpoints.Keep(result)) {
    ForgetResume(partPath);
    DeleteFileA(partPath);
  }
  return result;
}

std::basic_string<WCHAR> Wide(const std::string& text) {
  return std::basic_string<WCHAR>(text.begin(), text.end());
}

class Internet {
 public:
  ~Internet() {
    if (request != nullptr) InternetCloseHandle(request);
    if (session != nullptr) InternetCloseHandle(session);
  }
  HINTERNET session = nullptr;
  HINTERNET request = nullptr;
};

std::string ResponseHeaders(HINTERNET request) {
  std::vector<char> buffer(8192);
  DWORD length = static_cast<DWORD>(buffer.size());
  if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr)) {
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || length > 1024 * 1024) return "";
    buffer.resize(length + 1);
    if (!HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, buffer.data(), &length, nullptr)) {
      return "";
    }
  }
  return std::string(buffer.data(), length);
}

enum class Outcome { kDone, kBrokeOff, kStartAgain };

// Asks for the rest of what the record vouches for, or (fresh) for the
// whole file, written as it arrives and checkpointed. kStartAgain when the
// server's answer does not continue it (the caller fetches it with urlmon).
Outcome Continue(const std::string& url, const char* partPath, Record* record,
                 CCallback* callback, HRESULT* result, bool fresh) {
  *result = INET_E_DOWNLOAD_FAILURE;
  callback->BeginTransfer(url.c_str());
  Internet net;
  net.session = InternetOpenA("Orvanel-Launcher", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
  // A read cannot be cut short when the launcher closes: a server that goes
  // quiet ends it within this time instead (the retry resumes it).
  DWORD timeout = kQuietLimitMs;
  if (net.session != nullptr) {
    InternetSetOptionA(net.session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof timeout);
  }
  std::string ask = fresh ? std::string()
                          : "Range: bytes=" + std::to_string(record->kept) + "-\r\nIf-Range: " +
                                record->validator + "\r\n";
  if (net.session != nullptr) {
    net.request = InternetOpenUrlA(net.session, url.c_str(), ask.c_str(),
                                   static_cast<DWORD>(ask.size()),
                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE |
                                       INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_UI,
                                   0);
  }
  if (net.request == nullptr) return Outcome::kBrokeOff;  // no answer: what was kept stays

  DWORD status = 0;
  DWORD length = sizeof status;
  HttpQueryInfoA(net.request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                 nullptr);
  const std::basic_string<WCHAR> headers = Wide(ResponseHeaders(net.request));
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
    }
    return Outcome::kBrokeOff;
  }

  HANDLE file = CreateFileA(partPath, GENERIC_WRITE, 0, nullptr,
                            fresh ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(from);
  if (file == INVALID_HANDLE_VALUE) return Outcome::kStartAgain;
  // Past what the record vouches for, the bytes may not be the file's.
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !SetEndOfFile(file)) {
    CloseHandle(file);
    return Outcome::kStartAgain;
  }
  std::vector<char> buffer(kReadBytes);
  unsigned long long got = from;
  unsigned long long checkpointed = from;
  bool writeFailed = false, cut = false;
  HRESULT progress = S_OK;
  const ULONG total = static_cast<ULONG>(record->total);
  callback->OnProgress(static_cast<ULONG>(got), total, BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
  while (got < record->total) {
    DWORD read = 0;
    if (!InternetReadFile(net.request, buffer.data(), kReadBytes, &read) || read == 0) {
      cut = true;
      break;
    }
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) {
      writeFailed = true;
      break;
    }
    got += read;
    progress = callback->OnProgress(static_cast<ULONG>(got), total, BINDSTATUS_DOWNLOADINGDATA,
                                    nullptr);
    if (FAILED(progress) || got > record->total) break;  // closing, or more than promised
    if (got - checkpointed >= kCheckpointBytes && FlushFileBuffers(file)) {
      checkpointed = got;
      record->kept = got;
      WriteRecord(partPath, *record);
    }
  }
  bool closed = CloseHandle(file) != FALSE;
  if (got == record->total && !writeFailed && closed && SUCCEEDED(progress)) {
    callback->OnProgress(total, total, BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    ForgetResume(partPath);
    *result = S_OK;
    return Outcome::kDone;
  }
  // Closing (or cancelled): what the record on disk vouches for stays, with
  // no flush to hold the close up. Cut again: flushed and vouched for. A
  // body longer than promised or a disk that took no more is not kept.
  if (FAILED(progress) && got <= record->total) {
    *result = E_ABORT;
    if (checkpointed > 0) return Outcome::kBrokeOff;
    DeleteFileA(partPath);  // nothing of it is vouched for
    return Outcome::kBrokeOff;
  }
  if (cut && !writeFailed && Checkpoint(partPath, record)) return Outcome::kBrokeOff;
  ForgetResume(partPath);
  DeleteFileA(partPath);
  return Outcome::kBrokeOff;
}

}  // namespace

unsigned long long ResumableBytes(const char* partPath) {
  Record record;
  return ReadRecord(partPath, &record) ? record.kept : 0;
}

void ForgetResume(const char* partPath) { DeleteFileA(RecordPathOf(partPath).c_str()); }

void RemoveStaleResumes() {
  FILE* list = nullptr;
  if (fopen_s(&list, kResumeList, "rt") != 0 || list == nullptr) return;
  char line[1100];
  while (fgets(line, sizeof line, list) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    // Only a temporary of an installed path, nothing else the list could
    // be made to name.
    size_t length = strlen(line), suffix = strlen(kPartSuffix);
    if (length <= suffix || strcmp(line + length - suffix, kPartSuffix) != 0) continue;
    if (!IsSafeLocalPath(std::string(line, length - suffix).c_str())) continue;
    ForgetResume(line);
    DeleteFileA(line);
  }
  fclose(list);
  DeleteFileA(kResumeList);
}

HRESULT DownloadResumable(const std::string& url, const std::string& tail, const char* partPath,
                          CCallback* callback, uint64_t expectedSize) {
  Record record;
  HRESULT result;
  if (ReadRecord(partPath, &record) && record.tail == tail && SizeOf(partPath) >= record.kept) {
    if (Continue(url, partPath, &record, callback, &result, false) != Outcome::kStartAgain) {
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
      return result;
    }
  }
  return FirstAttempt(url, tail, partPath, callback);
}
