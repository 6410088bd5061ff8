#include "console/verify.h"

#include <map>

#include "config/installed_version.h"
#include "base/text_file.h"
#include "transfer/resume.h"
#include "transfer/retry.h"
#include "transfer/temporaries.h"
#include "trust/file_index.h"
#include "trust/minisign.h"
#include "update/install.h"
#include "update/manifest_fetch.h"
#include "manifest/walk.h"
#include "update/signed_update.h"

std::vector<ExpectedFile> ExpectedFiles(const VersionRecord* records, int count,
                                        const Version& installed, const FileIndex* index) {
  std::vector<ExpectedFile> files;
  std::map<std::string, size_t> byPath;  // case-blind path -> its place in files
  for (const VersionFile& file : FilesOf(records, count, index)) {
    if (IsNewer(file.version, installed)) continue;  // not installed yet
    auto known = byPath.find(PathKey(file.localPath));
    if (known != byPath.end()) {
      files[known->second] = file;  // a later version replaced it
    } else {
      byPath[PathKey(file.localPath)] = files.size();
      files.push_back(file);
    }
  }
  return files;
}

std::vector<FileCheck> CheckFiles(const std::vector<ExpectedFile>& files, bool hashes) {
  std::vector<FileCheck> checks;
  for (const ExpectedFile& file : files) {
    DWORD attributes = GetFileAttributesA(file.localPath.c_str());
    FileState state = FileState::kGood;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      state = FileState::kMissing;
    } else if (hashes && (!file.listed || !FileMatches(file.localPath.c_str(), file.expected))) {
      state = FileState::kChanged;
    }
    checks.push_back(FileCheck{file, state});
  }
  return checks;
}

Installation::Installation(const UpdateSettings& settings, const std::atomic<bool>* stop)
    : settings_(settings), policy_(PolicyOf(settings)), callback_(stop) {}

bool Installation::Load(std::string* reason) {
  bool signatureFailed = false;
  TransferResult outcome = FetchManifestFile(policy_, settings_.publicKeys, &callback_,
                                              [](const std::string&) {}, &index_, &signatureFailed);
  if (signatureFailed) {
    *reason = "the update server's files are not what the publisher signed";
    return false;
  }
  if (outcome.result != S_OK) {
    *reason = "the manifest could not be fetched" +
              (outcome.failure.empty() ? " from " + policy_.bases[0] + "/patch.ini"
                                       : ": " + outcome.failure);
    return false;
  }
  records_.clear();
  TextFileResult read;
  ManifestParse parse =
      ReadManifestFile(Version{{0, 0, 0, 0}}, {versionCount_, filesTotal_, records_}, &read);
  DeleteFileA(kManifestPath);
  if (!parse.complete) {
    *reason = "the server's manifest cannot be read";
    return false;
  }
  return true;
}

bool Installation::ServerSigns() {
  const std::string path = std::string(kTempFolder) + kSignatureName;
  HRESULT result = DownloadWithRetries(policy_, kSignatureName, path.c_str(), &callback_,
                                       [](const std::string&) {}, 0, kMaxSignatureSize).result;
  std::string text;
  KeyId signer;
  bool signs = result == S_OK && ReadWholeFile(path.c_str(), kMaxSignatureSize, &text) &&
               SignerOf(text, &signer);
  DeleteFileA(path.c_str());
  return signs;
}

std::vector<ExpectedFile> Installation::Expected() const {
  return ExpectedFiles(records_.data(), versionCount_, InstalledVersion(),
                       Signed() ? &index_ : nullptr);
}

bool Installation::Repair(const ExpectedFile& file, std::string* reason) {
  if (Signed() && !file.listed) {
    *reason = "the signed index has no line for it";
    return false;
  }
  MakeFolders(file.directory.c_str(), false);
  const std::string part = PartPathOf(file.localPath);
  auto quiet = [](const std::string&) {};
  // Bounded as an update file is: by its signed size, else by the cap.
  uint64_t size = Signed() ? file.expected.size : 0;
  TransferResult outcome = DownloadWithRetries(policy_, file.tail, part.c_str(), &callback_,
                                                quiet, size, Signed() ? size : kMaxFileBytes);
  if (outcome.result != S_OK) {
    // A repair that fails keeps nothing: the next run fetches it whole.
    ForgetResume(part.c_str());
    DeleteFileA(part.c_str());
    *reason = outcome.result == E_ABORT ? std::string("interrupted")
                                        : "it could not be fetched: " + outcome.failure;
    return false;
  }
  if (Signed() && !FileMatches(part.c_str(), file.expected)) {
    DeleteFileA(part.c_str());
    *reason = "what arrived is not what the publisher signed";
    return false;
  }
  if (MakeDurable(part.c_str()) != S_OK || MoveIntoPlace(part.c_str(), file.localPath.c_str()) != S_OK) {
    DeleteFileA(part.c_str());
    *reason = "it could not be written in place";
    return false;
  }
  return true;
}
