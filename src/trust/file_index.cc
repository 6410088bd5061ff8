/*
 * Reads and writes a file index, one LF-ended line per file in the form "<64 lowercase hex
 * SHA-256> <decimal size> <path>", with relative forward-slash paths. ParseFileIndex checks each
 * line with the small parsers and refuses duplicate paths, reporting the first bad line. IndexLine
 * writes the same form through HexOf. HashFile and HashOpenFile compute an IndexEntry from a file
 * on disk, and FileMatches compares that entry against an expected one.
 */
#include "trust/file_index.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/win32.h"

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the index's form
}

}  // namespace

bool ParseHexDigest(const std::string& hex, Sha256Digest* digest) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int high = HexValue(hex[2 * i]), low = HexValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(high * 16 + low);
  }
  return true;
}

bool ParseDecimalSize(const std::string& digits, uint64_t* size) {
  // A cap of 19 digits keeps the value under 10^19, below 2^64, so it cannot overflow. A leading
  // zero is refused except in "0" itself, so each size has only one spelling.
  if (digits.empty() || digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return false;
  *size = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    *size = *size * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

bool IsIndexPath(const std::string& path) {
  // Backslashes and NUL bytes are refused outright.
  if (path.empty() || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) {
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string step = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty step catches a leading slash, a trailing slash and a doubled one: "a//b" splits
    // into "a", "" and "b".
    if (step.empty() || step == "." || step == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool ParseFileIndex(const std::string& text, FileIndex* index, int* badLine) {
  index->clear();
  *badLine = 0;
  size_t start = 0;
  int line = 0;
  // Empty text skips the loop and succeeds with an empty index.
  while (start < text.size()) {
    ++line;
    *badLine = line;
    size_t end = text.find('\n', start);
    // A final line without LF fails, with badLine naming that line.
    if (end == std::string::npos) return false;  // every line ends in LF
    std::string row = text.substr(start, end - start);
    start = end + 1;
    size_t first = row.find(' ');
    size_t second = first == std::string::npos ? first : row.find(' ', first + 1);
    if (second == std::string::npos) return false;
    IndexEntry entry;
    // The path is everything after the second space, so it may hold spaces of its own.
    std::string path = row.substr(second + 1);
    if (!ParseHexDigest(row.substr(0, first), &entry.sha256) ||
        !ParseDecimalSize(row.substr(first + 1, second - first - 1), &entry.size) ||
        !IsIndexPath(path) ||
        path.find('\r') != std::string::npos || !index->emplace(path, entry).second) {
      return false;
    }
  }
  *badLine = 0;
  return true;
}

std::string HexOf(const Sha256Digest& digest) {
  std::string hex;
  char pair[3];
  for (uint8_t byte : digest) {
    // Two lowercase hex digits plus the NUL fit the three-byte pair.
    snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

std::string IndexLine(const std::string& path, const IndexEntry& entry) {
  return HexOf(entry.sha256) + " " + std::to_string(entry.size) + " " + path + "\n";
}

bool FileMatches(const char* path, const IndexEntry& expected) {
  IndexEntry found;
  return HashFile(path, &found) && found.size == expected.size && found.sha256 == expected.sha256;
}

bool HashFile(const char* path, IndexEntry* entry) {
  // FILE_SHARE_READ lets other readers open the file at the same time, but not writers.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = HashOpenFile(file, entry);
  CloseHandle(file);
  return ok;
}

bool HashOpenFile(HANDLE file, IndexEntry* entry) {
  Sha256 hash;
  // Not zero-filled: a 4 KiB file should not cost a 256 KiB memset.
  const DWORD kBufferBytes = 256 * 1024;
  std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
  uint64_t size = 0;
  DWORD got = 0;
  bool ok = true;
  for (;;) {
    if (!ReadFile(file, buffer.get(), kBufferBytes, &got, nullptr)) {
      ok = false;
      break;
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    hash.Update(buffer.get(), got);
    size += got;
  }
  // The digest and size are stored even after a read failed; only the return value tells the two
  // cases apart.
  entry->sha256 = hash.Finish();
  entry->size = size;
  return ok;
}
