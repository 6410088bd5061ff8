// The kernel family's default backend on POSIX, shared by the files that
// implement it: kernel.cc, named_mutex.cc, files.cc, text_stream.cc.
#ifndef ORVANEL_PLATFORM_LINUX_KERNEL_POSIX_H_
#define ORVANEL_PLATFORM_LINUX_KERNEL_POSIX_H_

#include <string>

#include "platform/linux/kernel.h"

namespace platform {

// GetLastError's value, per thread.
extern thread_local DWORD lastError;

// Sets lastError from errno; FALSE, for a call to return.
BOOL FailWithErrno();

// An open file behind a HANDLE of CreateFileA.
class FileObject : public KernelObject {
 public:
  explicit FileObject(int fd) : fd_(fd) {}
  ~FileObject() override;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The file behind a handle, or nullptr (and ERROR_INVALID_HANDLE).
FileObject* AsFile(HANDLE handle);

// Windows' read-only attribute: a file nobody may write. (Root may write any
// file on POSIX, so the bits are asked rather than the access.)
bool IsReadOnlyFile(const std::string& native);

class PosixKernel : public KernelApi {
 public:
  HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name) override;
  HANDLE CreateMutex(BOOL initialOwner, const char* name) override;
  BOOL ReleaseMutex(HANDLE mutex) override;
  BOOL CloseHandle(HANDLE object) override;
  void GetLocalTime(SYSTEMTIME* time) override;
  void Sleep(DWORD milliseconds) override;
  HMODULE LoadLibrary(const char* name) override;
  HANDLE CreateFile(const char* path, DWORD access, DWORD disposition, DWORD flags) override;
  DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) override;
  BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) override;
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override;
  BOOL FlushFileBuffers(HANDLE file) override;
  BOOL SetFilePointer(HANDLE file, long long offset) override;
  BOOL SetEndOfFile(HANDLE file) override;
  DWORD GetFinalPathNameByHandle(HANDLE file, char* path, DWORD size) override;
  BOOL MoveFileEx(const char* from, const char* to, DWORD flags) override;
  BOOL DeleteFile(const char* path) override;
  BOOL CreateDirectory(const char* path) override;
  DWORD GetFileAttributes(const char* path) override;
  HANDLE CreateFileMapping(HANDLE file, DWORD protect) override;
  void* MapViewOfFile(HANDLE mapping, DWORD access, size_t bytes) override;
  BOOL UnmapViewOfFile(const void* view) override;
  BOOL FlushViewOfFile(const void* view) override;
  BOOL GetDiskFreeSpace(const char* folder, unsigned long long* available) override;
  errno_t OpenStream(FILE** stream, const char* path, const char* mode) override;
};

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_KERNEL_POSIX_H_
