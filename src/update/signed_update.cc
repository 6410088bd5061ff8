#include "update/signed_update.h"

#include <ctime>
#include <vector>

#include "base/names.h"
#include "platform/win32.h"
#include "trust/minisign.h"
#include "log/log.h"
#include "transfer/retry.h"

const char kIndexName[] = "patch.hashes";
const char kSignatureName[] = "patch.hashes.minisig";

namespace {

// A signed index of the most files a manifest holds is well under this; a
// server that sends more is not to be read.
const uint64_t kMaxIndexSize = 64u << 20;

// Fetches base/name into temp\name and reads it whole, logging its
// retries; failure: why the transfer failed, if it did.
bool FetchBytes(const RetryPolicy& policy, const char* name, uint64_t limit, CCallback* callback,
                std::string* bytes, std::string* failure, const std::string& query) {
  TransferResult transfer = FetchWhole(policy, name, query, limit, callback,
                                       [](const std::string& line) { LogMessage(line.c_str()); },
                                       bytes);
  *failure = transfer.failure;
  return transfer.result == S_OK;
}

}  // namespace

IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, signature;
  index->clear();
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty() ||
      !FetchBytes(policy, kIndexName, kMaxIndexSize, callback, &text, failure, query) ||
      !FetchBytes(policy, kSignatureName, kMaxSignatureSize, callback, &signature, failure,
                  query) ||
      CheckSignature(trusted, text, signature, std::time(nullptr)) != SignatureCheck::kGood) {
    return IndexCheck::kFailed;
  }
  int badLine = 0;
  if (!ParseFileIndex(text, index, &badLine)) return IndexCheck::kFailed;
  auto listed = index->find(kManifestName);
  return listed != index->end() && FileMatches(manifestPath, listed->second) ? IndexCheck::kGood
                                                                              : IndexCheck::kNotListed;
}

std::string PastCachesQuery(const Sha256Digest& expected) { return "?sha256=" + HexOf(expected); }
