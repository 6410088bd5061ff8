#include "config/installed_version.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/strtok.h"
#include "base/text_file.h"
#include "base/version.h"
#include "platform/win32.h"
#include "log/log.h"

namespace {

const char kFileName[] = "System.ini";
const char kTemporarySuffix[] = ".tmp";
const char kDelimiters[] = "= .,\t\n";
const char kKeyword[] = "Version";
const size_t kPathSize = 1024;

// The whole file is read, whatever its size; the token reader counts in 32
// bits.
const unsigned long kMaxSize = 0x7FFFFFFEul;

// Where System.ini really lives, opened with access: through a symbolic link
// its target, so that a save replaces the target and not the link. Where it
// cannot be learned, System.ini itself. False when the file exists but
// cannot be opened so (a read-only file, for writing).
bool FindTarget(DWORD access, char* target, size_t size) {
  snprintf(target, size, "%s", kFileName);
  HANDLE file = CreateFileA(kFileName, access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  char final[kPathSize];
  DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
  if (length > 0 && length < sizeof final) snprintf(target, size, "%s", final);
  CloseHandle(file);
  return true;
}

// Writes the text over the file itself, as a plain "wt" save does: what a
// save falls back to where no temporary can be made beside the file.
bool WriteInPlace(const char* path, const char* text, int length) {
  FILE* stream = nullptr;
  if (fopen_s(&stream, path, "wt") != 0 || stream == nullptr) return false;
  bool written = fwrite(text, 1, static_cast<size_t>(length), stream) == static_cast<size_t>(length);
  return fclose(stream) == 0 && written;
}

}  // namespace

bool LoadInstalledVersion() {
  // A temporary left by a save that was cut short holds nothing we need.
  char target[kPathSize];
  char temporary[kPathSize + sizeof kTemporarySuffix];
  FindTarget(GENERIC_READ, target, sizeof target);
  snprintf(temporary, sizeof temporary, "%s%s", target, kTemporarySuffix);
  DeleteFileA(temporary);

  std::vector<char> text;
  if (ReadTextFile(kFileName, kMaxSize, &text) != TextFileResult::kRead) return false;

  CStrTok reader(text.data(), static_cast<int>(strlen(text.data())), kDelimiters);
  int state = 0;     // 0: looking for the keyword; 1: reading numbers
  int position = 0;  // which number comes next, 1 to 4
  while (const char* token = reader.NextToken()) {
    if (state == 0) {
      if (strncmp(token, kKeyword, sizeof kKeyword - 1) == 0) {
        state = 1;
        position = 1;
      }
      continue;
    }
    if (!IsNumeric(token)) {
      LogFormatted("(!) System.ini configuration file error(%d)(%d)!", state, position);
      return false;
    }
    // Stored at once, so the last occurrence of the keyword wins number by number.
    Version version = InstalledVersion();
    version.numbers[position - 1] = static_cast<int16_t>(TokenValue(token));
    SetInstalledVersion(version);
    if (position == 4) {
      state = 0;
      position = 0;
    } else {
      ++position;
    }
  }
  return true;
}

void SaveInstalledVersion(const Version& version) {
  SetInstalledVersion(version);
  char text[64];
  int length = snprintf(text, sizeof text, "Version = %s", VersionText(version).c_str());

  // A file that cannot be opened for writing keeps its contents.
  char target[kPathSize];
  if (!FindTarget(GENERIC_WRITE, target, sizeof target)) return;

  // Written beside the file, flushed and renamed over it, so that a crash or
  // a full disk leaves the old version or the new one, never a torn file.
  char temporary[kPathSize + sizeof kTemporarySuffix];
  snprintf(temporary, sizeof temporary, "%s%s", target, kTemporarySuffix);
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (WriteInPlace(target, text, length)) LogFormatted("New System Config File Size = %d", length);
    return;
  }
  DWORD written = 0;
  bool complete = WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr) &&
                  written == static_cast<DWORD>(length) && FlushFileBuffers(file);
  CloseHandle(file);
  if (!complete ||
      !MoveFileExA(temporary, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // System.ini keeps the last version that was saved whole.
    DeleteFileA(temporary);
    return;
  }
  LogFormatted("New System Config File Size = %d", length);
}
