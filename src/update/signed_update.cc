#include "update/signed_update.h"

#include <ctime>
#include <vector>

#include "platform/win32.h"
#include "config/text_file.h"
#include "trust/minisign.h"
#include "log/log.h"
#include "transfer/retry.h"

const char kIndexName[] = "patch.hashes";
const char kSignatureName[] = "patch.hashes.minisig";
const uint64_t kMaxSignatureSize = 4096;
const char kDeltasName[] = "patch.deltas";
const char kDeltasSignatureName[] = "patch.deltas.minisig";

namespace {

const char kTempFolder[] = "temp\\";
// A signed index of the most files a manifest holds is well under this; a
// server that sends more is not to be read.
const uint64_t kMaxIndexSize = 64u << 20;

// Fetches base/name into temp\name and reads it whole; the file is gone
// afterwards either way. failure: why the transfer failed, if it did.
bool FetchBytes(const RetryPolicy& policy, const char* name, uint64_t limit, CCallback* callback,
                std::string* bytes, std::string* failure, bool logged = true,
                const std::string& query = "") {
  std::string path = std::string(kTempFolder) + name;
  TransferResult outcome = DownloadWithRetries(
      policy, name + query, path.c_str(), callback,
      [logged](const std::string& line) {
        if (logged) LogMessage(line.c_str());
      },
      0, limit);
  *failure = outcome.failure;
  bool ok = outcome.result == S_OK && ReadWholeFile(path.c_str(), limit, bytes);
  DeleteFileA(path.c_str());
  return ok;
}

}  // namespace

IndexCheck CheckSignedIndex(const RetryPolicy& policy, const char* keys, const char* manifestPath,
                            CCallback* callback, FileIndex* index, std::string* failure,
                            const std::string& query) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, signature;
  index->clear();
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty() ||
      !FetchBytes(policy, kIndexName, kMaxIndexSize, callback, &text, failure, true, query) ||
      !FetchBytes(policy, kSignatureName, kMaxSignatureSize, callback, &signature, failure, true,
                  query) ||
      CheckSignature(trusted, text, signature, std::time(nullptr)) != SignatureCheck::kGood) {
    return IndexCheck::kFailed;
  }
  int badLine = 0;
  if (!ParseFileIndex(text, index, &badLine)) return IndexCheck::kFailed;
  auto listed = index->find("patch.ini");
  return listed != index->end() && FileMatches(manifestPath, listed->second) ? IndexCheck::kGood
                                                                              : IndexCheck::kNotListed;
}

std::string PastCachesQuery(const Sha256Digest& expected) { return "?sha256=" + HexOf(expected); }

DeltaList FetchDeltaList(const RetryPolicy& policy, const char* keys, CCallback* callback) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, signature, failure;
  DeltaList list;
  int badLine = 0;
  // Quiet, and never a failure: a server without a list, or with one that
  // is not the publisher's, is updated from its whole files.
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty() ||
      !FetchBytes(policy, kDeltasName, kMaxIndexSize, callback, &text, &failure, false) ||
      !FetchBytes(policy, kDeltasSignatureName, kMaxSignatureSize, callback, &signature, &failure,
                  false) ||
      CheckSignature(trusted, text, signature, std::time(nullptr)) != SignatureCheck::kGood ||
      !ParseDeltaList(text, &list, &badLine)) {
    list.clear();
  }
  return list;
}
