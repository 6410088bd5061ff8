// Signed updates. With public keys compiled into the launcher, the worker
// trusts nothing it fetches until the publisher's signature says so: beside
// patch.ini the server keeps patch.hashes, the size and SHA-256 of every
// published file, and patch.hashes.minisig, the publisher's minisign
// signature of it. The worker checks the signature and the manifest before
// it parses the manifest, and every update file before it is moved into
// place. Without keys none of this happens.
#ifndef ORVANEL_UPDATE_SIGNED_UPDATE_H_
#define ORVANEL_UPDATE_SIGNED_UPDATE_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "transfer/callback.h"
#include "transfer/retry.h"
#include "trust/file_index.h"

extern const char kIndexName[];      // "patch.hashes"
extern const char kSignatureName[];  // "patch.hashes.minisig"

// What the check of the manifest against the signed index came to.
enum class IndexCheck {
  kGood,       // the publisher's index, and it lists the manifest as it is
  kNotListed,  // the publisher's index, but the manifest is not what it lists
  kFailed,     // no index, or not the publisher's
};

// Fetches the index and its signature from the base URL (or a mirror, as
// the policy says) into the temporary folder (and removes them again),
// checks the signature with one of the keys (a ';'-separated list of
// minisign public keys) and the file at manifestPath against the index's
// "patch.ini". index receives the signed index; when a fetch failed,
// failure says where and why. query ("" or "?...") goes after each name.
IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query = "");

// Whether the file at path is what the signed index lists as patch.ini.
IndexCheck ManifestListed(const FileIndex& index, const char* path);

// The query of a fetch that no cache can answer from what it holds: it
// names the SHA-256 the update expects the file to bring.
std::string PastCachesQuery(const Sha256Digest& expected);


#endif  // ORVANEL_UPDATE_SIGNED_UPDATE_H_
