// Kernel services on POSIX: errors, handles, local time, sleeping, and the
// family's backend. Named mutexes, files and text streams have files of
// their own.
#include "platform/linux/kernel.h"

#include <errno.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include "platform/linux/kernel_posix.h"

namespace platform {

// Each thread keeps its own last error, as on Windows; a failing call here sets it, and many
// successful ones reset it to ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

namespace {

// Any errno not listed becomes 31, the general failure; ENOTDIR counts as a missing file, so a
// path through a regular file reads as not found.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOSPC: return ERROR_DISK_FULL;
    default: return 31;  // ERROR_GEN_FAILURE
  }
}

}  // namespace

// It reads errno, so it must come before anything that could change errno; it returns FALSE so a
// caller can write return FailWithErrno().
BOOL FailWithErrno() {
  lastError = ErrorFromErrno(errno);
  return FALSE;
}

// tm counts months from 0 and years from 1900; milliseconds are cut from nanoseconds, so 987654321
// ns gives 987.
void PosixKernel::GetLocalTime(SYSTEMTIME* out) {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  out->wYear = static_cast<WORD>(local.tm_year + 1900);
  out->wMonth = static_cast<WORD>(local.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(local.tm_wday);
  out->wDay = static_cast<WORD>(local.tm_mday);
  out->wHour = static_cast<WORD>(local.tm_hour);
  out->wMinute = static_cast<WORD>(local.tm_min);
  out->wSecond = static_cast<WORD>(local.tm_sec);
  out->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

// 2500 ms becomes 2 s and 500000000 ns; nanosleep writes what is left back into left, so a signal
// only shortens what remains.
void PosixKernel::Sleep(DWORD milliseconds) {
  timespec left;
  left.tv_sec = milliseconds / 1000;
  left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// A null path becomes empty; "a\b\c" becomes "a/b/c".
std::string NativePath(const char* path) {
  std::string native = path != nullptr ? path : "";
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

// The name compares without case, so "D3DX9_43.DLL" loads too.
HMODULE PosixKernel::LoadLibrary(const char* name) {
  // The layer itself is the DLL: its handle is only ever given back.
  static char standIn;
  if (name != nullptr && strcasecmp(name, "d3dx9_43.dll") == 0) {
    lastError = ERROR_SUCCESS;
    return reinterpret_cast<HMODULE>(&standIn);
  }
  lastError = ERROR_MOD_NOT_FOUND;
  return nullptr;
}

// Deleting through the virtual destructor closes whatever the object holds, such as a file's
// descriptor; the handle is gone afterwards.
BOOL PosixKernel::CloseHandle(HANDLE object) {
  if (object == nullptr || object == INVALID_HANDLE_VALUE) {
    lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }
  delete static_cast<KernelObject*>(object);
  return TRUE;
}

// One PosixKernel for the whole process, made on first call.
KernelApi* KernelApi::Default() {
  static PosixKernel kernel;
  return &kernel;
}

}  // namespace platform

using platform::KernelApi;

BOOL WINAPI CloseHandle(HANDLE object) { return KernelApi::Current()->CloseHandle(object); }

DWORD WINAPI GetLastError() { return platform::lastError; }
void WINAPI SetLastError(DWORD error) { platform::lastError = error; }

void WINAPI GetLocalTime(SYSTEMTIME* time) { KernelApi::Current()->GetLocalTime(time); }
void WINAPI Sleep(DWORD milliseconds) { KernelApi::Current()->Sleep(milliseconds); }
HMODULE WINAPI LoadLibraryA(LPCSTR name) { return KernelApi::Current()->LoadLibrary(name); }
// Nothing was loaded, so any non-null module frees.
BOOL WINAPI FreeLibrary(HMODULE module) { return module != nullptr ? TRUE : FALSE; }
