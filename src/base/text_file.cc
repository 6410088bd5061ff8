#include "base/text_file.h"

#include <cstdio>
#include <new>
#include <string>

#include "platform/win32.h"

namespace {

// The file's size in bytes, or INVALID_FILE_SIZE.
DWORD FileSize(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return INVALID_FILE_SIZE;
  DWORD high = 0;
  DWORD size = GetFileSize(file, &high);
  CloseHandle(file);
  return high != 0 ? INVALID_FILE_SIZE - 1 : size;  // 4 GiB and more: too large anyway
}

}  // namespace

TextFileResult ReadTextFile(const char* path, unsigned long limit, std::vector<char>* text) {
  DWORD size = FileSize(path);
  if (size != INVALID_FILE_SIZE && size > limit) return TextFileResult::kTooLarge;
  FILE* stream = nullptr;
  if (fopen_s(&stream, path, "rt") != 0 || stream == nullptr) return TextFileResult::kCannotOpen;

  // Text mode may deliver fewer bytes than the size; the zeros behind them
  // end the text.
  unsigned long room = size == INVALID_FILE_SIZE ? limit : size;
  try {
    text->assign(static_cast<size_t>(room) + 1, '\0');
  } catch (const std::bad_alloc&) {
    fclose(stream);  // no memory to hold it: as good as too large
    return TextFileResult::kTooLarge;
  }
  size_t got = 0;
  while (got < room) {
    size_t n = fread(text->data() + got, 1, room - got, stream);
    if (n == 0) break;
    got += n;
  }
  bool more = size == INVALID_FILE_SIZE && got == room && fgetc(stream) != EOF;
  fclose(stream);
  if (more) return TextFileResult::kTooLarge;
  return TextFileResult::kRead;
}

bool ReadWholeFile(const char* path, uint64_t limit, std::string* bytes) {
  bytes->clear();
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[64 * 1024];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
    if (bytes->size() + got > limit) {
      ok = false;
      break;
    }
    bytes->append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}
