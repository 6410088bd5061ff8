// Fetching and reading the update server's manifest, for the worker and
// orvanel-update's verify and repair.
#ifndef ORVANEL_UPDATE_MANIFEST_FETCH_H_
#define ORVANEL_UPDATE_MANIFEST_FETCH_H_

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "base/names.h"
#include "base/text_file.h"
#include "base/version.h"
#include "manifest/manifest.h"
#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/retry.h"
#include "trust/file_index.h"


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

#endif  // ORVANEL_UPDATE_MANIFEST_FETCH_H_
