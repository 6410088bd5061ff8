/*
 * Flattens version records into one file list, in record order then file order, giving each its
 * URL tail, local path, directory and index path.
 */
#include "manifest/walk.h"

#include "manifest/paths.h"

std::vector<VersionFile> FilesOf(const VersionRecord* records, int count, const FileIndex* index) {
  std::vector<VersionFile> files;
  for (int v = 0; v < count; ++v) {
    const VersionRecord& record = records[v];
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      const std::string localPath = LocalPathOf(entry);
      VersionFile file{record.version, TailOf(record.version, entry), localPath, entry.directory,
                       IndexPathOf(record.version, entry)};
      // Unlisted files stay in the list, checked but not listed; without an index none is checked.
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
