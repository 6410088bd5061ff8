/*
 * Helpers shared by the publisher's commands: printf-style formatting, counted nouns, ASCII case
 * folding, splitting, whole-file reads, and reading patch.ini the way the launcher does.
 * EveryClientReads builds on Tables::Parse. It parses the same manifest text once for a fresh
 * installation and once for each published version, with a new Tables each time, and checks that
 * each parse keeps exactly the versions after the installed one.
 */
#include "publish/common.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/text_file.h"

namespace fs = std::filesystem;

namespace publish {

const char kInstalledVersionFile[] = "System.ini";
const size_t kMaxLocalPath = 259 - 5;
const size_t kMaxExtension = kMaxExtensionLength;
// Each of the four parts is INT16_MIN, so every version a manifest can name compares as newer than
// this one.
const Version kBeforeEverything = {{INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN}};

std::string Format(const char* format, ...) {
  // Output longer than 1023 characters is cut off, because vsnprintf always leaves room for the
  // terminating NUL.
  char text[1024];
  va_list arguments;
  va_start(arguments, format);
  vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  return text;
}

std::string Count(uintmax_t n, const char* one, const char* many) {
  // Count(1, "file", "files") gives "1 file", and Count(0, ...) gives "0 files".
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Two versions are the same when neither is newer than the other. This relies on IsNewer being a
// strict ordering.
bool SameVersion(const Version& a, const Version& b) { return !IsNewer(a, b) && !IsNewer(b, a); }

// A token shorter than five characters is compared whole against "patch", so "patc" gives false
// while "patch" and "patches" give true.
bool BeginsWithPatch(const std::string& token) { return token.compare(0, 5, "patch") == 0; }

bool SameNameCaseAside(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

std::string FoldedName(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    // Only A to Z are changed. Every other byte, including any non-ASCII byte, is kept as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

std::string SpellingDifference(const std::string& a, const std::string& b) {
  // runsFolded collapses each run of backslashes into one, so any difference that survives it is a
  // difference in letters. For "A\b" against "a\\b", the folded forms "A\b" and "a\b" still
  // differ, and the sizes differ too, so the result is both. For "a\b" against "a\\b", only the
  // runs differ.
  auto runsFolded = [](const std::string& path) {
    std::string folded;
    for (char c : path) {
      if (c != '\\' || folded.empty() || folded.back() != '\\') folded += c;
    }
    return folded;
  };
  bool letters = runsFolded(a) != runsFolded(b);
  bool runs = a.size() != b.size() || strcasecmp(a.c_str(), b.c_str()) != 0;
  if (letters && runs) return "in other case and with other runs of backslashes";
  return runs ? "with other runs of backslashes" : "in other case";
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  // Each separator ends one part, so n separators give n+1 parts. For example, "a,,b" gives "a",
  // "", "b", and an empty text gives one empty part.
  for (size_t end; (end = text.find(separator, begin)) != std::string::npos; begin = end + 1) {
    parts.push_back(text.substr(begin, end - begin));
  }
  parts.push_back(text.substr(begin));
  return parts;
}

bool ReadBytes(const fs::path& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  // The result is false only when the file cannot be opened or the read sets badbit.
  return !in.bad();
}

std::string ReadManifest(const fs::path& path, bool missingIsEmpty, std::vector<char>* text) {
  std::error_code error;
  // A missing manifest becomes a single NUL, which the parser reads as an empty C string. An
  // exists check that fails is also treated as missing here.
  if (!fs::exists(path, error) && missingIsEmpty) {
    text->assign(1, '\0');
    return "";
  }
  switch (ReadTextFile(path.c_str(), kMaxManifestSize, text)) {
    case TextFileResult::kRead: return "";
    case TextFileResult::kCannotOpen: return path.string() + ": cannot be read";
    case TextFileResult::kTooLarge:
      return Format("%s: larger than the %lu bytes the launcher reads", path.c_str(),
                    kMaxManifestSize);
  }
  // Reached only for a TextFileResult value outside the three cases listed in the switch.
  return "";
}

std::string EveryClientReads(const std::vector<char>& text, const std::vector<Version>& versions) {
  // Step i stands for a launcher whose installed version is versions[i-1], and step 0 stands for a
  // fresh installation. Each step expects versions.size()-i records equal to versions[i..]. With
  // three versions, step 0 expects all three and step 3 expects none. Because i never exceeds the
  // size, the subtraction cannot underflow.
  for (size_t i = 0; i <= versions.size(); ++i) {
    const Version installed = i == 0 ? kBeforeEverything : versions[i - 1];
    // A new Tables for each step keeps one parse's records from leaking into the next.
    Tables tables;
    ManifestParse parse = tables.Parse(text, installed);
    std::string who = i == 0 ? std::string("a new installation")
                             : "a launcher at " + VersionText(installed);
    if (!parse.complete) {
      return Format("%s cannot read patch.ini: format error (%d)(%d)", who.c_str(),
                    parse.parseState, parse.fieldIndex);
    }
    bool same = static_cast<size_t>(tables.versionCount) == versions.size() - i;
    for (size_t k = 0; same && k < versions.size() - i; ++k) {
      same = SameVersion(tables.records[k].version, versions[i + k]);
    }
    if (!same) {
      return Format("%s would keep %d versions of patch.ini instead of the %zu after its own",
                    who.c_str(), tables.versionCount, versions.size() - i);
    }
  }
  return "";
}

std::vector<Version> VersionsOf(const Tables& tables) {
  std::vector<Version> versions;
  for (int i = 0; i < tables.versionCount; ++i) versions.push_back(tables.records[i].version);
  return versions;
}

}  // namespace publish
