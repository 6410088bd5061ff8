/*
 * Collects a build's files, compares files, and writes new server files that the web server can
 * read, made durable one by one with fsync or all at once with syncfs. NewFile refuses to
 * overwrite an existing path, keeps its first error and reports it from Finish, and CopyFile
 * streams through one. FolderLock's flock on the server folder keeps a second publisher out for as
 * long as the lock object lives.
 */
#include "publish/server_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace fs = std::filesystem;

namespace publish {
namespace {

bool WriteAll(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    // EINTR is retried; a write that moves no bytes counts as a failure, so the loop cannot spin.
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

}  // namespace

void CollectFiles(const fs::path& root, std::vector<std::string>* files,
                  std::vector<std::string>* problems, const std::string& shown) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, error), end;
  // The walk stops at the iterator's own first error, reported once after the loop; an entry whose
  // status fails is recorded, cleared and skipped, so the walk goes on.
  for (; !error && it != end; it.increment(error)) {
    std::string relative = it->path().lexically_relative(root).generic_string();
    // status follows symbolic links, so a link to a regular file is collected like the file
    // itself.
    fs::file_status status = it->status(error);
    if (error) {
      problems->push_back(shown + "/" + relative + ": " + error.message());
      error.clear();
      continue;
    }
    if (fs::is_directory(status)) {
      if (it->is_symlink()) {
        problems->push_back(shown + "/" + relative +
                            ": a symbolic link to a folder; publish the folder itself, or "
                            "--exclude " + relative);
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!fs::is_regular_file(status)) {
      problems->push_back(shown + "/" + relative + ": not a regular file; remove it, or --exclude " +
                          relative);
      continue;
    }
    files->push_back(relative);
  }
  if (error) problems->push_back(shown + ": " + error.message());
  std::sort(files->begin(), files->end());
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (!fs::is_regular_file(b, error) || fs::file_size(a, error) != fs::file_size(b, error)) {
    return false;
  }
  std::ifstream first(a, std::ios::binary), second(b, std::ios::binary);
  std::vector<char> x(1 << 16), y(1 << 16);
  // Reads both files in 64 KiB steps: for two files of 100 KiB, the second step reads 36 KiB from
  // each and sets eof on both, ending with true.
  while (first && second) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount() ||
        memcmp(x.data(), y.data(), static_cast<size_t>(first.gcount())) != 0) {
      return false;
    }
  }
  return !first.bad() && !second.bad() && first.eof() && second.eof();
}

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

NewFile::NewFile(const fs::path& path, bool durable) : path_(path), durable_(durable) {
  // O_EXCL fails on an existing path instead of overwriting it; the mode here is cut by the umask,
  // which the fchmod in Finish undoes.
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ < 0) error_ = Errno(path.string());
}

NewFile::~NewFile() {
  if (fd_ >= 0) close(fd_);
}

bool NewFile::Write(const char* bytes, size_t size) {
  // The first error sticks: later writes do nothing, and Finish returns it.
  if (error_.empty() && !WriteAll(fd_, bytes, size)) error_ = Errno(path_.string());
  return error_.empty();
}

std::string NewFile::Finish() {
  // fchmod sets 0644 whatever the umask; with durable, fsync puts the bytes on disk before Finish
  // returns.
  if (error_.empty() && (fchmod(fd_, 0644) != 0 || (durable_ && fsync(fd_) != 0))) {
    error_ = Errno(path_.string());
  }
  if (fd_ >= 0 && close(fd_) != 0 && error_.empty()) error_ = Errno(path_.string());
  fd_ = -1;
  return error_;
}

void DatePast(const fs::path& temporary, const fs::path& target) {
  struct stat old, now;
  if (stat(target.c_str(), &old) != 0 || stat(temporary.c_str(), &now) != 0 ||
      now.st_size != old.st_size || now.st_mtim.tv_sec > old.st_mtim.tv_sec) {
    return;
  }
  // The access time is left as it is, and the modification time becomes target's second plus one:
  // a target of 1000 bytes at second 500 gets a same-sized replacement dated second 501.
  struct timespec times[2] = {{0, UTIME_OMIT}, {old.st_mtim.tv_sec + 1, 0}};
  utimensat(AT_FDCWD, temporary.c_str(), times, 0);
}

std::string CopyFile(const fs::path& from, const fs::path& to, bool durable) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno(from.string());
  NewFile out(to, durable);
  // Not zero-filled: most files are far smaller than the buffer.
  const size_t kBufferBytes = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[kBufferBytes]);
  std::string error;
  for (;;) {
    ssize_t got = read(in, buffer.get(), kBufferBytes);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the copy and wins over the result of Finish; a failed Write also ends it,
    // and Finish reports that failure.
    if (got < 0) error = Errno(from.string());
    if (got <= 0) break;
    if (!out.Write(buffer.get(), static_cast<size_t>(got))) break;
  }
  close(in);
  std::string finished = out.Finish();
  return error.empty() ? finished : error;
}

namespace {

// sync (fsync, syncfs) through the folder's descriptor; "" or what went
// wrong.
std::string SyncThrough(const fs::path& folder, int (*sync)(int)) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Errno(folder.string());
  int result = sync(fd);
  // errno is kept across close, so Errno describes the sync's failure.
  int saved = errno;
  close(fd);
  errno = saved;
  return result == 0 ? "" : Errno(folder.string());
}

}  // namespace

std::string SyncFileSystem(const fs::path& path) { return SyncThrough(path, syncfs); }

std::string SyncFolder(const fs::path& folder) { return SyncThrough(folder, fsync); }

FolderLock::FolderLock(const fs::path& folder) {
  fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) {
    error_ = Errno(folder.string());
  } else if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    error_ = errno == EWOULDBLOCK
                 ? folder.string() + ": another orvanel-publish is publishing there"
                 : Errno(folder.string());
  }
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace publish
