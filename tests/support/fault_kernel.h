// A kernel backend that fails what a test tells it to, and can lose what
// was never flushed, as a power cut would (after LevelDB's
// FaultInjectionTestEnv). Install it with platform::ScopedKernelApi.
//
// What survives a power cut, as on a journalling file system that orders
// its metadata (ext4's default):
// - a file's bytes as of its last FlushFileBuffers; a file written but never
//   flushed loses what it got (a new one is gone);
// - a rename or a deletion once a later MoveFileExA with
//   MOVEFILE_WRITE_THROUGH has committed it, together with every earlier
//   one; until then the file keeps its old name.
// Files the test made before installing the kernel count as flushed.
#ifndef ORVANEL_TESTS_SUPPORT_FAULT_KERNEL_H_
#define ORVANEL_TESTS_SUPPORT_FAULT_KERNEL_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/kernel.h"

class FaultKernel : public platform::KernelApiWrapper {
 public:
  enum Call {
    kCreateFile,
    kWriteFile,
    kFlushFileBuffers,
    kMoveFileEx,
    kDeleteFile,
    kCreateDirectory,
    kOpenStream,
  };

  // Every call of that kind whose path the rule accepts fails with error
  // (the handle's path for WriteFile and FlushFileBuffers, the target's for
  // MoveFileEx). An empty rule accepts every path.
  void FailWhere(Call call, DWORD error,
                 std::function<bool(const std::string& path)> rule = nullptr);
  // Only the nth call of that kind from now on (1: the next one) fails.
  void FailAt(Call call, int nth, DWORD error);
  // Writes fail with ERROR_DISK_FULL once this many more bytes are written,
  // the last one cut short.
  void LimitSpace(uint64_t bytes);  // GetDiskFreeSpaceExA reports what is left
  // The machine dies at the nth changing call from now on (a creation, a
  // write, a flush, a rename, a deletion, a folder, a stream opened to
  // write): that call and every later one fail with ERROR_GEN_FAILURE.
  void CrashAt(int nth);
  BOOL GetDiskFreeSpace(const char* folder, unsigned long long* available) override;
  // How many changing calls have been made so far.
  int ChangingCalls() const;

  // The power cut: every file goes back to what survives (above).
  void DropUnflushedData();

  HANDLE CreateFile(const char* path, DWORD access, DWORD disposition, DWORD flags) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  BOOL FlushFileBuffers(HANDLE file) override;
  BOOL MoveFileEx(const char* from, const char* to, DWORD flags) override;
  BOOL DeleteFile(const char* path) override;
  BOOL CreateDirectory(const char* path) override;
  errno_t OpenStream(FILE** stream, const char* path, const char* mode) override;

 private:
  struct Rule {
    Call call;
    DWORD error;
    std::function<bool(const std::string&)> accepts;
    int nth;  // 0: every accepted call
  };
  struct Pending {  // a rename (to non-empty) or a deletion not yet committed
    std::string from, to;
    std::optional<std::string> moved;  // what survives of the file it moved
    int fromGeneration;                // from's generation at the rename
  };

  // True when the call is to fail; sets the error.
  bool Fails(Call call, const std::string& path);
  // The first time a path is changed, what it holds now is what survives.
  void Track(const std::string& path);
  std::string PathOf(HANDLE file);
  void Commit();  // under lock_

  mutable std::mutex lock_;
  std::vector<Rule> rules_;
  std::map<Call, int> counts_;
  uint64_t space_ = UINT64_MAX;
  int crashAt_ = 0;
  int changing_ = 0;
  bool crashed_ = false;
  std::map<HANDLE, std::string> paths_;
  std::map<std::string, std::optional<std::string>> durable_;
  // How often a path was made anew: a file made where a renamed one was is
  // another file.
  std::map<std::string, int> generation_;
  std::vector<Pending> pending_;
};

#endif  // ORVANEL_TESTS_SUPPORT_FAULT_KERNEL_H_
