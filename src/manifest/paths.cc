/*
 * Builds a file's server-side index name: the version's text, a slash, the entry's name and .ini.
 * TailOf percent-encodes the name for a URL; IndexPathOf keeps it as written.
 */
#include "manifest/paths.h"

#include <vector>

std::string TailOf(const Version& version, const FileEntry& entry) {
  // A name of n bytes gets 3n + 4 bytes, so every byte fits even when escaped, and the loop's
  // four-byte check never stops early.
  std::vector<char> encoded(3 * entry.name.size() + 4);
  EncodeUrlName(entry.name.c_str(), encoded.data(), encoded.size());
  return VersionText(version) + "/" + encoded.data() + ".ini";
}

std::string IndexPathOf(const Version& version, const FileEntry& entry) {
  return VersionText(version) + "/" + entry.name + ".ini";
}

void EncodeUrlName(const char* name, char* out, size_t size) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t used = 0;
  for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name);
       *c != '\0' && used + 4 <= size; ++c) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                 (*c >= '0' && *c <= '9') || *c == '_' || *c == '-' || *c == '.';
    if (plain) {
      out[used++] = static_cast<char>(*c);
    } else {
      out[used++] = '%';
      out[used++] = kHex[*c >> 4];
      out[used++] = kHex[*c & 15];
    }
  }
  if (size > 0) out[used < size ? used : size - 1] = '\0';
}
