/*
 * Scans header text line by line, comparing each line's start with the name and returning the
 * trimmed value of the first match; RetryAfterOf reads that value's leading digits as seconds.
 */
#include "transfer/headers.h"

#include <cstring>

std::string HeaderValue(LPCWSTR headers, const char* lowerName) {
  if (headers == nullptr) return "";
  const size_t length = strlen(lowerName);
  for (const WCHAR* line = headers; *line != 0;) {
    size_t i = 0;
    // Only A to Z are folded, by adding 32, so a name with a capital never matches.
    while (i < length && line[i] != 0 &&
           (line[i] == lowerName[i] ||
            (line[i] >= 'A' && line[i] <= 'Z' && line[i] + 32 == lowerName[i]))) {
      ++i;
    }
    if (i == length) {
      const WCHAR* value = line + i;
      while (*value == ' ' || *value == '\t') ++value;
      std::string text;
      for (; *value != 0 && *value != '\r' && *value != '\n'; ++value) {
        // Characters at or above 0x80 become '?'.
        text += *value < 0x80 ? static_cast<char>(*value) : '?';
      }
      while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
      return text;
    }
    while (*line != 0 && *line != '\n') ++line;
    if (*line == '\n') ++line;
  }
  return "";
}

int RetryAfterOf(LPCWSTR headers) {
  std::string value = HeaderValue(headers, "retry-after:");
  long seconds = 0;
  size_t count = 0;
  // At most 9 digits keeps seconds below 10^9, within an int; "120abc" gives 120.
  for (; count < value.size() && count < 9 && value[count] >= '0' && value[count] <= '9'; ++count) {
    seconds = seconds * 10 + (value[count] - '0');
  }
  return count > 0 ? static_cast<int>(seconds) : -1;  // an HTTP date: not understood
}
