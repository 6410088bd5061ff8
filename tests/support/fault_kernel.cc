/*
 * Routes every file-changing kernel call through Fails first, which counts it, applies any crash
 * point and the test's rules, and sets the error. Paths the calls change are tracked in durable_
 * with what a power cut would leave. Flushes update durable_, while renames and deletions wait in
 * pending_ until a write-through rename commits them; generation_ tells apart files made anew
 * under an old name. DropUnflushedData then rewrites or removes every tracked path to match
 * durable_. Fails, Track and PathOf take lock_ themselves, so callers use them before locking.
 */
#include "support/fault_kernel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/scratch_dir.h"

namespace {

const DWORD kGenFailure = 31;  // ERROR_GEN_FAILURE

bool Writes(DWORD access) { return (access & GENERIC_WRITE) != 0; }

// One name per file, whichever way the system names it: relative to the
// working directory, or as GetFinalPathNameByHandleA gave it.
std::string Absolute(const char* path) {
  std::string native = platform::NativePath(path);
  if (!native.empty() && native[0] == '/') return native;
  char here[4096];
  return getcwd(here, sizeof here) != nullptr ? std::string(here) + "/" + native : native;
}

std::optional<std::string> Contents(const std::string& native) {
  struct stat info;
  // A missing path, or anything but a regular file, counts as absent, so restoring it means
  // removing it.
  if (stat(native.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return ReadFile(native);
}

}  // namespace

void FaultKernel::FailWhere(Call call, DWORD error,
                            std::function<bool(const std::string&)> rule) {
  std::lock_guard<std::mutex> hold(lock_);
  rules_.push_back({call, error, std::move(rule), 0});
}

void FaultKernel::FailAt(Call call, int nth, DWORD error) {
  std::lock_guard<std::mutex> hold(lock_);
  // The count is absolute. After four counted CreateFile calls, FailAt(kCreateFile, 2, e) fails
  // the sixth. Read-only CreateFile opens never reach Fails, so they are not counted.
  rules_.push_back({call, error, nullptr, counts_[call] + nth});
}

void FaultKernel::LimitSpace(uint64_t bytes) {
  std::lock_guard<std::mutex> hold(lock_);
  space_ = bytes;
}

BOOL FaultKernel::GetDiskFreeSpace(const char* folder, unsigned long long* available) {
  if (!KernelApiWrapper::GetDiskFreeSpace(folder, available)) return FALSE;
  std::lock_guard<std::mutex> hold(lock_);
  if (space_ < *available) *available = space_;
  return TRUE;
}

void FaultKernel::CrashAt(int nth) {
  std::lock_guard<std::mutex> hold(lock_);
  // With 10 changing calls made, CrashAt(3) makes the 13th fail, and every call after it.
  crashAt_ = changing_ + nth;
}

int FaultKernel::ChangingCalls() const {
  std::lock_guard<std::mutex> hold(lock_);
  return changing_;
}

bool FaultKernel::Fails(Call call, const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  // Counts rise even for calls that then fail, so later FailAt and CrashAt positions include them.
  int count = ++counts_[call];
  ++changing_;
  if (crashAt_ > 0 && changing_ >= crashAt_) crashed_ = true;
  if (crashed_) {
    SetLastError(kGenFailure);
    return true;
  }
  // Rules are tried in the order added, and the first match sets the error. A counted rule ignores
  // its path filter.
  for (const Rule& rule : rules_) {
    if (rule.call != call) continue;
    if (rule.nth > 0 ? rule.nth == count : (!rule.accepts || rule.accepts(path))) {
      SetLastError(rule.error);
      return true;
    }
  }
  return false;
}

void FaultKernel::Track(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  std::string native = Absolute(path.c_str());
  // Only the first change records contents; after that, only a flush changes what survives.
  if (durable_.count(native) == 0) durable_[native] = Contents(native);
}

std::string FaultKernel::PathOf(HANDLE file) {
  std::lock_guard<std::mutex> hold(lock_);
  auto found = paths_.find(file);
  return found != paths_.end() ? found->second : "";
}

HANDLE FaultKernel::CreateFile(const char* path, DWORD access, DWORD disposition, DWORD flags) {
  // Opens that only read are neither faulted nor tracked, but their handles are still mapped to
  // paths below.
  if (Writes(access)) {
    if (Fails(kCreateFile, path)) return INVALID_HANDLE_VALUE;
    Track(path);
    if (disposition == CREATE_ALWAYS) {
      std::lock_guard<std::mutex> hold(lock_);
      // A fresh file at this name starts a new generation, so committing an earlier rename away
      // from the name will not erase it.
      ++generation_[Absolute(path)];
    }
  }
  HANDLE file = KernelApiWrapper::CreateFile(path, access, disposition, flags);
  if (file != INVALID_HANDLE_VALUE) {
    std::lock_guard<std::mutex> hold(lock_);
    paths_[file] = Absolute(path);
  }
  return file;
}

BOOL FaultKernel::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (Fails(kWriteFile, PathOf(file))) return FALSE;
  DWORD room;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Space is taken before writing. With 100 bytes left, a 250-byte write stores 100, leaves 0,
    // and returns FALSE with ERROR_DISK_FULL.
    room = space_ < size ? static_cast<DWORD>(space_) : size;
    space_ -= room;
  }
  BOOL ok = KernelApiWrapper::WriteFile(file, data, room, written);
  if (room < size) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return ok;
}

