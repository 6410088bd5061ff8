// ParseManifestText and the rules of the manifest's fields.
//
// Only versions newer than the installed one keep their files. A version is
// counted as soon as its four numbers are read and taken out of the count at
// its first file block if it is not newer; the next version block then
// reuses its slot. The file blocks of a version that is not newer pass
// through between blocks, so a field of one that begins with "patch" opens
// a version block.
#include "manifest/manifest.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/strtok.h"

const char kManifestDelimiters[] = "= ,\t\n";
const char kRootFolder[] = "@root";

namespace {

// Stores a file block's field (1 name, 2 extension, 3 space flag, 4
// folder) in the entry; false when the token cannot stand there: cut at
// the field's size, an unsafe byte, or (with the folder, the last field) a
// local path the name rules refuse.
bool StoreFileField(FileEntry* entry, int fieldIndex, const char* token, bool cut) {
  switch (fieldIndex) {
    case 1:
      // An empty name can only be the text's last token: the block then
      // stays incomplete, and the parse completes without it.
      if (cut || HasUnsafeByte(token)) return false;
      entry->name = token;
      return true;
    case 2:
      if (cut || strlen(token) > kMaxExtensionLength || HasUnsafeByte(token)) return false;
      entry->extension = token;
      return true;
    case 3:
      if (!IsNumeric(token)) return false;
      entry->spaceFlag = TokenValue(token) == 1 ? 1 : 0;
      return true;
    default: {
      if (strcmp(token, kRootFolder) == 0) {
        entry->directory.clear();
      } else {
        if (cut || !IsSafeDirectory(token)) return false;
        entry->directory = token;
      }
      // The whole local path, as the worker will write it: a backslash in
      // the name is a folder too, and a device hides behind the final name
      // only (docs\CO + N + .txt, or nul_ as "nul ").
      return IsSafeLocalPath(LocalPathOf(*entry).c_str());
    }
  }
}

}  // namespace

ManifestParse ParseManifestText(const char* text, const Version& installed,
                                const ManifestTables& tables) {
  CStrTok reader(text, static_cast<int>(strlen(text)), kManifestDelimiters);
  int32_t& versionCount = tables.versionCount;
  std::atomic<int32_t>& filesTotal = tables.filesTotal;
  std::vector<VersionRecord>& records = tables.records;
  int parseState = 0;  // 0 between blocks, 1 in a version block, 2 in a file block
  int fieldIndex = 0;  // the field the next token fills, 1 to 4
  int versionSlot = 0;
  int fileSlot = 0;
  bool discarded = false;
  bool seenVersion = false;  // a file block before any version block is ignored

  while (const char* token = reader.NextToken()) {
    bool formatError = false;
    if (parseState == 0) {
      if (strncmp(token, "patch", 5) == 0) {
        discarded = false;
        versionSlot = versionCount;
        // A slot is new, or a discarded version's, which never kept a file.
        if (static_cast<size_t>(versionSlot) == records.size()) records.emplace_back();
        fileSlot = 0;
        parseState = 1;
        fieldIndex = 1;
        seenVersion = true;
      } else if (strncmp(token, "file", 4) == 0 && seenVersion) {
        VersionRecord& record = records[versionSlot];
        if (IsNewer(record.version, installed)) {
          fileSlot = record.fileCount;
          if (static_cast<size_t>(fileSlot) == record.files.size()) record.files.emplace_back();
          parseState = 2;
          fieldIndex = 1;
        } else if (!discarded) {
          --versionCount;
          discarded = true;
        }
      }
    } else if (parseState == 1) {
      if (!IsNumeric(token) || !TokenFitsInt16(token)) {
        formatError = true;
      } else {
        records[versionSlot].version.numbers[fieldIndex - 1] =
            static_cast<int16_t>(TokenValue(token));
        if (fieldIndex == 4) {
          ++versionCount;
          parseState = 0;
          fieldIndex = 0;
        } else {
          ++fieldIndex;
        }
      }
    } else {
      FileEntry& entry = records[versionSlot].files[fileSlot];
      formatError = !StoreFileField(&entry, fieldIndex, token, reader.TokenWasCut());
      if (!formatError) {
        if (fieldIndex == 4) {
          ++records[versionSlot].fileCount;
          filesTotal.fetch_add(1, std::memory_order_relaxed);
          parseState = 0;
          fieldIndex = 0;
        } else {
          ++fieldIndex;
        }
      }
    }
    if (formatError) return ManifestParse{false, parseState, fieldIndex};
  }
  return ManifestParse{true, 0, 0};
}

std::string LocalPathOf(const FileEntry& entry) {
  std::string localName = entry.name;
  if (entry.spaceFlag == 1) {
    for (char& c : localName) {
      if (c == '_') c = ' ';
    }
  }
  return entry.directory + localName + "." + entry.extension;
}
