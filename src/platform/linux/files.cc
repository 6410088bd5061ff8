// Files and folders on POSIX. A backslash in a path is a folder separator.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/kernel_posix.h"

namespace platform {

FileObject::~FileObject() { close(fd_); }

FileObject* AsFile(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    lastError = ERROR_INVALID_HANDLE;
    return nullptr;
  }
  FileObject* file = dynamic_cast<FileObject*>(static_cast<KernelObject*>(handle));
  if (file == nullptr) lastError = ERROR_INVALID_HANDLE;
  return file;
}

// Windows' read-only attribute: a file nobody may write. (Root may write any
// file on POSIX, so the bits are asked rather than the access.)
bool IsReadOnlyFile(const std::string& native) {
  struct stat info;
  return stat(native.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0222) == 0;
}

HANDLE PosixKernel::CreateFile(const char* path, DWORD access, DWORD disposition,
                               DWORD attributes) {
  int flags = O_CLOEXEC;
  bool reads = (access & GENERIC_READ) != 0;
  bool writes = (access & GENERIC_WRITE) != 0;
  flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
  if (disposition == CREATE_ALWAYS) {
    flags |= O_CREAT | O_TRUNC;
  } else if (disposition == CREATE_NEW) {
    flags |= O_CREAT | O_EXCL;  // fails on any name that exists, a link included
  } else if (disposition != OPEN_EXISTING) {
    lastError = 87;  // ERROR_INVALID_PARAMETER: not used by the launcher
    return INVALID_HANDLE_VALUE;
  }
  if (writes && IsReadOnlyFile(NativePath(path))) {
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  int fd = open(NativePath(path).c_str(), flags, 0666);
  if (fd < 0) {
    FailWithErrno();
    return INVALID_HANDLE_VALUE;
  }
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
      (writes || (attributes & FILE_FLAG_BACKUP_SEMANTICS) == 0)) {
    close(fd);
    lastError = ERROR_ACCESS_DENIED;
    return INVALID_HANDLE_VALUE;
  }
  lastError = ERROR_SUCCESS;
  return static_cast<KernelObject*>(new FileObject(fd));
}

BOOL PosixKernel::GetDiskFreeSpace(const char* folder, unsigned long long* available) {
  struct statvfs info;
  if (statvfs(NativePath(folder).c_str(), &info) != 0) return FailWithErrno();
  *available = static_cast<unsigned long long>(info.f_bavail) * info.f_frsize;
  return TRUE;
}

BOOL PosixKernel::ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) {
  FileObject* object = AsFile(file);
  if (read != nullptr) *read = 0;
  if (object == nullptr) return FALSE;
  for (;;) {
    ssize_t n = ::read(object->fd(), data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailWithErrno();
    if (read != nullptr) *read = static_cast<DWORD>(n);
    return TRUE;
  }
}

BOOL PosixKernel::WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) {
  FileObject* object = AsFile(file);
  if (written != nullptr) *written = 0;
  if (object == nullptr) return FALSE;
  const char* bytes = static_cast<const char*>(data);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = write(object->fd(), bytes + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written != nullptr) *written = done;
      return FailWithErrno();
    }
    done += static_cast<DWORD>(n);
  }
  if (written != nullptr) *written = done;
  return TRUE;
}

BOOL PosixKernel::MoveFileEx(const char* from, const char* to, DWORD flags) {
  std::string source = NativePath(from);
  std::string target = NativePath(to);
  unsigned int mode = (flags & MOVEFILE_REPLACE_EXISTING) ? 0 : RENAME_NOREPLACE;
  // A read-only file is not replaced; one that is keeps its permissions,
  // as a file made in its folder on Windows inherits the folder's.
  struct stat replaced;
  if (stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode)) {
    if ((replaced.st_mode & 0222) == 0) {
      lastError = ERROR_ACCESS_DENIED;
      return FALSE;
    }
    if (mode == 0) chmod(source.c_str(), replaced.st_mode & 07777);
  }
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), mode) != 0) {
    return FailWithErrno();
  }
  if (flags & MOVEFILE_WRITE_THROUGH) {
    // The rename itself reaches the disk only with its folder.
    std::string folder = ".";
    size_t slash = target.rfind('/');
    if (slash != std::string::npos) folder = slash == 0 ? "/" : target.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      fsync(fd);
      close(fd);
    }
  }
  return TRUE;
}

