#include "update/signed_update.h"

#include <ctime>
#include <vector>

#include "base/names.h"
#include "platform/win32.h"
#include "trust/minisign.h"
#include "log/log.h"
#include "transfer/retry.h"
#include "transfer/signed_lists.h"

const char kIndexName[] = "patch.hashes";
const char kSignatureName[] = "patch.hashes.minisig";

namespace {

// A signed index of the most files a manifest holds is well under this; a
// server that sends more is not to be read.
const uint64_t kMaxIndexSize = 64u << 20;

}  // namespace

IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query) {
  std::vector<MinisignPublicKey> trusted;
  std::string text;
  index->clear();
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty()) return IndexCheck::kFailed;
  // The index grows at its end with each release: a start asks for what
  // came after the copy it kept, and for both files whole once when what
  // it has makes no signed index.
  const SignedFetch fetched = FetchSignedList(
      policy, kIndexName, kSignatureName, kMaxIndexSize, kMaxSignatureSize, query, callback,
      [](const std::string& line) { LogMessage(line.c_str()); },
      [&trusted](const std::string& list, const std::string& signature) {
        return CheckSignature(trusted, list, signature, std::time(nullptr)) == SignatureCheck::kGood;
      },
      &text, failure);
  if (fetched != SignedFetch::kSigned) return IndexCheck::kFailed;
  int badLine = 0;
  if (!ParseFileIndex(text, index, &badLine)) return IndexCheck::kFailed;
  return ManifestListed(*index, manifestPath);
}

IndexCheck ManifestListed(const FileIndex& index, const char* path) {
  auto listed = index.find(kManifestName);
  return listed != index.end() && FileMatches(path, listed->second) ? IndexCheck::kGood
                                                                    : IndexCheck::kNotListed;
}

std::string PastCachesQuery(const Sha256Digest& expected) { return "?sha256=" + HexOf(expected); }
