// The publisher's files on the server: what a build holds, new files that
// the web server may read and that are durable before they have a name, and
// the lock that keeps two publishers apart.
#ifndef ORVANEL_TOOLS_PUBLISH_SERVER_FILES_H_
#define ORVANEL_TOOLS_PUBLISH_SERVER_FILES_H_

#include <filesystem>
#include <string>
#include <vector>

namespace publish {

// Every file of a build, as sorted paths relative to it with '/'; what
// cannot be a file of it goes to problems, each as "SHOWN/PATH: why".
void CollectFiles(const std::filesystem::path& root, std::vector<std::string>* files,
                  std::vector<std::string>* problems, const std::string& shown);
bool SameBytes(const std::filesystem::path& a, const std::filesystem::path& b);
// "what: " and the text of errno.
std::string Errno(const std::string& what);
// A copy that the web server may read, durable unless the caller makes a
// whole folder of copies durable at once (SyncFileSystem); "" or what went
// wrong.
std::string CopyFile(const std::filesystem::path& from, const std::filesystem::path& to,
                     bool durable = true);
// Web servers' validators are a file's modification second and its size
// (nginx's ETag and Last-Modified): a file that replaces one of the same
// size within the same second would be called unchanged, and a launcher
// would keep the copy it has. Dates temporary, about to replace target, a
// second past target when that could happen.
void DatePast(const std::filesystem::path& temporary, const std::filesystem::path& target);
// Makes every file written on the file system of path durable (syncfs):
// one flush for a folder of many new files, not one each; "" or what went
// wrong.
std::string SyncFileSystem(const std::filesystem::path& path);
// Makes the folder's entries durable; "" or what went wrong.
std::string SyncFolder(const std::filesystem::path& folder);

// Writes a new file that the web server may read, and makes it durable
// before anyone can see it by name.
class NewFile {
 public:
  // durable false: the caller makes it durable with others (SyncFileSystem).
  explicit NewFile(const std::filesystem::path& path, bool durable = true);
  ~NewFile();
  bool Write(const char* bytes, size_t size);
  // "" once the bytes are on disk.
  std::string Finish();

 private:
  std::filesystem::path path_;
  bool durable_;
  int fd_ = -1;
  std::string error_;
};

// Holds an exclusive lock on the server folder itself, so that two
// publishers cannot both append to the manifest they read.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& folder);
  ~FolderLock();
  const std::string& error() const { return error_; }

 private:
  int fd_ = -1;
  std::string error_;
};

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_SERVER_FILES_H_
