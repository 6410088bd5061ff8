// Kernel services of the Linux layer: named mutexes (named_mutex.cc), files
// and folders (files.cc), the C runtime's fopen_s (text_stream.cc), local
// time, sleeping, handles and errors (kernel.cc). Every call goes through
// the installed KernelApi but GetLastError and SetLastError, which only read
// and write the calling thread's last error.
//
// Paths: a backslash in a path handed to any call here is a folder separator,
// so the system can keep writing "temp\patch.ini" as its log lines show it.
//
// Streams opened by fopen_s in text mode ("t", or neither "t" nor "b") behave
// as on Windows: a line feed written reaches the disk as CR LF, and a CR LF
// read arrives as a single line feed. Both builds therefore leave the same
// bytes in Debug.txt.
#ifndef ORVANEL_PLATFORM_LINUX_KERNEL_H_
#define ORVANEL_PLATFORM_LINUX_KERNEL_H_

#include <cstdio>
#include <string>

#include "platform/linux/backend.h"
#include "platform/linux/scoped_api.h"
#include "platform/linux/types.h"

#define MUTEX_ALL_ACCESS 0x1F0001

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_FILE_ATTRIBUTES ((DWORD)0xFFFFFFFF)
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_READONLY 0x1
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_WRITE_THROUGH 0x8
#define FILE_NAME_NORMALIZED 0x0
#define FILE_BEGIN 0
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define FILE_MAP_WRITE 0x0002
#define FILE_MAP_READ 0x0004

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_ACCESS_DENIED 5
#define ERROR_SHARING_VIOLATION 32
#define ERROR_INVALID_PARAMETER 87
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_INVALID_HANDLE 6
#define ERROR_DISK_FULL 112
#define ERROR_ALREADY_EXISTS 183

#define INFINITE 0xFFFFFFFFu
#define THREAD_PRIORITY_NORMAL 0

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME;

typedef int errno_t;

HANDLE WINAPI OpenMutexA(DWORD desiredAccess, BOOL inheritHandle, LPCSTR name);
HANDLE WINAPI CreateMutexA(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner,
                           LPCSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);
BOOL WINAPI CloseHandle(HANDLE object);
DWORD WINAPI GetLastError();
void WINAPI SetLastError(DWORD error);

void WINAPI GetLocalTime(SYSTEMTIME* time);
HMODULE WINAPI LoadLibraryA(LPCSTR name);
BOOL WINAPI FreeLibrary(HMODULE module);
void WINAPI Sleep(DWORD milliseconds);

HANDLE WINAPI CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode,
                          SECURITY_ATTRIBUTES* attributes, DWORD disposition,
                          DWORD flags, HANDLE templateFile);
DWORD WINAPI GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL WINAPI ReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read, void* overlapped);
BOOL WINAPI WriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                      void* overlapped);
BOOL WINAPI FlushFileBuffers(HANDLE file);
BOOL WINAPI SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPointer,
                             DWORD moveMethod);
BOOL WINAPI SetEndOfFile(HANDLE file);
DWORD WINAPI GetFinalPathNameByHandleA(HANDLE file, LPSTR path, DWORD size, DWORD flags);
BOOL WINAPI MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags);
BOOL WINAPI DeleteFileA(LPCSTR path);
BOOL WINAPI CreateDirectoryA(LPCSTR path, SECURITY_ATTRIBUTES* attributes);
DWORD WINAPI GetFileAttributesA(LPCSTR path);
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR folder, ULARGE_INTEGER* availableToCaller,
                                ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);
HANDLE WINAPI CreateFileMappingA(HANDLE file, SECURITY_ATTRIBUTES* attributes, DWORD protect,
                                 DWORD sizeHigh, DWORD sizeLow, LPCSTR name);
LPVOID WINAPI MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow,
                            size_t bytes);
BOOL WINAPI UnmapViewOfFile(LPCVOID view);
BOOL WINAPI FlushViewOfFile(LPCVOID view, size_t bytes);

errno_t fopen_s(FILE** stream, const char* path, const char* mode);

namespace platform {

// A Windows path as a path of this system: every backslash becomes a slash.
std::string NativePath(const char* path);

// Every handle the kernel family hands out points to one of these; CloseHandle
// deletes it. Other families (processes) derive their own.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// The kernel family's backend. The free functions above forward to the
// installed one; a test installs a KernelApiWrapper that changes one call and
// forwards the rest, with a ScopedKernelApi to put the previous one back.
class KernelApi : public Backend<KernelApi> {
 public:
  virtual ~KernelApi() = default;

  virtual HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name) = 0;
  virtual HANDLE CreateMutex(BOOL initialOwner, const char* name) = 0;
  virtual BOOL ReleaseMutex(HANDLE mutex) = 0;
  virtual BOOL CloseHandle(HANDLE object) = 0;
  virtual void GetLocalTime(SYSTEMTIME* time) = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
  // The DLLs this layer stands in for (d3dx9_43.dll) load; any other name
  // is ERROR_MOD_NOT_FOUND.
  virtual HMODULE LoadLibrary(const char* name) = 0;

