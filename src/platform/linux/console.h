// The console calls of the Linux layer: GetStdHandle and GetConsoleMode,
// which tell a console program whether its output is a terminal.
#ifndef ORVANEL_PLATFORM_LINUX_CONSOLE_H_
#define ORVANEL_PLATFORM_LINUX_CONSOLE_H_

#include "platform/linux/types.h"

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

// A handle of standard output or standard error; it is never closed.
HANDLE WINAPI GetStdHandle(DWORD which);
// TRUE when the handle is a terminal (mode 0: nothing of the modes is kept).
BOOL WINAPI GetConsoleMode(HANDLE console, DWORD* mode);

#endif  // ORVANEL_PLATFORM_LINUX_CONSOLE_H_
