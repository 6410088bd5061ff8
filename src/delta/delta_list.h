// patch.deltas, the signed list of what an update server offers besides
// its whole files: zstd patches from a file's previous published copy, and
// zstd-compressed copies of whole files. Each blob is stored under its own
// SHA-256 ("blobs/HEX.zst"), so that it never changes once written. One
// line per blob, LF-ended, the path last (it may hold spaces):
//   patch BLOB_SHA256 BLOB_SIZE BASE_SHA256 PATH
//   whole BLOB_SHA256 BLOB_SIZE - PATH
// PATH is the file's path in the index ("1.0.0.7/map_01.ini"); a patch's
// base is the SHA-256 the installed file must have for it to apply.
#ifndef ORVANEL_DELTA_DELTA_LIST_H_
#define ORVANEL_DELTA_DELTA_LIST_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "trust/crypto.h"

struct DeltaEntry {
  bool patch = false;  // else the whole file, compressed
  Sha256Digest blob{};
  uint64_t size = 0;   // the blob's
  Sha256Digest base{};  // a patch's
};

// By index path; at most one compressed copy and one patch per base.
using DeltaList = std::map<std::string, std::vector<DeltaEntry>>;

// Reads the whole list; false (and the first bad line, 1-based, in badLine)
// on anything out of form, or a blob offered twice for one file and base.
bool ParseDeltaList(const std::string& text, DeltaList* list, int* badLine);

// The list's line for one blob of path.
std::string DeltaLine(const std::string& path, const DeltaEntry& entry);

// Where a blob is below the base URL: "blobs/HEX.zst".
std::string BlobPathOf(const Sha256Digest& blob);

#endif  // ORVANEL_DELTA_DELTA_LIST_H_
