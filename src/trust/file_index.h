// patch.hashes, the signed index of an update server: one line per
// published file, "SHA256 SIZE PATH" (64 lowercase hex digits, decimal
// bytes, the path below the base URL with forward slashes), each ended by
// LF. It covers patch.ini and every file of every version
// ("1.0.0.7/map_01.ini").
#ifndef ORVANEL_TRUST_FILE_INDEX_H_
#define ORVANEL_TRUST_FILE_INDEX_H_

#include <cstdint>
#include <map>
#include <string>

#include "platform/win32.h"
#include "trust/crypto.h"

struct IndexEntry {
  Sha256Digest sha256;
  uint64_t size;
};

using FileIndex = std::map<std::string, IndexEntry>;

// Reads the whole index; false (and the first bad line, 1-based, in
// badLine) on anything else: a line out of form, a path twice, an empty
// or absolute path, a path with "." or ".." steps or a backslash.
bool ParseFileIndex(const std::string& text, FileIndex* index, int* badLine);

// The pieces of an index line, each read strictly: 64 lower-case hex
// digits; a decimal size without sign or leading zero; a relative path
// with forward slashes and no empty, "." or ".." step.
bool ParseHexDigest(const std::string& hex, Sha256Digest* digest);
bool ParseDecimalSize(const std::string& digits, uint64_t* size);
bool IsIndexPath(const std::string& path);

// The index's line for one file.
std::string IndexLine(const std::string& path, const IndexEntry& entry);
std::string HexOf(const Sha256Digest& digest);

// The size and SHA-256 of a file on disk, read through the file calls;
// false when it cannot be read.
bool HashFile(const char* path, IndexEntry* entry);
// The same through a handle open for reading, from where it stands.
bool HashOpenFile(HANDLE file, IndexEntry* entry);

// Whether the file on disk has exactly the size and SHA-256 of its line.
bool FileMatches(const char* path, const IndexEntry& expected);

#endif  // ORVANEL_TRUST_FILE_INDEX_H_