DWORD PosixKernel::GetFileSize(HANDLE file, DWORD* sizeHigh) {
  FileObject* object = AsFile(file);
  struct stat info;
  if (object == nullptr || fstat(object->fd(), &info) != 0) {
    if (sizeHigh != nullptr) *sizeHigh = 0;
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(info.st_size);
  if (sizeHigh != nullptr) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

BOOL PosixKernel::FlushFileBuffers(HANDLE file) {
  FileObject* object = AsFile(file);
  if (object == nullptr) return FALSE;
  if (fsync(object->fd()) != 0) return FailWithErrno();
  return TRUE;
}

BOOL PosixKernel::SetFilePointer(HANDLE file, long long offset) {
  FileObject* object = AsFile(file);
  if (object == nullptr) return FALSE;
  if (offset < 0 || lseek(object->fd(), static_cast<off_t>(offset), SEEK_SET) < 0) {
    lastError = 131;  // ERROR_NEGATIVE_SEEK, or a seek the file refused
    return FALSE;
  }
  return TRUE;
}

// The file ends where its pointer stands.
BOOL PosixKernel::SetEndOfFile(HANDLE file) {
  FileObject* object = AsFile(file);
  if (object == nullptr) return FALSE;
  off_t here = lseek(object->fd(), 0, SEEK_CUR);
  struct stat before;
  if (here < 0 || fstat(object->fd(), &before) != 0 || ftruncate(object->fd(), here) != 0) {
    return FailWithErrno();
  }
  // NTFS gives a file grown this way its clusters, so that writing it
  // (through a mapping too) never finds the disk full: the space is
  // reserved here the same way, or the file keeps its size and the call
  // fails with ERROR_DISK_FULL.
  if (here > before.st_size) {
    int error = posix_fallocate(object->fd(), before.st_size, here - before.st_size);
    if (error != 0) {
      int restored = ftruncate(object->fd(), before.st_size);  // back to the size it had
      static_cast<void>(restored);  // the reservation's failure is what the caller hears
      errno = error;
      return FailWithErrno();
    }
  }
  return TRUE;
}

// The path the handle's file really has, through any symbolic link.
DWORD PosixKernel::GetFinalPathNameByHandle(HANDLE file, char* path, DWORD size) {
  FileObject* object = AsFile(file);
  if (object == nullptr) return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", object->fd());
  char target[4096];
  ssize_t length = readlink(link, target, sizeof target - 1);
  if (length < 0) return FailWithErrno();
  if (path == nullptr || static_cast<DWORD>(length) >= size) return static_cast<DWORD>(length) + 1;
  memcpy(path, target, static_cast<size_t>(length));
  path[length] = '\0';
  return static_cast<DWORD>(length);
}

BOOL PosixKernel::DeleteFile(const char* path) {
  if (unlink(NativePath(path).c_str()) != 0) return FailWithErrno();
  return TRUE;
}

BOOL PosixKernel::CreateDirectory(const char* path) {
  if (mkdir(NativePath(path).c_str(), 0777) != 0) return FailWithErrno();
  return TRUE;
}

DWORD PosixKernel::GetFileAttributes(const char* path) {
  struct stat info;
  if (stat(NativePath(path).c_str(), &info) != 0) {
    FailWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(info.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return (info.st_mode & 0222) == 0 ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace platform

using platform::KernelApi;

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD access, DWORD, SECURITY_ATTRIBUTES*,
                          DWORD disposition, DWORD flags, HANDLE) {
  return KernelApi::Current()->CreateFile(path, access, disposition, flags);
}

DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  return KernelApi::Current()->GetFileSize(file, sizeHigh);
}

BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, void*) {
  return KernelApi::Current()->ReadFile(file, data, size, read);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, void*) {
  return KernelApi::Current()->WriteFile(file, data, size, written);
}

BOOL WINAPI FlushFileBuffers(HANDLE file) { return KernelApi::Current()->FlushFileBuffers(file); }

BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                             DWORD moveMethod) {
  if (moveMethod != FILE_BEGIN) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER: not used by the system
    return FALSE;
  }
  if (!KernelApi::Current()->SetFilePointer(file, distance.QuadPart)) return FALSE;
  if (newPointer != nullptr) newPointer->QuadPart = distance.QuadPart;
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE file) { return KernelApi::Current()->SetEndOfFile(file); }

DWORD WINAPI GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD) {
  return KernelApi::Current()->GetFinalPathNameByHandle(file, path, size);
}

BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) {
  return KernelApi::Current()->MoveFileEx(from, to, flags);
}

BOOL WINAPI DeleteFileA(LPCSTR path) { return KernelApi::Current()->DeleteFile(path); }

BOOL WINAPI CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES*) {
  return KernelApi::Current()->CreateDirectory(path);
}

DWORD WINAPI GetFileAttributesA(LPCSTR path) { return KernelApi::Current()->GetFileAttributes(path); }

BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR folder, ULARGE_INTEGER* availableToCaller,
                                ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree) {
  unsigned long long available = 0;
  if (!KernelApi::Current()->GetDiskFreeSpace(folder, &available)) return FALSE;
  // Only what the launcher asks for: the caller's share.
  if (availableToCaller != nullptr) availableToCaller->QuadPart = available;
  if (total != nullptr) total->QuadPart = 0;
  if (totalFree != nullptr) totalFree->QuadPart = available;
  return TRUE;
}
