#include "update/install.h"

#include <cstdio>
#include <cstring>

#include "base/strtok.h"
#include "log/log.h"
#include "transfer/resume.h"
#include "transfer/temporaries.h"

namespace {

const char kAsideSuffix[] = ".old";

// A full disk may show only here, when the file system allocates what the
// transfer wrote.
bool FlushToDisk(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool flushed = FlushFileBuffers(file) != FALSE;
  CloseHandle(file);
  return flushed;
}

}  // namespace

HRESULT MakeDurable(const char* partPath) {
  if (FlushToDisk(partPath)) return S_OK;
  DeleteFileA(partPath);
  return INET_E_DOWNLOAD_FAILURE;
}

HRESULT MoveIntoPlace(const char* partPath, const char* localPath) {
  if (MoveFileExA(partPath, localPath, MOVEFILE_REPLACE_EXISTING)) return S_OK;
  // A running program (the launcher's own exe, a DLL a game holds) cannot
  // be replaced on Windows, but it can be renamed: it moves aside, the new
  // file takes its name, and the next start removes the old one. A
  // read-only file stays as it is.
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesA(localPath);
  bool inUse = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
               attributes != INVALID_FILE_ATTRIBUTES &&
               (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == 0;
  if (inUse) {
    std::string aside = std::string(localPath) + kAsideSuffix;
    DeleteFileA(aside.c_str());  // left by an earlier update, if not in use itself
    if (MoveFileExA(localPath, aside.c_str(), 0)) {
      if (MoveFileExA(partPath, localPath, MOVEFILE_REPLACE_EXISTING)) {
        RememberAside(aside);
        return S_OK;
      }
      MoveFileExA(aside.c_str(), localPath, 0);  // put it back
    }
  }
  DeleteFileA(partPath);
  return INET_E_DOWNLOAD_FAILURE;
}

HANDLE HoldIfMatches(const char* partPath, const IndexEntry& expected) {
  HANDLE held = CreateFileA(partPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  IndexEntry found;
  if (held != INVALID_HANDLE_VALUE && HashOpenFile(held, &found) && found.size == expected.size &&
      found.sha256 == expected.sha256) {
    return held;
  }
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  DeleteFileA(partPath);
  ForgetResume(partPath);
  return INVALID_HANDLE_VALUE;
}

void RememberAside(const std::string& aside) { AppendToList(kAsideList, {aside}); }

void RemoveFilesMovedAside() { DeleteListed(kAsideList, kAsideSuffix, nullptr); }

// Makes each folder of a backslash-separated path in turn: maps\old\ makes
// maps, then maps\old; maps\\ makes maps, then maps\ (the same folder).
// Failures show up in the transfer into the folder.
void MakeFolders(const char* directory, bool logEach) {
  char path[260] = "";
  CStrTok reader(directory, static_cast<int>(strlen(directory)), "\\");
  while (const char* token = reader.NextToken()) {
    size_t used = strlen(path);
    snprintf(path + used, sizeof path - used, used == 0 ? "%s" : "\\%s", token);
    CreateDirectoryA(path, nullptr);
    if (logEach) LogMessage(path);
  }
}
