// The walk from a parsed manifest to the files of its versions, in
// manifest order: for the worker (every retained version) and
// orvanel-update's verify and repair (the versions up to the installed
// one).
#ifndef ORVANEL_MANIFEST_WALK_H_
#define ORVANEL_MANIFEST_WALK_H_

#include <string>
#include <vector>

#include "base/version.h"
#include "manifest/manifest.h"
#include "trust/file_index.h"

// One file of one version.
struct VersionFile {
  Version version;
  std::string tail;       // below any base URL: "1.0.0.7/map_01.ini"
  std::string localPath;  // "maps\map_01.dat"
  std::string directory;  // "maps\", "" for the installation folder
  std::string indexPath;  // in the signed index: "1.0.0.7/map_01.ini"
  // Signed updates: the file must have the size and SHA-256 of its line in
  // the index; one the index does not list (listed false) is refused.
  bool checked = false;
  bool listed = false;
  IndexEntry expected{};
};

// Every file of the versions, in manifest order; with an index, each with
// the line it must match.
std::vector<VersionFile> FilesOf(const VersionRecord* records, int count, const FileIndex* index);

#endif  // ORVANEL_MANIFEST_WALK_H_
