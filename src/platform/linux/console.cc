/*
 * Maps the console calls onto POSIX: two fixed handle values stand for descriptors 1 and 2,
 * GetConsoleMode answers with isatty, and a single control routine is wired to SIGINT and SIGTERM
 * through OnSignal.
 */
#include "platform/linux/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>

#include "platform/linux/kernel.h"

namespace {

// The handles stand for file descriptors 1 and 2; no kernel object is
// behind them, so they must never reach CloseHandle.
HANDLE const kOutput = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10001));
HANDLE const kError = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x10002));

// Only one routine is held; adding another replaces it, and any removal clears it.
PHANDLER_ROUTINE ctrlRoutine = nullptr;

void OnSignal(int number) {
  PHANDLER_ROUTINE routine = ctrlRoutine;
  // SIGTERM reaches the routine as a close event.
  DWORD event = number == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
  if (routine != nullptr && routine(event)) return;
  // Not handled: the signal's own end.
  signal(number, SIG_DFL);
  raise(number);
}

}  // namespace

BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr) return FALSE;
  ctrlRoutine = add ? routine : nullptr;
  struct sigaction action = {};
  action.sa_handler = add ? OnSignal : SIG_DFL;
  sigemptyset(&action.sa_mask);
  return sigaction(SIGINT, &action, nullptr) == 0 && sigaction(SIGTERM, &action, nullptr) == 0;
}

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
