// orvanel-publish: turns a game build into an update on the server, and
// checks what a server holds, with the launcher's own manifest code.
//
// The server folder (what the web server serves at the update base URL):
//   patch.ini                 the manifest, replaced whole by each publish
//   1.0.0.7/readme_first.ini  each file of a version under its manifest name
#ifndef ORVANEL_TOOLS_PUBLISH_PUBLISHER_H_
#define ORVANEL_TOOLS_PUBLISH_PUBLISHER_H_

#include <ostream>
#include <string>
#include <vector>

#include "base/version.h"
#include "manifest/manifest.h"

struct AddRequest {
  std::string serverDir;
  std::string version;   // "1.0.0.7"
  std::string buildDir;
  std::string sinceDir;  // empty: every file of the build
  std::string keyFile = "";  // a minisign secret key: the index is signed with it
  int expiresInDays = 0;  // > 0: the signature expires that many days on
  bool newServer = false;  // serverDir has no patch.ini yet, on purpose
  std::vector<std::string> excludes = {};  // build paths left out (shell patterns)
  bool newKey = false;  // keyFile may differ from the key the server is signed with
  int deltaLevel = 3;    // the zstd level of patches and compressed copies
  bool noDeltas = false;  // with a key: no patches nor compressed copies
  uint64_t segmentBytes = 0;  // a patch's segments; 0: only past 768 MiB, of 32 MiB
};

// Copies the build's files that are new or differ from the server's newest
// copy into serverDir/VERSION, writes the index patch.hashes of the server's
// files (signed with keyFile when given) and then names them in patch.ini. Returns "" on
// success; otherwise what went wrong, and the server is as it was. Progress
// lines go to progress.
std::string AddVersion(const AddRequest& request, std::ostream& progress);

// Parses serverDir/patch.ini as launchers at every published version would,
// and looks for every file it names. Prints a summary and each problem to
// out; returns the number of problems.
// With publicKeyFile, also checks the index's signature with that key;
// with url, fetches the manifest and every file from there as a launcher
// would.
int CheckServer(const std::string& serverDir, std::ostream& out,
                const std::string& publicKeyFile = "", const std::string& url = "");

// Takes the newest version out of patch.ini (and the index, signed again
// with keyFile when the server is signed), then removes its folder.
std::string RetractVersion(const std::string& serverDir, const std::string& version,
                           const std::string& keyFile, int expiresInDays, std::ostream& out);

// The manifest entry of a build file, from its path relative to the build
// ("docs/read me.txt"). Returns "" and fills entry, or says why the launcher
// could not rebuild that path.
std::string EncodeBuildPath(const std::string& relative, FileEntry* entry);

// "1.0.0.7" into a Version: four numbers from 0 to 32767.
bool ParseVersionText(const std::string& text, Version* version);

#endif  // ORVANEL_TOOLS_PUBLISH_PUBLISHER_H_
