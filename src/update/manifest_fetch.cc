#include "update/manifest_fetch.h"

#include <vector>

#include "manifest/paths.h"
#include "transfer/temporaries.h"
#include "update/install.h"
#include "update/signed_update.h"

namespace {

// patch.ini (with query: "" or "?...") into temp\patch.ini, through its
// temporary, durable before it takes the name.
TransferResult FetchManifestOnce(const RetryPolicy& policy, const std::string& query,
                                  CCallback* callback,
                                  const std::function<void(const std::string&)>& note,
                                  KeptAsk ask = KeptAsk::kIfChanged) {
  const std::string partPath = PartPathOf(kManifestPath);
  TransferResult outcome =
      query.empty()
          ? DownloadKept(policy, kManifestName, partPath.c_str(), callback, note, kMaxManifestSize,
                         ask)
          : DownloadWithRetries(policy, kManifestName + query, partPath.c_str(), callback, note, 0,
                                kMaxManifestSize);
  if (outcome.result == S_OK) outcome.result = MakeDurable(partPath.c_str());
  if (outcome.result == S_OK) outcome.result = MoveIntoPlace(partPath.c_str(), kManifestPath);
  return outcome;
}

// A cache in front of the server (a CDN, a proxy) may hand out a manifest
// of one release and an index of another while a release goes out. Once,
// the two are fetched past any cache: the manifest the index lists, then,
// if the index is the older one, the index that lists the manifest.
IndexCheck FetchPastCaches(const RetryPolicy& policy, const std::string& keys,
                           CCallback* callback,
                           const std::function<void(const std::string&)>& note, FileIndex* index,
                           TransferResult* outcome) {
  auto listed = index->find(kManifestName);
  if (listed == index->end()) return IndexCheck::kNotListed;
  *outcome = FetchManifestOnce(policy, PastCachesQuery(listed->second.sha256), callback, note);
  IndexEntry manifest;
  if (outcome->result != S_OK || !HashFile(kManifestPath, &manifest)) return IndexCheck::kFailed;
  if (manifest.size == listed->second.size && manifest.sha256 == listed->second.sha256) {
    return IndexCheck::kGood;
  }
  return CheckSignedIndex(policy, keys.c_str(), kManifestPath, callback, index,
                          &outcome->failure, PastCachesQuery(manifest.sha256));
}

}  // namespace

TransferResult FetchManifestFile(const RetryPolicy& policy, const std::string& keys, CCallback* callback,
                          const std::function<void(const std::string&)>& note, FileIndex* index,
                          bool* signatureFailed) {
  *signatureFailed = false;
  MakeFolders(kTempFolder, false);
  // With keys the manifest's signed hash checks a tail after the kept copy
  // (patch.ini grows by the releases appended to it); without, the tail
  // could not be checked and the whole file is asked for when it changed.
  TransferResult outcome = FetchManifestOnce(policy, "", callback, note,
                                             keys.empty() ? KeptAsk::kIfChanged : KeptAsk::kTail);
  HRESULT& result = outcome.result;
  IndexCheck check = IndexCheck::kGood;
  if (result == S_OK && !keys.empty()) {
    check = CheckSignedIndex(policy, keys.c_str(), kManifestPath, callback, index,
                             &outcome.failure);
    if (check == IndexCheck::kNotListed && outcome.tail) {
      // A head and a tail of two manifests (a retract rewrote the end):
      // the whole manifest, then the same check.
      outcome = FetchManifestOnce(policy, "", callback, note, KeptAsk::kAfresh);
      check = outcome.result != S_OK ? IndexCheck::kFailed : ManifestListed(*index, kManifestPath);
    }
    if (check == IndexCheck::kNotListed) {
      check = FetchPastCaches(policy, keys, callback, note, index, &outcome);
    }
  }
  if (check != IndexCheck::kGood) {
    // Nothing of an update the publisher did not sign is read, let alone
    // installed.
    DeleteFileA(kManifestPath);
    *signatureFailed = true;
    result = INET_E_DOWNLOAD_FAILURE;
  }
  return outcome;
}

ManifestParse ReadManifestFile(const Version& installed, const ManifestTables& tables,
                               TextFileResult* read) {
  std::vector<char> text;
  *read = ReadTextFile(kManifestPath, kMaxManifestSize, &text);
  if (*read != TextFileResult::kRead) return ManifestParse{false, 0, 0};
  return ParseManifestText(text.data(), installed, tables);
}