BOOL FaultKernel::FlushFileBuffers(HANDLE file) {
  std::string path = PathOf(file);
  if (Fails(kFlushFileBuffers, path)) return FALSE;
  BOOL ok = KernelApiWrapper::FlushFileBuffers(file);
  if (ok && !path.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    // After a successful flush, the file's current bytes become what survives. Handles with no
    // known path are skipped.
    durable_[path] = Contents(path);
  }
  return ok;
}

BOOL FaultKernel::MoveFileEx(const char* from, const char* to, DWORD flags) {
  if (Fails(kMoveFileEx, to)) return FALSE;
  // Both names are tracked before the move, so durable_ keeps their contents from before it.
  Track(from);
  Track(to);
  BOOL ok = KernelApiWrapper::MoveFileEx(from, to, flags);
  if (!ok) return ok;
  std::lock_guard<std::mutex> hold(lock_);
  std::string source = Absolute(from);
  // The entry carries what survives of the source, not its current bytes, so an unflushed file
  // that is moved and committed still loses its data.
  pending_.push_back({source, Absolute(to), durable_[source], generation_[source]});
  if (flags & MOVEFILE_WRITE_THROUGH) Commit();
  return ok;
}

BOOL FaultKernel::DeleteFile(const char* path) {
  if (Fails(kDeleteFile, path)) return FALSE;
  Track(path);
  BOOL ok = KernelApiWrapper::DeleteFile(path);
  if (ok) {
    std::lock_guard<std::mutex> hold(lock_);
    std::string gone = Absolute(path);
    pending_.push_back({gone, "", std::nullopt, generation_[gone]});
  }
  return ok;
}

BOOL FaultKernel::CreateDirectory(const char* path) {
  if (Fails(kCreateDirectory, path)) return FALSE;
  return KernelApiWrapper::CreateDirectory(path);
}

// The journal commits in order: every pending rename and deletion. A name
// made anew since keeps its own file.
void FaultKernel::Commit() {
  for (const Pending& change : pending_) {
    if (generation_[change.from] == change.fromGeneration) durable_[change.from] = std::nullopt;
    if (!change.to.empty()) durable_[change.to] = change.moved;
  }
  pending_.clear();
}

errno_t FaultKernel::OpenStream(FILE** stream, const char* path, const char* mode) {
  // "r" and "rb" only read. Modes such as "r+", "w" and "a" write, so they are checked and
  // tracked.
  bool writes = mode[0] != 'r' || strchr(mode, '+') != nullptr;
  if (writes) {
    if (Fails(kOpenStream, path)) {
      if (stream != nullptr) *stream = nullptr;
      return EIO;
    }
    Track(path);
  }
  return KernelApiWrapper::OpenStream(stream, path, mode);
}

void FaultKernel::DropUnflushedData() {
  std::lock_guard<std::mutex> hold(lock_);
  // Every path a call changed goes back to what survives; uncommitted renames
  // and deletions with them.
  pending_.clear();
  for (const auto& entry : durable_) {
    if (entry.second) {
      ::WriteFile(entry.first, *entry.second);
    } else {
      // A tracked path that held nothing that survives is removed.
      unlink(entry.first.c_str());
    }
  }
}
