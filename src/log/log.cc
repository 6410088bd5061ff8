/*
 * Appends each message to Debug.txt as one time-stamped line and keeps a per-thread copy of it.
 * LogFormatted formats into a 512-byte buffer, so a longer result is cut, then passes through
 * LogMessage, which stores the copy before opening the file.
 */
#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32.h"

namespace {
const int kLineSize = 512;
const int kPrefixLength = 24;  // "(2012: 5: 7_ 9: 3: 4) - "
thread_local std::string lastMessage;
}  // namespace

std::string LastMessageOfThisThread() { return lastMessage; }

void LogMessage(const char* message) {
  lastMessage = message;
  FILE* log = nullptr;
  if (fopen_s(&log, "Debug.txt", "at") != 0 || log == nullptr) return;

  SYSTEMTIME now;
  GetLocalTime(&now);
  char line[kLineSize];
  int length = snprintf(line, sizeof line, "(%4d:%2d:%2d_%2d:%2d:%2d) - ", now.wYear,
                        now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  if (length < 0 || length > kPrefixLength) length = kPrefixLength;  // a year past 9999

  // The message, cut where needed, and the line feed, within the 512 bytes.
  size_t room = sizeof line - 2 - static_cast<size_t>(length);
  // With the 24-byte prefix, room is 512 - 2 - 24 = 486, leaving a byte each for the line feed and
  // the terminator.
  size_t messageLength = strlen(message);
  if (messageLength > room) messageLength = room;
  memcpy(line + length, message, messageLength);
  length += static_cast<int>(messageLength);
  line[length++] = '\n';
  line[length] = '\0';

  fwrite(line, 1, static_cast<size_t>(length), log);
  fclose(log);
}

void LogFormatted(const char* format, ...) {
  char message[kLineSize];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof message, format, args);
  va_end(args);
  LogMessage(message);
}
