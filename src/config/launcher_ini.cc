#include "config/launcher_ini.h"

#include "config/text_file.h"
#include "platform/win32.h"

const char kLauncherIniPath[] = "Launcher.ini";

namespace {

const uint64_t kLeastRate = 1024;
const uint64_t kLauncherIniLimit = 64 * 1024;

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

bool SameKey(const std::string& key, const char* name) {
  if (key.size() != std::char_traits<char>::length(name)) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool ParseRate(const std::string& text, uint64_t* bytesPerSecond) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    if (digits >= 12) return false;  // no line is that fast
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits + 1 < text.size()) return false;
  if (digits + 1 == text.size()) {
    switch (text[digits]) {
      case 'k': case 'K': value <<= 10; break;
      case 'm': case 'M': value <<= 20; break;
      case 'g': case 'G': value <<= 30; break;
      default: return false;
    }
  }
  if (value < kLeastRate || value >= (1000ull << 30)) return false;
  *bytesPerSecond = value;
  return true;
}

bool ParseLauncherIni(const std::string& text, LauncherIni* ini, std::string* problem) {
  bool good = true;
  size_t start = 0;
  for (int number = 1; start < text.size(); ++number) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = Trimmed(line.substr(0, equals));
    const std::string value = Trimmed(line.substr(equals + 1));
    if (SameKey(key, "MaxDownloadRate") && !ParseRate(value, &ini->maxDownloadRate)) {
      *problem = std::string(kLauncherIniPath) + " line " + std::to_string(number) +
                 ": MaxDownloadRate \"" + value +
                 "\" is not a rate (bytes per second, as 500K or 2M, at least 1K);"
                 " downloads are not capped";
      ini->maxDownloadRate = 0;
      good = false;
    }
  }
  return good;
}

bool ReadLauncherIni(const char* path, LauncherIni* ini, std::string* problem) {
  std::string text;
  if (!ReadWholeFile(path, kLauncherIniLimit, &text)) {
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;  // none: defaults
    *problem = std::string(path) + " cannot be read, or is over 64 KiB: its settings are ignored";
    return false;
  }
  return ParseLauncherIni(text, ini, problem);
}
