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

// Control bytes, the forward slash and the colon (a drive letter, or an NTFS
// stream) have no place in a name, an extension or a folder.
bool HasUnsafeByte(const char* text) {
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != '\0'; ++c) {
    if (*c < 0x20 || *c == 0x7F || *c == '/' || *c == ':') return true;
  }
  return false;
}

// Windows opens a device for these names, whatever the extension or folder,
// and it trims trailing spaces before it looks. COM and LPT take the digits
// 1 to 9 and the superscripts 1, 2 and 3 (a Western code page's bytes, or
// UTF-8's).
bool IsDeviceName(const char* begin, const char* end) {
  static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  static const char* const kPortNumbers[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9",
                                             "\xB9", "\xB2", "\xB3",
                                             "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"};
  const char* dot = static_cast<const char*>(memchr(begin, '.', static_cast<size_t>(end - begin)));
  if (dot != nullptr) end = dot;
  while (end > begin && end[-1] == ' ') --end;
  std::string stem(begin, end);
  for (char& c : stem) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const char* device : kDevices) {
    if (stem == device) return true;
  }
  if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
  for (const char* number : kPortNumbers) {
    if (stem.compare(3, std::string::npos, number) == 0) return true;
  }
  return false;
}

// "..", "." and names of dots and spaces only, which Windows trims to them.
bool IsDotsAndSpaces(const char* begin, const char* end) {
  if (begin == end) return false;
  for (const char* c = begin; c < end; ++c) {
    if (*c != '.' && *c != ' ') return false;
  }
  return true;
}

}  // namespace

bool IsSafeName(const char* name) {
  return name[0] != '\0' && !HasUnsafeByte(name) && strchr(name, '\\') == nullptr;
}

bool IsSafeExtension(const char* extension) {
  return !HasUnsafeByte(extension) && strchr(extension, '\\') == nullptr;
}

// Relative, and every component a plain name: nothing Windows trims to "."
// or "..", no device. Empty components (maps\\old) stay inside.
bool IsSafeLocalPath(const char* path) {
  if (HasUnsafeByte(path) || path[0] == '\\') return false;
  const char* begin = path;
  for (;;) {
    const char* end = strchr(begin, '\\');
    if (end == nullptr) end = begin + strlen(begin);
    if (IsDotsAndSpaces(begin, end) || IsDeviceName(begin, end)) return false;
    // Windows strips a trailing dot or space: "readme.txt." is "readme.txt".
    if (end > begin && (end[-1] == '.' || end[-1] == ' ')) return false;
    if (*end == '\0') return true;
    begin = end + 1;
  }
}

bool IsSafeDirectory(const char* directory) {
  return directory[0] == '\0' || IsSafeLocalPath(directory);
}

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
      strcpy(entry->name, token);
      return true;
    case 2:
      if (cut || strlen(token) >= sizeof entry->extension || HasUnsafeByte(token)) return false;
      strcpy(entry->extension, token);
      return true;
    case 3:
      if (!IsNumeric(token)) return false;
      entry->spaceFlag = TokenValue(token) == 1 ? 1 : 0;
      return true;
    default: {
      if (strcmp(token, kRootFolder) == 0) {
        entry->directory[0] = '\0';
      } else {
        if (cut || !IsSafeDirectory(token)) return false;
        strcpy(entry->directory, token);
      }
      // The whole local path, as the worker will write it: a backslash in
      // the name is a folder too, and a device hides behind the final name
      // only (docs\CO + N + .txt, or nul_ as "nul ").
      char local[sizeof entry->directory + sizeof entry->name + sizeof entry->extension + 1];
      LocalPathOf(*entry, local, sizeof local);
      return IsSafeLocalPath(local);
    }
  }
}

}  // namespace

ManifestParse ParseManifestText(const char* text, const Version& installed,
                                const ManifestTables& tables) {
  CStrTok reader(text, static_cast<int>(strlen(text)), kManifestDelimiters);
  int16_t& versionCount = tables.versionCount;
  std::atomic<int16_t>& filesTotal = tables.filesTotal;
  VersionRecord* records = tables.records;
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
        if (versionCount >= kMaxVersions) {
          formatError = true;
        } else {
          discarded = false;
          versionSlot = versionCount;
          fileSlot = 0;
          parseState = 1;
          fieldIndex = 1;
          seenVersion = true;
        }
      } else if (strncmp(token, "file", 4) == 0 && seenVersion) {
        VersionRecord& record = records[versionSlot];
        if (IsNewer(record.version, installed)) {
          if (record.fileCount >= kMaxFilesPerVersion ||
              filesTotal.load(std::memory_order_relaxed) >= kMaxFilesTotal) {
            formatError = true;
          } else {
            fileSlot = record.fileCount;
            parseState = 2;
            fieldIndex = 1;
          }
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

std::string PathKey(std::string path) {
  std::string key;
  for (char c : path) {
    if (c == '\\' && !key.empty() && key.back() == '\\') continue;  // maps\\x is maps\x
    key += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

void LocalPathOf(const FileEntry& entry, char* out, size_t size) {
  char localName[sizeof entry.name];
  snprintf(localName, sizeof localName, "%s", entry.name);
  if (entry.spaceFlag == 1) {
    for (char* c = localName; *c != '\0'; ++c) {
      if (*c == '_') *c = ' ';
    }
  }
  snprintf(out, size, "%s%s.%s", entry.directory, localName, entry.extension);
}
