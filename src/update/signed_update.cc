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
// retries; failure: why the transfer failed, if it did; tail: whether it
// came as a kept copy's head and a tail.
bool FetchBytes(const RetryPolicy& policy, const char* name, uint64_t limit, CCallback* callback,
                std::string* bytes, std::string* failure, const std::string& query,
                KeptAsk ask = KeptAsk::kIfChanged, bool* tail = nullptr) {
  TransferResult transfer = FetchWhole(policy, name, query, limit, callback,
                                       [](const std::string& line) { LogMessage(line.c_str()); },
                                       bytes, ask);
  *failure = transfer.failure;
  if (tail != nullptr) *tail = transfer.tail;
  return transfer.result == S_OK;
}

}  // namespace

IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, signature;
  index->clear();
  // The index grows at its end with each release: a start asks for what
  // came after the copy it kept, and for the whole index only when head
  // and tail make no signed file.
  bool tail = false;
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty() ||
      !FetchBytes(policy, kIndexName, kMaxIndexSize, callback, &text, failure, query,
                  KeptAsk::kTail, &tail) ||
      !FetchBytes(policy, kSignatureName, kMaxSignatureSize, callback, &signature, failure,
                  query)) {
    return IndexCheck::kFailed;
  }
  SignatureCheck check = CheckSignature(trusted, text, signature, std::time(nullptr));
  if (check != SignatureCheck::kGood && tail) {
    if (!FetchBytes(policy, kIndexName, kMaxIndexSize, callback, &text, failure, query,
                    KeptAsk::kAfresh)) {
      return IndexCheck::kFailed;
    }
    check = CheckSignature(trusted, text, signature, std::time(nullptr));
  }
  if (check != SignatureCheck::kGood) return IndexCheck::kFailed;
  int badLine = 0;
  if (!ParseFileIndex(text, index, &badLine)) return IndexCheck::kFailed;
  auto listed = index->find(kManifestName);
  return listed != index->end() && FileMatches(manifestPath, listed->second) ? IndexCheck::kGood
                                                                              : IndexCheck::kNotListed;
}

std::string PastCachesQuery(const Sha256Digest& expected) { return "?sha256=" + HexOf(expected); }
