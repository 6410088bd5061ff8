// orvanel-publish retract: the newest version out of patch.ini in one step,
// then its folder.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "publish/common.h"
#include "publish/publisher.h"
#include "publish/server_files.h"
#include "publish/deltas.h"
#include "publish/signing.h"

namespace fs = std::filesystem;
using namespace publish;

namespace {

// Where the last version block begins: the start of the last line whose
// first word is "patch" (no field of a file block may begin with it).
size_t LastBlockStart(const std::string& bytes) {
  // Walks the lines from the end: rfind from at - 1 yields each line's first byte in turn, and a
  // trailing newline first yields an empty line at the very end, which finds no word and is passed
  // over.
  size_t at = bytes.size();
  while (at > 0) {
    size_t start = bytes.rfind('\n', at - 1);
    start = start == std::string::npos ? 0 : start + 1;
    size_t word = bytes.find_first_not_of(" \t", start);
    // Blanks before the word are skipped, but the start returned is the line's own, so the cut
    // drops the whole line; any word that begins with those five letters matches.
    if (word != std::string::npos && bytes.compare(word, 5, "patch") == 0) return start;
    // The first line was just tested; stopping here keeps at = start - 1 from wrapping below zero.
    if (start == 0) break;
    at = start - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string RetractVersion(const std::string& serverDir, const std::string& versionText,
                           const std::string& keyFile, int expiresInDays, std::ostream& out) {
  const fs::path server(serverDir);
  Version version;
  if (!ParseVersionText(versionText, &version)) {
    return "VERSION '" + versionText + "' is not four numbers such as 1.0.0.7";
  }
  std::error_code error;
  if (!fs::is_directory(server, error)) return serverDir + ": no such folder";
  // Held until the function returns, so nobody appends to patch.ini between the read below and its
  // replacement.
  FolderLock lock(server);
  if (!lock.error().empty()) return lock.error();
  MinisignSecretKey key;
  bool signs = false;
  std::string refusal = KeyForServer(server, keyFile, false, &key, &signs);
  if (!refusal.empty()) return refusal;
  SignedState signedState;
  if (signs) refusal = ReadSignedState(server, key, false, &signedState);
  if (!refusal.empty()) return refusal;

  const fs::path manifestPath = server / kManifestName;
  std::vector<char> text;
  std::string problem = ReadManifest(manifestPath, false, &text);
  if (!problem.empty()) return problem;
  Tables tables;
  if (!tables.Parse(text, kBeforeEverything).complete) {
    return manifestPath.string() + ": the launcher cannot read it; see orvanel-publish check";
  }
  std::vector<Version> versions = VersionsOf(tables);
  const std::string folderName = VersionText(version);
  // Only the last block can be cut off the end of patch.ini, so only the newest version may go.
  if (versions.empty() || !SameVersion(versions.back(), version)) {
    return versions.empty() ? "patch.ini lists no version"
                            : "only the newest version, " + VersionText(versions.back()) +
                                  ", can be retracted; " + folderName + " is not it";
  }

  std::string oldBytes;
  // The cut is made in the file's own bytes, so what stays is byte for byte the start of the old
  // manifest.
  if (!ReadBytes(manifestPath, &oldBytes)) return manifestPath.string() + ": cannot be read";
  size_t cut = LastBlockStart(oldBytes);
  if (cut == std::string::npos) return "internal error: no version block found in patch.ini";
  const std::string newBytes = oldBytes.substr(0, cut);
  std::vector<char> newText(newBytes.begin(), newBytes.end());
  newText.erase(std::remove(newText.begin(), newText.end(), '\r'), newText.end());
  newText.push_back('\0');
  versions.pop_back();
  Tables check;
  // The shortened manifest must parse to the end, hold one version fewer and read the same to
  // clients at each remaining version; this runs before any write, so a refusal leaves the server
  // untouched.
  if (!check.Parse(newText, kBeforeEverything).complete ||
      static_cast<size_t>(check.versionCount) != versions.size() ||
      !EveryClientReads(newText, versions).empty()) {
    return "internal error: patch.ini without " + folderName + " would read differently; "
           "nothing was changed";
  }

  // The list of deltas without the version's, the index and its signature
  // for the shorter manifest, then the manifest, then the folder nobody
  // names any more.
  if (signs) problem = RetractDeltas(server, folderName, key, expiresInDays, signedState.deltas);
  // Each step runs only after the one before it succeeded; the first failure stops the rest.
  if (problem.empty()) {
    problem = WriteIndex(server, newBytes, signs ? &key : nullptr, expiresInDays,
                         signs ? &signedState : nullptr);
  }
  if (problem.empty()) problem = ReplaceFile(server, kManifestName, newBytes);
  if (problem.empty()) problem = SyncFolder(server);
  if (!problem.empty()) return problem;
  // A hidden folder left by an earlier run is cleared first; the rename takes the version's name
  // away in one step, so a removal that fails partway leaves nothing under that name.
  const fs::path folder = server / folderName, gone = server / ("." + folderName + ".retracted");
  fs::remove_all(gone, error);
  if (fs::exists(folder, error)) {
    fs::rename(folder, gone, error);
    fs::remove_all(gone, error);
  }
  out << "retracted " << folderName << "; patch.ini lists "
      << Count(versions.size(), "version", "versions") << ".\n"
      << "Launchers that already installed " << folderName << " keep it, and take only versions "
      << "newer than it: publish the next version with a number above " << folderName << ".\n";
  out.flush();
  // By now patch.ini no longer names the version, so a failure to remove its folder is reported
  // although the retraction stands.
  return error ? folder.string() + " was not removed: " + error.message() : "";
}
