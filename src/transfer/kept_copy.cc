#include "transfer/kept_copy.h"

#include <vector>

#include "base/names.h"
#include "base/text_file.h"
#include "transfer/headers.h"
#include "transfer/resume_record.h"
#include "transfer/watchdog.h"
#include "transfer/wininet_request.h"

namespace {

const char kKeptFolder[] = ORVANEL_TEMP_FOLDER "kept";
const char kValidatorSuffix[] = ".validator";
// A validator is a short header value; a longer one is not ours.
const uint64_t kMaxValidator = 1024;
const DWORD kReadBytes = 64 * 1024;
// How long a read waits for the next byte (the watchdog ends it sooner
// when the launcher closes).
const DWORD kQuietLimitMs = 10000;

std::string KeptPathOf(const std::string& name) { return std::string(kKeptFolder) + "\\" + name; }

// Writes bytes as path, made anew (and durable, when flush); false (and no
// file) when it cannot.
bool WriteWhole(const std::string& path, const std::string& bytes, bool flush = false) {
  DeleteFileA(path.c_str());
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
            written == bytes.size();
  if (ok && flush) ok = FlushFileBuffers(file) != FALSE;
  ok = CloseHandle(file) && ok;
  if (!ok) DeleteFileA(path.c_str());
  return ok;
}

// The header lines that ask for the file only if it is not the kept copy,
// and then from tailFrom on when that is not 0.
std::string Condition(const KeptCopy& kept) {
  const std::string& validator = kept.validator;
  // An entity tag is quoted (or weak, W/"..."); anything else is a date.
  bool tag = !validator.empty() && (validator[0] == '"' || validator.compare(0, 2, "W/") == 0);
  std::string lines = (tag ? "If-None-Match: " : "If-Modified-Since: ") + validator + "\r\n";
  if (kept.tailFrom > 0) lines += "Range: bytes=" + std::to_string(kept.tailFrom) + "-\r\n";
  return lines;
}

// A Content-Length's value, 0 when there is none or it is no plain count.
uint64_t LengthOf(const std::string& text) {
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  return std::stoull(text);
}

std::string ValidatorOf(LPCWSTR headers) {
  std::string validator = HeaderValue(headers, "etag:");
  return validator.empty() ? HeaderValue(headers, "last-modified:") : validator;
}

// The size a 206's Content-Range gives, when it is "bytes FROM-LAST/SIZE"
// with LAST the file's last byte: the tail asked for, to the end. 0 for
// anything else.
uint64_t TailSizeOf(const std::string& range, uint64_t from) {
  const std::string start = "bytes " + std::to_string(from) + "-";
  const size_t slash = range.find('/');
  if (range.compare(0, start.size(), start) != 0 || slash == std::string::npos) return 0;
  const std::string last = range.substr(start.size(), slash - start.size());
  const std::string size = range.substr(slash + 1);
  const uint64_t lastByte = LengthOf(last), total = LengthOf(size);
  if (last != std::to_string(lastByte) || size != std::to_string(total) || lastByte < from ||
      total != lastByte + 1) {
    return 0;
  }
  return total;
}

// The body of a 200 (or a 206's tail, after head) into partPath, made anew,
// bounded and watched as any transfer's; S_OK when it came whole.
HRESULT WriteBody(HINTERNET request, const char* partPath, const std::string& head,
                  uint64_t announced, CCallback* callback, Watchdog* watchdog) {
  DeleteFileA(partPath);
  HANDLE file = CreateFileA(partPath, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return INET_E_DOWNLOAD_FAILURE;
  DWORD wrote = 0;
  if (!head.empty() &&
      (!WriteFile(file, head.data(), static_cast<DWORD>(head.size()), &wrote, nullptr) ||
       wrote != head.size())) {
    CloseHandle(file);
    DeleteFileA(partPath);
    return INET_E_DOWNLOAD_FAILURE;
  }
  std::vector<char> buffer(kReadBytes);
  // The progress and the bound count the file, the head included.
  const uint64_t from = head.size();
  const ULONG total = announced > 0 ? static_cast<ULONG>(from + announced) : 0;
  uint64_t got = 0;
  HRESULT result = callback->OnProgress(static_cast<ULONG>(from), total,
                                        BINDSTATUS_BEGINDOWNLOADDATA, nullptr);
  while (SUCCEEDED(result)) {
    DWORD read = 0;
    if (!InternetReadFile(request, buffer.data(), kReadBytes, &read)) {
      result = INET_E_DOWNLOAD_FAILURE;  // broke off
      break;
    }
    if (read == 0) break;
    DWORD written = 0;
    if (!WriteFile(file, buffer.data(), read, &written, nullptr) || written != read) {
      result = INET_E_DOWNLOAD_FAILURE;
      break;
    }
    got += read;
    watchdog->Arrived(got);
    result = callback->OnProgress(static_cast<ULONG>(from + got), total,
                                  BINDSTATUS_DOWNLOADINGDATA, nullptr);
  }
  bool closed = CloseHandle(file) != FALSE;
  if (SUCCEEDED(result) && (!closed || (announced > 0 && got != announced))) {
    result = INET_E_DOWNLOAD_FAILURE;
  }
  if (SUCCEEDED(result)) {
    callback->OnProgress(static_cast<ULONG>(from + got), static_cast<ULONG>(from + got),
                         BINDSTATUS_ENDDOWNLOADDATA, nullptr);
    return S_OK;
  }
  DeleteFileA(partPath);
  return result;
}

}  // namespace

// The validator's file holds the validator and the copy's size, a line
// each: a copy that is not whole is never asked against.
bool FindKept(const std::string& name, KeptCopy* kept) {
  kept->path = KeptPathOf(name);
  std::string text;
  if (!ReadWholeFile((kept->path + kValidatorSuffix).c_str(), kMaxValidator + 32, &text)) {
    return false;
  }
  const size_t end = text.find('\n');
  if (end == std::string::npos || end == 0 || text.back() != '\n') return false;
  const std::string validator = text.substr(0, end);
  const std::string size = text.substr(end + 1, text.size() - end - 2);
  if (validator.find('\r') != std::string::npos || LengthOf(size) == 0 ||
      size != std::to_string(LengthOf(size))) {
    return false;
  }
  kept->validator = validator;
  return SizeOf(kept->path.c_str()) == LengthOf(size);
}

void Keep(const std::string& name, const char* partPath, const std::string& validator) {
  const std::string path = KeptPathOf(name);
  const std::string validatorPath = path + kValidatorSuffix;
  // The validator goes first and comes last: a copy is never found beside
  // another copy's validator.
  DeleteFileA(validatorPath.c_str());
  std::string bytes;
  if (validator.empty() || validator.size() > kMaxValidator ||
      validator.find_first_of("\r\n") != std::string::npos ||
      !ReadWholeFile(partPath, UINT64_MAX, &bytes)) {
    DeleteFileA(path.c_str());
    return;
  }
  // The copy is durable before its validator is written: after a power
  // cut, a validator stands only beside the whole copy it names.
  CreateDirectoryA(kKeptFolder, nullptr);
  if (bytes.empty() || !WriteWhole(path, bytes, true)) return;
  WriteWhole(validatorPath, validator + "\n" + std::to_string(bytes.size()) + "\n");
}

bool DownloadIfChanged(const std::string& url, const KeptCopy& kept, const char* partPath,
                       uint64_t limit, CCallback* callback, TransferResult* result) {
  callback->BeginTransfer(url.c_str());
  WininetSession session(kQuietLimitMs);
  Watchdog watchdog(callback->Stop(), callback->Rules(), [&session] { session.Close(); });
  WininetRequest net;
  DWORD error = ERROR_SUCCESS;
  net.handle = AskFor(session, url, Condition(kept), watchdog, &error);
  if (net.handle == nullptr) {
    *result = NoAnswer(callback, watchdog, url, error);
    return true;
  }
  watchdog.Answered();
  DWORD status = 0, length = sizeof status;
  HttpQueryInfoA(net.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length,
                 nullptr);
  const std::string text = ResponseHeaders(net.handle);
  const std::basic_string<WCHAR> headers(text.begin(), text.end());
  // A redirect, a range the file no longer has (it is shorter than the
  // copy), or an answer of another kind: asked again as without a copy.
  if (status == 416 || (status == 206 && kept.tailFrom == 0)) return false;
  if (status != 304 && status != 200 && status != 206 && status < 400) return false;
  HRESULT outcome = INET_E_DOWNLOAD_FAILURE;
  std::string bytes;
  if (status == 304) {
    // A copy gone since it was found is asked for whole, not retried
    // against the same missing copy.
    if (!ReadWholeFile(kept.path.c_str(), limit, &bytes)) return false;
    outcome = WriteWhole(partPath, bytes) ? S_OK : INET_E_DOWNLOAD_FAILURE;
  } else if (status == 200 || status == 206) {
    uint64_t announced = LengthOf(HeaderValue(headers.c_str(), "content-length:"));
    if (status == 206) {
      // Only the tail asked for, of a file within the bound, continues the
      // copy; anything else is asked for whole.
      const uint64_t size = TailSizeOf(HeaderValue(headers.c_str(), "content-range:"), kept.tailFrom);
      if (size == 0 || size > limit || (announced != 0 && announced != size - kept.tailFrom) ||
          !ReadWholeFile(kept.path.c_str(), limit, &bytes) || bytes.size() < kept.tailFrom) {
        return false;
      }
      bytes.resize(kept.tailFrom);
      announced = size - kept.tailFrom;
    }
    callback->BodyFrom(bytes.size());
    outcome = WriteBody(net.handle, partPath, bytes, announced, callback, &watchdog);
    if (watchdog.Stalled()) callback->MarkStalled();
    if (watchdog.Stopped()) outcome = E_ABORT;
  }
  *result = callback->Result(outcome);
  if (result->cut != TransferResult::kNotCut && outcome != E_ABORT) {
    result->result = INET_E_DOWNLOAD_FAILURE;
  }
  result->url = url;
  result->status = status;
  result->answered = true;
  result->retryAfter = RetryAfterOf(headers.c_str());
  result->validator = status == 304 ? kept.validator : ValidatorOf(headers.c_str());
  result->tail = status == 206;
  return true;
}

uint64_t LastLineOf(const KeptCopy& kept, uint64_t limit) {
  // Only the copy's end is read (every start asks this, of a copy that may
  // be many MiB): a last line longer than that asks for the whole file.
  const unsigned long long size = SizeOf(kept.path.c_str());
  if (size < 2 || size > limit) return 0;
  const DWORD wanted = static_cast<DWORD>(size < kReadBytes ? size : kReadBytes);
  HANDLE file = CreateFileA(kept.path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  std::string end(wanted, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<long long>(size - wanted);
  DWORD read = 0;
  const bool ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                  ReadFile(file, &end[0], wanted, &read, nullptr) && read == wanted;
  CloseHandle(file);
  if (!ok) return 0;
  const size_t newline = end.rfind('\n', end.size() - 2);
  return newline == std::string::npos ? 0 : size - wanted + newline + 1;
}
