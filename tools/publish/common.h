// What the publisher's files share (publisher.cc, check.cc): the manifest
// as the launcher reads it, and a few texts.
#ifndef ORVANEL_TOOLS_PUBLISH_COMMON_H_
#define ORVANEL_TOOLS_PUBLISH_COMMON_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/version.h"
#include "manifest/manifest.h"

namespace publish {

extern const char kInstalledVersionFile[];
// The worker downloads to the local path with ".part" added, and Windows
// takes paths of up to 259 characters.
extern const size_t kMaxLocalPath;
extern const size_t kMaxExtension;
// Older than any version a manifest can name, so a parse keeps them all.
extern const Version kBeforeEverything;

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "1 file", "2 files".
std::string Count(uintmax_t n, const char* one, const char* many);
bool SameVersion(const Version& a, const Version& b);
bool BeginsWithPatch(const std::string& token);
bool SameNameCaseAside(const char* a, const char* b);
// A name with its ASCII letters in one case: two names SameNameCaseAside
// have one folded name.
std::string FoldedName(const std::string& name);
// How two spellings of one installed path (one PathKey) differ: "in other
// case", "with other runs of backslashes", or both.
std::string SpellingDifference(const std::string& a, const std::string& b);
std::vector<std::string> Split(const std::string& text, char separator);

// The launcher's tables, as one parse leaves them.
struct Tables {
  int32_t versionCount = 0;
  std::atomic<int32_t> filesTotal{0};
  std::vector<VersionRecord> records;

  ManifestParse Parse(const std::vector<char>& text, const Version& installed) {
    return ParseManifestText(text.data(), installed, {versionCount, filesTotal, records});
  }
};

// A whole file's bytes as they are on disk; false when it cannot be read.
bool ReadBytes(const std::filesystem::path& path, std::string* bytes);

// patch.ini as the launcher reads it (text mode) into text; "" or a problem.
// A missing manifest reads as an empty one when missingIsEmpty.
std::string ReadManifest(const std::filesystem::path& path, bool missingIsEmpty,
                         std::vector<char>* text);
// "" when a launcher at each published version, and one before them all,
// reads the manifest completely and keeps exactly the versions after its
// own: this is what makes every client reach the newest version.
std::string EveryClientReads(const std::vector<char>& text, const std::vector<Version>& versions);
std::vector<Version> VersionsOf(const Tables& tables);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_COMMON_H_
