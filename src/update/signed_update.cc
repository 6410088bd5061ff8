#include "update/signed_update.h"

#include <ctime>
#include <vector>

#include "platform/win32.h"
#include "update/minisign.h"
#include "update/transfer_pipeline.h"

const char kIndexName[] = "patch.hashes";
const char kSignatureName[] = "patch.hashes.minisig";

namespace {

const char kTempFolder[] = "temp\\";
// A signed index of the most files a manifest holds is well under this; a
// server that sends more is not to be read.
const uint64_t kMaxIndexSize = 64u << 20;
const uint64_t kMaxSignatureSize = 4096;

// Fetches baseUrl/name into temp\name and reads it whole; the file is gone
// afterwards either way.
bool FetchBytes(const char* baseUrl, const char* name, uint64_t limit, CCallback* callback,
                std::string* bytes) {
  std::string url = std::string(baseUrl) + "/" + name;
  std::string path = std::string(kTempFolder) + name;
  bool ok = Download(url.c_str(), path.c_str(), callback) == S_OK &&
            ReadWholeFile(path.c_str(), limit, bytes);
  DeleteFileA(path.c_str());
  return ok;
}

bool SameFile(const IndexEntry& a, const IndexEntry& b) {
  return a.size == b.size && a.sha256 == b.sha256;
}

}  // namespace

bool VerifySignedIndex(const char* baseUrl, const char* keys, const char* manifestPath,
                       CCallback* callback, FileIndex* index) {
  std::vector<MinisignPublicKey> trusted;
  std::string text, signature;
  if (!ParsePublicKeys(keys, &trusted) || trusted.empty() ||
      !FetchBytes(baseUrl, kIndexName, kMaxIndexSize, callback, &text) ||
      !FetchBytes(baseUrl, kSignatureName, kMaxSignatureSize, callback, &signature) ||
      CheckSignature(trusted, text, signature, std::time(nullptr)) != SignatureCheck::kGood) {
    return false;
  }
  int badLine = 0;
  if (!ParseFileIndex(text, index, &badLine)) return false;
  auto listed = index->find("patch.ini");
  IndexEntry manifest;
  return listed != index->end() && HashFile(manifestPath, &manifest) &&
         SameFile(manifest, listed->second);
}
