#include "base/local_path.h"

#include <cctype>
#include <cstring>
#include <string>

namespace {

// Windows opens a device for these names, whatever the extension or folder,
// and it trims trailing spaces before it looks. COM and LPT take the digits
// 1 to 9 and the superscripts 1, 2 and 3 (a Western code page's bytes, or
// UTF-8's).
bool IsDeviceName(const char* begin, const char* end) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static const char* const kPortNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "\xB9", "\xB2", "\xB3",
                                             "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  const char* dot = static_cast<const char*>(memchr(begin, '.', static_cast<size_t>(end - begin)));
  if (dot != nullptr) end = dot;
  while (end > begin && end[-1] == ' ') --end;
  std::string stem(begin, end);
  for (char& c : stem) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
  for (const char* number : kPortNumbers) {
    if (stem.compare(3, std::string::npos, number) == 0) return true;
  }
  return false;
}

// "..", "." and names of dots and spaces only, which Windows trims to them.
bool IsDotsAndSpaces(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* c = begin; c < end; ++c) {
    if (*c != '.' && *c != ' ') return false;
  }
  return true;
}

}  // namespace

// Control bytes, the forward slash and the colon (a drive letter, or an NTFS
// stream) have no place in a name, an extension or a folder.
bool HasUnsafeByte(const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '/' || *c == ':') return true;
  }
  return false;
}

bool IsSafeName(const char* name) {
  return name[0] != '\0' && !HasUnsafeByte(name) && strchr(name, '\\') == nullptr;
}

bool IsSafeExtension(const char* extension) {
  return !HasUnsafeByte(extension) && strchr(extension, '\\') == nullptr;
}

// Relative, and every component a plain name: nothing Windows trims to "."
// or "..", no device. Empty components (maps\\old) stay inside.
bool IsSafeLocalPath(const char* path) {
  if (HasUnsafeByte(path) || path[0] == '\\') return false;
  const char* begin = path;
  for (;;) {
    const char* end = strchr(begin, '\\');
    if (end == nullptr) end = begin + strlen(begin);
    if (IsDotsAndSpaces(begin, end) || IsDeviceName(begin, end)) return false;
    // Windows strips a trailing dot or space: "readme.txt." is "readme.txt".
    if (end > begin && (end[-1] == '.' || end[-1] == ' ')) return false;
    if (*end == '\0') return true;
    begin = end + 1;
  }
}

bool IsSafeDirectory(const char* directory) {
  return directory[0] == '\0' || IsSafeLocalPath(directory);
}

std::string PathKey(std::string path) {
  std::string key;
  for (char c : path) {
    if (c == '\\' && !key.empty() && key.back() == '\\') continue;  // maps\\x is maps\x
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}
