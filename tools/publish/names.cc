// The name rules of orvanel-publish: which build paths the launcher can
// rebuild from a manifest entry, and the version text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "publish/common.h"
#include "publish/publisher.h"

using namespace publish;

namespace {

// Why a byte cannot stand in a manifest field that becomes a Windows path,
// or "" when it can. The space has rules of its own.
std::string ByteProblem(unsigned char c) {
  // Bytes below 0x20 and the byte 0x7F are refused first. The space itself passes here, because
  // EncodeBuildPath decides where a space may stand.
  if (c < 0x20 || c == 0x7F) return Format("the control byte 0x%02X", c);
  // Every byte from 0x80 up is refused, so any accepted path is plain ASCII.
  if (c >= 0x80) {
    return Format("the byte 0x%02X, which is not plain ASCII: Windows would read it in the "
                  "player's code page", c);
  }
  if (c == '=' || c == ',') return Format("'%c', which separates the fields of patch.ini", c);
  if (strchr("<>:\"/\\|?*", c) != nullptr) {
    return Format("'%c', which Windows does not allow in a file name", c);
  }
  return "";
}

}  // namespace

bool ParseVersionText(const std::string& text, Version* version) {
  std::vector<std::string> parts = Split(text, '.');
  if (parts.size() != 4) return false;
  for (int i = 0; i < 4; ++i) {
    const std::string& part = parts[static_cast<size_t>(i)];
    // The five-digit cap keeps strtol's result far below the range of long before the INT16_MAX
    // test. A sign or space fails find_first_not_of, so "+1" is refused.
    if (part.empty() || part.size() > 5 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    long value = strtol(part.c_str(), nullptr, 10);
    if (value > INT16_MAX) return false;
    version->numbers[i] = static_cast<int16_t>(value);
  }
  return true;
}

// Turns a '/'-separated build path into the launcher's entry. Folders are joined with '\\' into
// directory, each ending in '\\'. The stem, with its spaces made '_', becomes the name, and the
// part after the last dot becomes the extension. It returns "" on success, or "relative: reason".
std::string EncodeBuildPath(const std::string& relative, FileEntry* entry) {
  auto refuse = [&relative](const std::string& why) { return relative + ": " + why; };
  std::vector<std::string> folders = Split(relative, '/');
  const std::string file = folders.back();
  folders.pop_back();

  // Every part is checked, the file name included, before any part is taken apart.
  for (const std::string& part : Split(relative, '/')) {
    for (unsigned char c : part) {
      std::string problem = ByteProblem(c);
      if (!problem.empty()) return refuse("its path has " + problem);
    }
  }
  std::string directory;
  for (const std::string& folder : folders) {
    if (folder.find(' ') != std::string::npos) {
      return refuse("the folder '" + folder +
                    "' has a space; patch.ini carries spaces only in file names");
    }
    if (folder.back() == '.') {
      return refuse("the folder '" + folder + "' ends with a full stop, which Windows drops");
    }
    // For "data/maps/Big Map.dat" this builds "data\\maps\\", and later gives stem "Big Map", name
    // "Big_Map", extension "dat" and a space flag of 1.
    directory += folder + "\\";
  }

  // rfind takes the last dot, so "a.tar.gz" gives stem "a.tar" and extension "gz". "README" and
  // "x." are refused here, and ".profile" is refused below for its empty stem.
  size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot + 1 == file.size()) {
    return refuse("it has no extension; the launcher stores every file as NAME.EXTENSION");
  }
  std::string stem = file.substr(0, dot);
  std::string extension = file.substr(dot + 1);
  if (stem.empty()) return refuse("it has no name before its extension");
  if (extension.find(' ') != std::string::npos) {
    return refuse("its extension has a space; patch.ini carries spaces only in file names");
  }
  bool spaces = stem.find(' ') != std::string::npos;
  // The name stores each space as '_' with the flag set, so a stem such as "a b_c" could not be
  // read back as written.
  if (spaces && stem.find('_') != std::string::npos) {
    return refuse("its name has both spaces and underscores; the launcher turns every "
                  "underscore of a name with spaces into a space");
  }
  std::string name = stem;
  std::replace(name.begin(), name.end(), ' ', '_');

  // The whole directory string is tested as one token, along with the name and the extension.
  for (const std::string* token : {&name, &extension, &directory}) {
    if (BeginsWithPatch(*token)) {
      return refuse("'" + *token + "' begins with \"patch\": a launcher that already has this "
                    "version would read it as the start of a version block");
    }
  }
  if (extension.size() > kMaxExtension) {
    return refuse(Format("its extension has %zu characters; the launcher takes at most %zu",
                         extension.size(), kMaxExtension));
  }
  if (relative.size() > kMaxLocalPath) {
    return refuse(Format("its path has %zu characters; the launcher takes at most %zu",
                         relative.size(), kMaxLocalPath));
  }
  // Only a file at the build's root is compared, ignoring case, with kInstalledVersionFile.
  if (directory.empty() && SameNameCaseAside(file.c_str(), kInstalledVersionFile)) {
    return refuse("System.ini is the launcher's record of the installed version; the "
                  "launcher writes it itself");
  }
  *entry = FileEntry{name, directory, extension, static_cast<uint8_t>(spaces ? 1 : 0)};
  if (!IsSafeName(name.c_str()) || !IsSafeExtension(extension.c_str()) ||
      !IsSafeDirectory(directory.c_str()) || !IsSafeLocalPath(LocalPathOf(*entry).c_str())) {
    return refuse("the launcher refuses it: a Windows device name (CON, NUL, COM1, ...) or a "
                  "name of dots only");
  }
  return "";
}
