#include "transfer/temporaries.h"

#include <cstdio>
#include <cstring>

#include "base/names.h"
#include "platform/win32.h"
#include "base/local_path.h"

const char kPartSuffix[] = ".part";
const char kTemporariesList[] = ORVANEL_TEMP_FOLDER "temporaries.txt";
const char kResumeList[] = ORVANEL_TEMP_FOLDER "resumed.txt";
const char kAsideList[] = ORVANEL_TEMP_FOLDER "moved-aside.txt";
const char kBlobFolder[] = ORVANEL_TEMP_FOLDER "blobs";

std::string PartPathOf(const std::string& localPath) { return localPath + kPartSuffix; }

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The final path of a file or folder, with every link on the way resolved;
// "" when it cannot be opened.
std::string FinalPathOf(const char* path) {
  // Asking for no access opens a file a running program holds, and with
  // backup semantics a folder too.
  HANDLE file = CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  char final[2048];
  DWORD length = GetFinalPathNameByHandleA(file, final, sizeof final, FILE_NAME_NORMALIZED);
  CloseHandle(file);
  return length > 0 && length < sizeof final ? std::string(final, length) : "";
}

bool EndsWith(const char* text, const char* suffix) {
  size_t length = strlen(text), n = strlen(suffix);
  return length > n && strcmp(text + length - n, suffix) == 0;
}

}  // namespace

bool InInstallation(const char* path) {
  // The folder is resolved, not the file: a name in a folder of the
  // installation is deleted there, and a link at that name is deleted
  // itself, never what it points to.
  std::string folder(path);
  size_t slash = folder.find_last_of('\\');
  folder = slash == std::string::npos ? "." : folder.substr(0, slash);
  const std::string root = FinalPathOf(".");
  const std::string final = FinalPathOf(folder.c_str());
  if (root.empty() || final.compare(0, root.size(), root) != 0) return false;
  return final.size() == root.size() || final[root.size()] == '\\' || final[root.size()] == '/';
}

void AppendToList(const char* listPath, const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) text += path + "\n";
  FILE* list = nullptr;
  if (fopen_s(&list, listPath, "at") != 0 || list == nullptr) return;
  fwrite(text.data(), 1, text.size(), list);
  fclose(list);
}

void DeleteListed(const char* listPath, const char* suffix, void (*alongside)(const char* path)) {
  FILE* list = nullptr;
  if (fopen_s(&list, listPath, "rt") != 0 || list == nullptr) return;
  char line[1100];
  bool left = false;
  while (fgets(line, sizeof line, list) != nullptr) {
    line[strcspn(line, "\r\n")] = '\0';
    if (!EndsWith(line, suffix)) continue;
    std::string installed(line, strlen(line) - strlen(suffix));
    if (!IsSafeLocalPath(installed.c_str())) continue;
    if (!InInstallation(line)) continue;
    if (alongside != nullptr) alongside(line);
    if (!DeleteFileA(line) && GetFileAttributesA(line) != INVALID_FILE_ATTRIBUTES) left = true;
  }
  fclose(list);
  if (!left) DeleteFileA(listPath);
}
