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
// retries; failure: why the transfer failed, if it did; kept: whether any
// of it came from the copy kept of it (a 304, or the head of a tail).
bool FetchBytes(const RetryPolicy& policy, const char* name, uint64_t limit, CCallback* callback,
                std::string* bytes, std::string* failure, const std::string& query, KeptAsk ask,
                bool* kept) {
  TransferResult transfer = FetchWhole(policy, name, query, limit, callback,
                                       [](const std::string& line) { LogMessage(line.c_str()); },
                                       bytes, ask);
  *failure = transfer.failure;
  *kept = *kept || transfer.tail || transfer.status == 304;
  return transfer.result == S_OK;
}

enum class Fetched { kFailed, kNotSigned, kSigned };

// The index and its signature, checked with trusted; kept: whether any of
// it came from a kept copy.
Fetched FetchAndCheck(const RetryPolicy& policy, const std::vector<MinisignPublicKey>& trusted,
                      CCallback* callback, const std::string& query, KeptAsk ask,
                      std::string* text, std::string* failure, bool* kept) {
  std::string signature;
  *kept = false;
  if (!FetchBytes(policy, kIndexName, kMaxIndexSize, callback, text, failure, query,
                  ask == KeptAsk::kAfresh ? ask : KeptAsk::kTail, kept) ||
      !FetchBytes(policy, kSignatureName, kMaxSignatureSize, callback, &signature, failure,
                  query, ask, kept)) {
    return Fetched::kFailed;
  }
  return CheckSignature(trusted, *text, signature, std::time(nullptr)) == SignatureCheck::kGood
             ? Fetched::kSigned
             : Fetched::kNotSigned;
}

}  // namespace

IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query) {
  std::vector<MinisignPublicKey> trusted;
  std::string text;
  index->clear();
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty()) return IndexCheck::kFailed;
  // The index grows at its end with each release: a start asks for what
  // came after the copy it kept. When what it has makes no signed index,
  // both files are asked for whole, once: a head and a tail of two indexes
  // (a retract rewrote the end), or a kept copy the server called
  // unchanged when it was not (nginx's ETag is the second and the size,
  // and two signatures written within a second have the same size).
  bool kept = false;
  Fetched fetched =
      FetchAndCheck(policy, trusted, callback, query, KeptAsk::kIfChanged, &text, failure, &kept);
  if (fetched == Fetched::kNotSigned && kept) {
    fetched =
        FetchAndCheck(policy, trusted, callback, query, KeptAsk::kAfresh, &text, failure, &kept);
  }
  if (fetched != Fetched::kSigned) return IndexCheck::kFailed;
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
