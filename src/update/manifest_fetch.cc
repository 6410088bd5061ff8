#include "update/manifest_fetch.h"

#include <vector>

#include "manifest/paths.h"
#include "transfer/temporaries.h"
#include "update/install.h"
#include "update/signed_update.h"

const char kManifestName[] = "patch.ini";
const char kManifestPath[] = "temp\\patch.ini";

TransferOutcome FetchManifestFile(const RetryPolicy& policy, const std::string& keys, CCallback* callback,
                          const std::function<void(const std::string&)>& note, FileIndex* index,
                          bool* signatureFailed) {
  *signatureFailed = false;
  MakeFolders("temp\\", false);
  const std::string partPath = PartPathOf(kManifestPath);
  TransferOutcome outcome =
      DownloadWithRetries(policy, kManifestName, partPath.c_str(), callback, note, 0,
                          kMaxManifestSize);
  HRESULT& result = outcome.result;
  if (result == S_OK) result = MakeDurable(partPath.c_str());
  if (result == S_OK) result = MoveIntoPlace(partPath.c_str(), kManifestPath);
  if (result == S_OK && !keys.empty() &&
      !VerifySignedIndex(policy, keys.c_str(), kManifestPath, callback, index,
                         &outcome.failure)) {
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

std::vector<VersionFile> FilesOf(const VersionRecord* records, int count, const FileIndex* index) {
  std::vector<VersionFile> files;
  for (int v = 0; v < count; ++v) {
    const VersionRecord& record = records[v];
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      char localPath[1024];
      LocalPathOf(entry, localPath, sizeof localPath);
      VersionFile file{record.version, TailOf(record.version, entry), localPath, entry.directory,
                       IndexPathOf(record.version, entry)};
      if (index != nullptr) {
        auto listed = index->find(IndexPathOf(record.version, entry));
        file.checked = true;
        file.listed = listed != index->end();
        if (file.listed) file.expected = listed->second;
      }
      files.push_back(file);
    }
  }
  return files;
}
