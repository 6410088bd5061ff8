// Fetching and reading the update server's manifest, and the walk from a
// parsed manifest to the files of its versions, in manifest order: for the
// worker (every retained version) and orvanel-update's verify and repair
// (the versions up to the installed one).
#ifndef ORVANEL_UPDATE_MANIFEST_FETCH_H_
#define ORVANEL_UPDATE_MANIFEST_FETCH_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "config/text_file.h"
#include "config/version.h"
#include "manifest/manifest.h"
#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/retry.h"
#include "trust/file_index.h"

extern const char kManifestName[];  // "patch.ini", below the base URL
extern const char kManifestPath[];  // "temp\patch.ini", where it is read from

// Fetches patch.ini into temp\patch.ini, through its temporary, durable
// before it takes the name. With keys (a ';'-separated list of minisign
// public keys) it is then checked against the publisher's signed index,
// which index receives; one that fails the check is removed and
// *signatureFailed set. note hears the lines of retries and mirrors.
TransferResult FetchManifestFile(const RetryPolicy& policy, const std::string& keys, CCallback* callback,
                          const std::function<void(const std::string&)>& note, FileIndex* index,
                          bool* signatureFailed);

// Reads temp\patch.ini into the tables, keeping the versions newer than
// installed; read says whether the file could be read at all.
ManifestParse ReadManifestFile(const Version& installed, const ManifestTables& tables,
                               TextFileResult* read);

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

#endif  // ORVANEL_UPDATE_MANIFEST_FETCH_H_
