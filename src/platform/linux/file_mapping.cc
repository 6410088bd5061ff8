// CreateFileMappingA, MapViewOfFile and UnmapViewOfFile on mmap: a file
// seen whole as memory, read-only or shared for writing, from its start.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/linux/kernel.h"
#include "platform/linux/kernel_posix.h"

namespace platform {
namespace {

// A mapping holds its own descriptor of the file, as Windows' holds the
// file open, so that the file's handle may be closed first.
class MappingObject : public KernelObject {
 public:
  MappingObject(int fd, bool writable) : fd_(fd), writable_(writable) {}
  ~MappingObject() override { close(fd_); }
  int fd() const { return fd_; }
  bool writable() const { return writable_; }

 private:
  int fd_;
  bool writable_;
};

// Each view's length, for munmap.
std::mutex viewsLock;
std::map<const void*, size_t>& Views() {
  static auto* views = new std::map<const void*, size_t>;
  return *views;
}

// The length of a view, or 0 (and ERROR_INVALID_ADDRESS) when it is none;
// forgotten when forget.
size_t ViewLength(const void* view, bool forget) {
  std::lock_guard<std::mutex> hold(viewsLock);
  auto found = Views().find(view);
  if (found == Views().end()) {
    lastError = 487;  // ERROR_INVALID_ADDRESS
    return 0;
  }
  size_t length = found->second;
  if (forget) Views().erase(found);
  return length;
}

}  // namespace

HANDLE PosixKernel::CreateFileMapping(HANDLE file, DWORD protect) {
  FileObject* object = AsFile(file);
  if (object == nullptr) return nullptr;
  struct stat info;
  if (fstat(object->fd(), &info) != 0) {
    FailWithErrno();
    return nullptr;
  }
  if (info.st_size == 0) {
    lastError = 1006;  // ERROR_FILE_INVALID: Windows maps no empty file
    return nullptr;
  }
  int fd = dup(object->fd());
  if (fd < 0) {
    FailWithErrno();
    return nullptr;
  }
  lastError = ERROR_SUCCESS;
  return static_cast<KernelObject*>(new MappingObject(fd, protect == PAGE_READWRITE));
}

void* PosixKernel::MapViewOfFile(HANDLE mapping, DWORD access, size_t bytes) {
  auto* object = dynamic_cast<MappingObject*>(static_cast<KernelObject*>(mapping));
  if (object == nullptr || ((access & FILE_MAP_WRITE) && !object->writable())) {
    lastError = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  struct stat info;
  if (fstat(object->fd(), &info) != 0) {
    FailWithErrno();
    return nullptr;
  }
  size_t length = bytes != 0 ? bytes : static_cast<size_t>(info.st_size);
  int protection = PROT_READ | ((access & FILE_MAP_WRITE) ? PROT_WRITE : 0);
  void* view = mmap(nullptr, length, protection, MAP_SHARED, object->fd(), 0);
  if (view == MAP_FAILED) {
    FailWithErrno();
    return nullptr;
  }
  std::lock_guard<std::mutex> hold(viewsLock);
  Views()[view] = length;
  return view;
}

BOOL PosixKernel::UnmapViewOfFile(const void* view) {
  size_t length = ViewLength(view, true);
  if (length == 0) return FALSE;
  munmap(const_cast<void*>(view), length);
  return TRUE;
}

// As Windows' own, it starts the view's dirty pages on their way to the
// file and does not wait for the disk: FlushFileBuffers (fsync) is what
// waits.
BOOL PosixKernel::FlushViewOfFile(const void* view) {
  size_t length = ViewLength(view, false);
  if (length == 0) return FALSE;
  if (msync(const_cast<void*>(view), length, MS_ASYNC) != 0) return FailWithErrno();
  return TRUE;
}

}  // namespace platform

using platform::KernelApi;

HANDLE WINAPI CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES*, DWORD protect, DWORD, DWORD,
                                 LPCSTR) {
  return KernelApi::Current()->CreateFileMapping(file, protect);
}

LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD, DWORD, size_t bytes) {
  return KernelApi::Current()->MapViewOfFile(mapping, access, bytes);
}

BOOL WINAPI UnmapViewOfFile(LPCVOID view) { return KernelApi::Current()->UnmapViewOfFile(view); }

BOOL WINAPI FlushViewOfFile(LPCVOID view, size_t) { return KernelApi::Current()->FlushViewOfFile(view); }
