#include "platform/linux/console.h"

#include <unistd.h>

#include <cstdint>

#include "platform/linux/kernel.h"

namespace {

// The handles stand for file descriptors 1 and 2; no kernel object is
// behind them, so they must never reach CloseHandle.
HANDLE const kOutput = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10001));
HANDLE const kError = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10002));

}  // namespace

HANDLE WINAPI GetStdHandle(DWORD which) {
  if (which == STD_OUTPUT_HANDLE) return kOutput;
  if (which == STD_ERROR_HANDLE) return kError;
  SetLastError(ERROR_INVALID_HANDLE);
  return INVALID_HANDLE_VALUE;
}

BOOL WINAPI GetConsoleMode(HANDLE console, DWORD* mode) {
  int fd = console == kOutput ? 1 : console == kError ? 2 : -1;
  if (mode != nullptr) *mode = 0;
  if (fd < 0 || !isatty(fd)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