  // flags: FILE_FLAG_BACKUP_SEMANTICS opens a folder too; others are ignored.
  virtual HANDLE CreateFile(const char* path, DWORD access, DWORD disposition, DWORD flags) = 0;
  virtual DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) = 0;
  virtual BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) = 0;
  virtual BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) = 0;
  virtual BOOL FlushFileBuffers(HANDLE file) = 0;
  // From the file's start only (FILE_BEGIN), the one way the system moves.
  virtual BOOL SetFilePointer(HANDLE file, long long offset) = 0;
  virtual BOOL SetEndOfFile(HANDLE file) = 0;
  virtual DWORD GetFinalPathNameByHandle(HANDLE file, char* path, DWORD size) = 0;
  virtual BOOL MoveFileEx(const char* from, const char* to, DWORD flags) = 0;
  virtual BOOL DeleteFile(const char* path) = 0;
  virtual BOOL CreateDirectory(const char* path) = 0;
  virtual DWORD GetFileAttributes(const char* path) = 0;
  // The bytes the caller may still write on the folder's file system.
  virtual BOOL GetDiskFreeSpace(const char* folder, unsigned long long* available) = 0;

  virtual errno_t OpenStream(FILE** stream, const char* path, const char* mode) = 0;

  // The whole file from its start, as the system maps files: protect is
  // PAGE_READONLY or PAGE_READWRITE, and a view covers bytes (0: all).
  virtual HANDLE CreateFileMapping(HANDLE file, DWORD protect) = 0;
  virtual void* MapViewOfFile(HANDLE mapping, DWORD access, size_t bytes) = 0;
  virtual BOOL UnmapViewOfFile(const void* view) = 0;
  // Writes a view's changed pages to the file (bytes 0: the whole view).
  virtual BOOL FlushViewOfFile(const void* view) = 0;

  static KernelApi* Default();  // on POSIX
};

class KernelApiWrapper : public KernelApi {
 public:
  explicit KernelApiWrapper(KernelApi* target = KernelApi::Current()) : target_(target) {}

  HANDLE OpenMutex(DWORD access, BOOL inherit, const char* name) override {
    return target_->OpenMutex(access, inherit, name);
  }
  HANDLE CreateMutex(BOOL initialOwner, const char* name) override {
    return target_->CreateMutex(initialOwner, name);
  }
  BOOL ReleaseMutex(HANDLE mutex) override { return target_->ReleaseMutex(mutex); }
  BOOL CloseHandle(HANDLE object) override { return target_->CloseHandle(object); }
  void GetLocalTime(SYSTEMTIME* time) override { target_->GetLocalTime(time); }
  void Sleep(DWORD milliseconds) override { target_->Sleep(milliseconds); }
  HMODULE LoadLibrary(const char* name) override { return target_->LoadLibrary(name); }
  HANDLE CreateFile(const char* path, DWORD access, DWORD disposition, DWORD flags) override {
    return target_->CreateFile(path, access, disposition, flags);
  }
  DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) override {
    return target_->GetFileSize(file, sizeHigh);
  }
  BOOL ReadFile(HANDLE file, void* data, DWORD size, DWORD* read) override {
    return target_->ReadFile(file, data, size, read);
  }
  BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written) override {
    return target_->WriteFile(file, data, size, written);
  }
  BOOL FlushFileBuffers(HANDLE file) override { return target_->FlushFileBuffers(file); }
  BOOL SetFilePointer(HANDLE file, long long offset) override {
    return target_->SetFilePointer(file, offset);
  }
  BOOL SetEndOfFile(HANDLE file) override { return target_->SetEndOfFile(file); }
  DWORD GetFinalPathNameByHandle(HANDLE file, char* path, DWORD size) override {
    return target_->GetFinalPathNameByHandle(file, path, size);
  }
  BOOL MoveFileEx(const char* from, const char* to, DWORD flags) override {
    return target_->MoveFileEx(from, to, flags);
  }
  BOOL DeleteFile(const char* path) override { return target_->DeleteFile(path); }
  BOOL CreateDirectory(const char* path) override { return target_->CreateDirectory(path); }
  DWORD GetFileAttributes(const char* path) override { return target_->GetFileAttributes(path); }
  BOOL GetDiskFreeSpace(const char* folder, unsigned long long* available) override {
    return target_->GetDiskFreeSpace(folder, available);
  }
  errno_t OpenStream(FILE** stream, const char* path, const char* mode) override {
    return target_->OpenStream(stream, path, mode);
  }
  HANDLE CreateFileMapping(HANDLE file, DWORD protect) override {
    return target_->CreateFileMapping(file, protect);
  }
  void* MapViewOfFile(HANDLE mapping, DWORD access, size_t bytes) override {
    return target_->MapViewOfFile(mapping, access, bytes);
  }
  BOOL UnmapViewOfFile(const void* view) override { return target_->UnmapViewOfFile(view); }
  BOOL FlushViewOfFile(const void* view) override { return target_->FlushViewOfFile(view); }

 protected:
  KernelApi* target() const { return target_; }

 private:
  KernelApi* target_;
};

using ScopedKernelApi = ScopedApi<KernelApi>;

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_KERNEL_H_
