// patch.hashes, the signed index of an update server: one line per
// published file, "SHA256 SIZE PATH" (64 lowercase hex digits, decimal
// bytes, the path below the base URL with forward slashes), each ended by
// LF. It covers patch.ini and every file of every version
// ("1.0.0.7/map_01.ini").
#ifndef ORVANEL_UPDATE_FILE_INDEX_H_
#define ORVANEL_UPDATE_FILE_INDEX_H_

#include <cstdint>
#include <map>
#include <string>

#include "config/version.h"
#include "update/crypto.h"
#include "update/manifest.h"

struct IndexEntry {
  Sha256Digest sha256;
  uint64_t size;
};

using FileIndex = std::map<std::string, IndexEntry>;

// Reads the whole index; false (and the first bad line, 1-based, in
// badLine) on anything else: a line out of form, a path twice, an empty
// or absolute path, a path with "." or ".." steps or a backslash.
bool ParseFileIndex(const std::string& text, FileIndex* index, int* badLine);

// The index's path of a version's file: "1.0.0.7/map_01.ini".
std::string IndexPathOf(const Version& version, const FileEntry& entry);

// The index's line for one file.
std::string IndexLine(const std::string& path, const IndexEntry& entry);
std::string HexOf(const Sha256Digest& digest);

// The whole of a file of at most limit bytes, read through the file calls.
bool ReadWholeFile(const char* path, uint64_t limit, std::string* bytes);

// The size and SHA-256 of a file on disk, read through the file calls;
// false when it cannot be read.
bool HashFile(const char* path, IndexEntry* entry);

// Whether the file on disk has exactly the size and SHA-256 of its line.
bool FileMatches(const char* path, const IndexEntry& expected);

#endif  // ORVANEL_UPDATE_FILE_INDEX_H_
