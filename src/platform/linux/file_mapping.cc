// CreateFileMappingA, MapViewOfFile and UnmapViewOfFile on mmap: a file
// seen whole as memory, read-only or shared for writing, from its start.
//
// Windows refuses to cut a file that has a view, and reserves what a view
// writes; POSIX lets another program cut the file, and a page past its end
// then raises SIGBUS. A view's page that faults so reads (and takes
// writes) as zeros instead, kept in memory only: what is decoded from or
// into it fails its checksum and its SHA-256, as a failed patch, never a
// signal. A fault anywhere else is left to whoever handled it before.
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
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

// The views, as the SIGBUS handler reads them: without a lock.
struct ViewSlot {
  std::atomic<uintptr_t> start{0};
  std::atomic<size_t> length{0};
};
const int kViewSlots = 256;
ViewSlot viewSlots[kViewSlots];
struct sigaction previousBusAction;
uintptr_t pageSize = 4096;

void OnBusError(int signal, siginfo_t* info, void* context) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
  for (ViewSlot& slot : viewSlots) {
    const uintptr_t start = slot.start.load(std::memory_order_acquire);
    if (start == 0 || address < start || address - start >= slot.length.load()) continue;
    void* page = reinterpret_cast<void*>(address & ~(pageSize - 1));
    if (mmap(page, pageSize, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1,
             0) != MAP_FAILED) {
      return;  // the faulting access runs again, on the zeros
    }
  }
  // Not a view's: as if this handler had never been installed.
  sigaction(SIGBUS, &previousBusAction, nullptr);
  if ((previousBusAction.sa_flags & SA_SIGINFO) != 0 && previousBusAction.sa_sigaction != nullptr) {
    previousBusAction.sa_sigaction(signal, info, context);
  }
}

void WatchView(void* view, size_t length) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previousBusAction);
  });
  // A slot is claimed by its start; nothing touches the view before its
  // length is there, which is all the handler needs it for.
  for (ViewSlot& slot : viewSlots) {
    uintptr_t expected = 0;
    if (slot.start.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(view))) {
      slot.length.store(length);
      return;
    }
  }
  // Every slot taken: this view faults as any memory does.
}

void ForgetView(const void* view) {
  for (ViewSlot& slot : viewSlots) {
    uintptr_t expected = reinterpret_cast<uintptr_t>(view);
    if (slot.start.compare_exchange_strong(expected, 0)) return;
  }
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
  WatchView(view, length);
  std::lock_guard<std::mutex> hold(viewsLock);
  Views()[view] = length;
  return view;
}

BOOL PosixKernel::UnmapViewOfFile(const void* view) {
  size_t length = ViewLength(view, true);
  if (length == 0) return FALSE;
  ForgetView(view);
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
