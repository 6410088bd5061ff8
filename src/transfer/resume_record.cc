#include "transfer/resume_record.h"

#include <mutex>
#include <string>
#include <vector>

#include "base/text_file.h"
#include "transfer/download.h"
#include "transfer/headers.h"
#include "transfer/temporaries.h"

namespace {

const char kRecordSuffix[] = ".resume";
const char kRecordHeader[] = "orvanel resume 1";
// The next record, before it is renamed over the last one.
const char kNextSuffix[] = ".next";

unsigned long long SizeOf(HANDLE file) {
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  if (low == INVALID_FILE_SIZE && high == 0) return 0;  // no size to be had
  return (static_cast<unsigned long long>(high) << 32) | low;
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

}  // namespace

std::string RecordPathOf(const char* partPath) { return std::string(partPath) + kRecordSuffix; }

unsigned long long SizeOf(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  unsigned long long size = SizeOf(file);
  CloseHandle(file);
  return size;
}

// Not flushed itself: the bytes it vouches for already are, and a record
// lost to a power cut only costs the resume. It is written beside and then
// renamed over the last one, so that a kill in the middle of the write
// leaves the last record whole, never an empty one.
bool WriteRecord(const char* partPath, const ResumeRecord& record) {
  if (record.validator.empty() || !OneLine(record.validator) || !OneLine(record.tail)) return false;
  const std::string path = RecordPathOf(partPath);
  const std::string next = path + kNextSuffix;
  if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) ListRecord(partPath);
  HANDLE file = CreateFileA(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  std::string text = std::string(kRecordHeader) + "\n" + record.tail + "\n" + record.validator +
                     "\n" + std::to_string(record.total) + "\n" + std::to_string(record.kept) + "\n";
  DWORD written = 0;
  bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size();
  ok = CloseHandle(file) && ok;
  ok = ok && MoveFileExA(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (!ok) DeleteFileA(next.c_str());
  return ok;
}

bool ReadRecord(const char* partPath, ResumeRecord* record) {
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
bool TakeValidator(LPCWSTR headers, ResumeRecord* record) {
  record->validator = HeaderValue(headers, "etag:");
  if (record->validator.empty()) record->validator = HeaderValue(headers, "last-modified:");
  if (!ParseCount(HeaderValue(headers, "content-length:"), &record->total)) record->total = 0;
  return !record->validator.empty() && record->total > 0;
}

// Flushes what the temporary holds and vouches for it in the record.
bool Checkpoint(const char* partPath, ResumeRecord* record) {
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
