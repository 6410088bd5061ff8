/*
 * Reads Launcher.ini, a key = value text of at most 64 KiB, into LauncherIni. ReadLauncherIni
 * treats a missing file as all defaults and hands any other text to ParseLauncherIni. That
 * function skips blank lines, comments, sections and lines without '='. It matches keys without
 * regard to case and reads MaxDownloadRate through ParseRate. A bad rate, or a key within two
 * edits of a known one, sets problem and makes the result false; parsing goes on, so the last such
 * line's message is the one left. Any other key is passed over silently.
 */
#include "config/launcher_ini.h"

#include <algorithm>
#include <vector>

#include "base/text_file.h"
#include "platform/win32.h"

const char kLauncherIniPath[] = "Launcher.ini";

namespace {

// Rates are bytes per second: at least 1 KiB, and below 1000 GiB.
const uint64_t kLeastRate = 1024;
const uint64_t kMostRate = 1000ull << 30;  // excluded
// The keys this build knows; a key a letter or two from one is a typing
// slip worth saying, any other is left to later builds.
const char* const kKnownKeys[] = {"MaxDownloadRate"};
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

// Whether two keys differ by at most two letters added, removed or
// changed, ignoring case: the edit distance, cut off early.
bool NearlySameKey(const std::string& key, const char* name) {
  const std::string other(name);
  // A length gap over two already needs more than two edits, so the table is skipped.
  if (key.size() > other.size() + 2 || other.size() > key.size() + 2) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // One-row edit distance: diagonal holds the previous row's value at j-1. For example,
  // "MaxDownlodRate" is one insertion from "MaxDownloadRate", so a distance of 1 passes.
  std::vector<size_t> row(other.size() + 1);
  for (size_t j = 0; j <= other.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= key.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= other.size(); ++j) {
      size_t above = row[j];
      size_t change = diagonal + (lower(key[i - 1]) == lower(other[j - 1]) ? 0 : 1);
      row[j] = std::min(std::min(row[j - 1] + 1, above + 1), change);
      diagonal = above;
    }
  }
  return row[other.size()] <= 2;
}

}  // namespace

bool ParseRate(const std::string& text, uint64_t* bytesPerSecond, std::string* why) {
  std::string unused;
  if (why == nullptr) why = &unused;
  *why = "is not a rate";
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    // Past 12 digits no suffix keeps it under the most: the value is
    // checked before it can wrap.
    if (digits >= 12) {
      *why = "is 1000G or more, faster than any line";
      return false;
    }
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    ++digits;
  }
  // Only bare digits or digits plus one suffix letter pass; "", "K" and "5 K" are refused here.
  if (digits == 0 || digits + 1 < text.size()) return false;
  int shift = 0;
  if (digits + 1 == text.size()) {
    switch (text[digits]) {
      case 'k': case 'K': shift = 10; break;
      case 'm': case 'M': shift = 20; break;
      case 'g': case 'G': shift = 30; break;
      default: return false;
    }
  }
  // Compared before the shift, which would otherwise wrap past 2^64.
  if (value >= (kMostRate >> shift)) {
    *why = "is 1000G or more, faster than any line";
    return false;
  }
  // For example, "500K": digits 3, shift 10, and 500 is below 1000 << 20, so the rate is 512000.
  value <<= shift;
  // A bare "1000" lands here, 24 bytes short of 1024.
  if (value < kLeastRate) {
    *why = "is below the least rate, 1K";
    return false;
  }
  *bytesPerSecond = value;
  return true;
}

bool ParseLauncherIni(const std::string& text, LauncherIni* ini, std::string* problem) {
  bool good = true;
  size_t start = 0;
  // number counts every line, the skipped ones too, so a message names the line as it is in the
  // file. The CR of a CR LF ending is removed by Trimmed.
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
    const std::string where = std::string(kLauncherIniPath) + " line " + std::to_string(number);
    std::string why;
    if (SameKey(key, "MaxDownloadRate")) {
      if (!ParseRate(value, &ini->maxDownloadRate, &why)) {
        *problem = where + ": MaxDownloadRate \"" + value + "\" " + why +
                   " (bytes per second, as 500K or 2M, at least 1K); downloads are not capped";
        // The field goes back to 0 (no cap), even if an earlier line had set a valid rate.
        ini->maxDownloadRate = 0;
        good = false;
      }
      continue;
    }
    // An exact MaxDownloadRate never reaches this loop, so a near match here is a slip; the line
    // is not used.
    for (const char* known : kKnownKeys) {
      if (NearlySameKey(key, known)) {
        *problem = where + ": \"" + key + "\" is no setting; did you mean " + known +
                   "? The line is left out";
        good = false;
      }
    }
  }
  return good;
}

bool ReadLauncherIni(const char* path, LauncherIni* ini, std::string* problem) {
  std::string text;
  if (!ReadWholeFile(path, kLauncherIniLimit, &text)) {
    // No attributes means no file at all. Any other failure is a file that exists but cannot be
    // read or is over the limit.
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return true;  // none: defaults
    *problem = std::string(path) + " cannot be read, or is over 64 KiB: its settings are ignored";
    return false;
  }
  return ParseLauncherIni(text, ini, problem);
}
