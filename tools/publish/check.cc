// orvanel-publish check: the server as launchers at every published version
// would read it.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "publish/common.h"
#include "publish/publisher.h"
#include "publish/signing.h"

namespace fs = std::filesystem;
using namespace publish;

int CheckServer(const std::string& serverDir, std::ostream& out, const std::string& publicKeyFile) {
  const fs::path server(serverDir);
  int problems = 0;
  auto report = [&](const std::string& problem) {
    out << "problem: " << problem << "\n";
    ++problems;
  };

  std::vector<char> text;
  std::string problem = ReadManifest(server / kManifestName, false, &text);
  if (!problem.empty()) {
    report(problem);
    return problems;
  }
  Tables tables;
  ManifestParse parse = tables.Parse(text, kBeforeEverything);
  if (!parse.complete) {
    report(Format("the launcher stops reading patch.ini with format error (%d)(%d), after %d "
                  "versions", parse.parseState, parse.fieldIndex, tables.versionCount));
    return problems;
  }
  std::vector<Version> versions = VersionsOf(tables);

  bool ordered = true;
  for (size_t i = 1; i < versions.size(); ++i) {
    if (!IsNewer(versions[i], versions[i - 1])) {
      ordered = false;
      report("version " + VersionText(versions[i]) + " follows " + VersionText(versions[i - 1]) +
             ", which is not older: launchers take the versions in the order listed");
    }
  }
  uintmax_t bytes = 0;
  for (int v = 0; v < tables.versionCount; ++v) {
    const VersionRecord& record = tables.records[v];
    const std::string folder = VersionText(record.version);
    if (record.fileCount == 0) {
      report("version " + folder + " has no files: every launcher keeps such a version, and "
             "one past it would record it as installed again at each start");
    }
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      char local[1024];
      LocalPathOf(entry, local, sizeof local);
      for (int g = 0; g < f; ++g) {
        if (SameNameCaseAside(record.files[g].name, entry.name)) {
          report(folder + ": two files share the name '" + entry.name + "'");
        }
      }
      const fs::path stored = server / folder / (std::string(entry.name) + ".ini");
      std::error_code error;
      if (!fs::is_regular_file(stored, error)) {
        report(folder + ": " + local + " should be on the server as " + stored.string() +
               ", which is missing");
      } else {
        bytes += fs::file_size(stored, error);
      }
    }
  }
  if (ordered) {
    problem = EveryClientReads(text, versions);
    if (!problem.empty()) report(problem);
  }
  std::ifstream in(server / kManifestName, std::ios::binary);
  std::ostringstream manifestBytes;
  manifestBytes << in.rdbuf();
  CheckIndex(server, manifestBytes.str(), publicKeyFile, out, report);

  out << "patch.ini: " << versions.size() << (versions.size() == 1 ? " version" : " versions");
  if (!versions.empty()) {
    out << " (" << VersionText(versions.front()) << " to " << VersionText(versions.back()) << ")";
  }
  out << ", " << tables.filesTotal << " files, " << bytes << " bytes\n";
  out << (problems == 0 ? std::string("no problems")
                        : Format("%d %s", problems, problems == 1 ? "problem" : "problems"))
      << "\n";
  return problems;
}
