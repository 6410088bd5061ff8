// The console calls of the Linux layer: GetStdHandle and GetConsoleMode,
// which tell a console program whether its output is a terminal, and
// SetConsoleCtrlHandler, which hears Ctrl+C (SIGINT) and SIGTERM.
#ifndef ORVANEL_PLATFORM_LINUX_CONSOLE_H_
#define ORVANEL_PLATFORM_LINUX_CONSOLE_H_

#include "platform/linux/types.h"

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// A handle of standard output or standard error; it is never closed.
HANDLE WINAPI GetStdHandle(DWORD which);
// TRUE when the handle is a terminal (mode 0: nothing of the modes is kept).
BOOL WINAPI GetConsoleMode(HANDLE console, DWORD* mode);

#define CTRL_C_EVENT 0
#define CTRL_CLOSE_EVENT 2
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD event);
// One routine, added (add TRUE) or removed. It runs in a signal handler
// here (on a thread of its own on Windows): it may only set a flag. TRUE
// from it means handled; FALSE ends the process as the signal would.
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);

#endif  // ORVANEL_PLATFORM_LINUX_CONSOLE_H_
