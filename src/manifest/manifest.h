// The update manifest patch.ini: the tables it fills, its parser, and the
// rules its fields keep. The update worker parses the manifest it fetched;
// the publisher writes manifests and checks them with this same code, so
// that what it writes is exactly what the launcher reads.
//
//   patch = 1, 0, 0, 7                      a version block: four numbers
//   file = readme_first, txt, 1, docs\      a file block: name, extension,
//                                           space flag, folder (or @root)
#ifndef ORVANEL_MANIFEST_MANIFEST_H_
#define ORVANEL_MANIFEST_MANIFEST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/local_path.h"
#include "base/version.h"

// The tables grow as the manifest needs: any number of versions, of files
// in a version and in all. What bounds them is the manifest's size: a
// version of 100,000 files takes about 6 MB of text, and a thousand weekly
// releases of a few hundred files each about as much; a manifest far
// larger than this is no manifest. (The tables take about four times the
// text's size at most.)
const unsigned long kMaxManifestSize = 32ul << 20;
// The longest extension a file block may give.
const size_t kMaxExtensionLength = 19;
// A token longer than this reaches the parser cut short.
const size_t kMaxTokenLength = 255;

// The bytes that separate tokens of the manifest.
extern const char kManifestDelimiters[];
// The folder token of a file that lives in the installation folder itself.
extern const char kRootFolder[];

struct FileEntry {
  std::string name;       // as the manifest writes it; also the server file's stem
  std::string directory;  // backslash-separated, ending with one; empty for the root
  std::string extension;
  uint8_t spaceFlag = 0;  // 1: underscores of name become spaces locally
};

struct VersionRecord {
  Version version{};
  // The complete file blocks; files may hold one more, an incomplete last
  // block of the text.
  int32_t fileCount = 0;
  std::vector<FileEntry> files;
};

// Where one parse writes: the update worker's own tables, or a tool's.
// records starts empty and grows as the parse needs.
struct ManifestTables {
  int32_t& versionCount;
  std::atomic<int32_t>& filesTotal;
  std::vector<VersionRecord>& records;
};

struct ManifestParse {
  bool complete;   // false: a format error stopped the parse
  int parseState;  // at the failing token: 0 between blocks, 1 version, 2 file
  int fieldIndex;  // at the failing token: 1 to 4, 0 between blocks
};

// Parses a zero-terminated manifest text into tables. Only versions newer
// than installed keep their files. The manifest comes from the network, so a
// field that would write outside the installation folder, or that the
// tables cannot hold, is a format error like a bad number.
ManifestParse ParseManifestText(const char* text, const Version& installed,
                                const ManifestTables& tables);

// "%s%s.%s" of an entry: its folder, its local name (underscores as spaces
// when spaceFlag is 1) and its extension.
std::string LocalPathOf(const FileEntry& entry);

#endif  // ORVANEL_MANIFEST_MANIFEST_H_
