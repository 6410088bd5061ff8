// Named mutexes on POSIX.
//
// A named mutex is a file in the user's runtime folder that every handle
// holds a shared flock on: the name exists while any process holds a handle,
// and the kernel drops the lock when that process ends, by exit, crash or
// kill -9 alike. Checking for existence takes an exclusive lock without
// waiting, so two checks must not run at once; a second lock file, the
// guard, serialises the check-and-create of all processes.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/kernel_posix.h"

namespace platform {
namespace {

class MutexObject : public KernelObject {
 public:
  MutexObject(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~MutexObject() override {
    if (fd_ >= 0) close(fd_);  // closing drops the shared lock
  }
  bool Release() {
    if (!owned_) return false;
    owned_ = false;
    return true;
  }

 private:
  int fd_;
  bool owned_;
};

// The folder that holds the files of named objects: per user, like a Windows
// session's namespace.
std::string NamedObjectFolder() {
  std::string folder;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    folder = std::string(runtime) + "/orvanel";
  } else {
    folder = "/tmp/orvanel-" + std::to_string(getuid());
  }
  mkdir(folder.c_str(), 0700);
  return folder;
}

std::string NamedObjectPath(const char* name, const char* suffix) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string path = NamedObjectFolder() + "/";
  for (const char* p = name; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      path += static_cast<char>(c);
    } else {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    }
  }
  return path + suffix;
}

// Holds the guard lock for one check-and-create.
class GuardLock {
 public:
  explicit GuardLock(const char* name) {
    fd_ = open(NamedObjectPath(name, ".guard").c_str(),
               O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~GuardLock() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_;
};

int OpenNameFile(const char* name) {
  return open(NamedObjectPath(name, ".mutex").c_str(),
              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

// True when some process holds a handle on the name file's mutex. Must run
// under the guard.
bool NameIsHeld(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

}  // namespace

HANDLE PosixKernel::OpenMutex(DWORD, BOOL, const char* name) {
  if (name == nullptr) {
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  GuardLock guard(name);
  int fd = OpenNameFile(name);
  if (fd < 0) {
    FailWithErrno();
    return nullptr;
  }
  if (!NameIsHeld(fd)) {
    close(fd);
    lastError = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  flock(fd, LOCK_SH);
  lastError = ERROR_SUCCESS;
  return static_cast<KernelObject*>(new MutexObject(fd, false));
}

HANDLE PosixKernel::CreateMutex(BOOL initialOwner, const char* name) {
  if (name == nullptr) {
    lastError = ERROR_SUCCESS;
    return static_cast<KernelObject*>(new MutexObject(-1, initialOwner != FALSE));
  }
  GuardLock guard(name);
  int fd = OpenNameFile(name);
  if (fd < 0) {
    FailWithErrno();
    return nullptr;
  }
  bool existed = NameIsHeld(fd);
  flock(fd, LOCK_SH);
  // Like Windows: an existing mutex is opened, not owned, and says so.
  lastError = existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
  return static_cast<KernelObject*>(
      new MutexObject(fd, !existed && initialOwner != FALSE));
}

BOOL PosixKernel::ReleaseMutex(HANDLE mutex) {
  if (mutex == nullptr || mutex == INVALID_HANDLE_VALUE) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  auto* object = dynamic_cast<MutexObject*>(
      static_cast<KernelObject*>(mutex));
  if (object == nullptr || !object->Release()) {
    lastError = 288;  // ERROR_NOT_OWNER
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform

using platform::KernelApi;

HANDLE WINAPI OpenMutexA(DWORD access, BOOL inherit, LPCSTR name) {
  return KernelApi::Current()->OpenMutex(access, inherit, name);
}

HANDLE WINAPI CreateMutexA(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCSTR name) {
  return KernelApi::Current()->CreateMutex(initialOwner, name);
}

BOOL WINAPI ReleaseMutex(HANDLE mutex) { return KernelApi::Current()->ReleaseMutex(mutex); }

