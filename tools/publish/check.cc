// orvanel-publish check: the server as launchers at every published version
// would read it.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "delta/segmented_decode.h"
#include "delta/zstd_file.h"
#include "manifest/paths.h"
#include "publish/common.h"
#include "publish/publisher.h"
#include "publish/check_url.h"
#include "publish/signing.h"
#include "delta/delta_list.h"

namespace fs = std::filesystem;
using namespace publish;

namespace {

// Whether nginx's user (not the owner) may read the file, and pass through
// every folder from the server folder to it.
bool WebServerReads(const fs::path& server, const fs::path& file) {
  struct stat info;
  if (stat(file.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
  for (fs::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
    if (folder == server || folder.empty() || folder == folder.parent_path()) return true;
  }
}

// Each version's files: one name per file, one spelling per installed
// file, a folder with its final backslash, and a copy on the server the web
// server may read. Returns the bytes of those copies.
uintmax_t CheckFiles(const fs::path& server, const Tables& tables,
                     const std::function<void(const std::string&)>& report) {
  uintmax_t bytes = 0;
  // Each installed file as the first version to name it spells it: Windows
  // folds case and runs of backslashes, so two spellings are one file.
  std::map<std::string, std::pair<std::string, std::string>> spelled;
  for (int v = 0; v < tables.versionCount; ++v) {
    const VersionRecord& record = tables.records[v];
    const std::string folder = VersionText(record.version);
    if (record.fileCount == 0) {
      report("version " + folder + " has no files: every launcher keeps such a version, and "
             "one past it would record it as installed again at each start");
    }
    std::map<std::string, int> names;  // folded, to the files of the version so far
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      const std::string local = LocalPathOf(entry);
      auto first = spelled.emplace(PathKey(local), std::make_pair(local, folder)).first;
      if (first->second.first != local && first->second.second != folder) {
        report(folder + ": " + local + " is " + first->second.first + " of version " +
               first->second.second + " spelt " + SpellingDifference(first->second.first, local) +
               ": on players' machines both are one file; spell it as " + first->second.first);
      }
      // One report for each earlier file of the same name, as a pair.
      int& same = names[FoldedName(entry.name)];
      for (int g = 0; g < same; ++g) {
        report(folder + ": two files share the name '" + entry.name + "'");
      }
      ++same;
      if (!entry.directory.empty() && entry.directory.back() != '\\') {
        report(folder + ": the folder '" + entry.directory + "' of " + entry.name +
               " has no final backslash, so launchers install it as " + local + "; write '" +
               entry.directory + "\\'");
      }
      const fs::path stored = server / IndexPathOf(record.version, entry);
      std::error_code error;
      if (!fs::is_regular_file(stored, error)) {
        report(folder + ": " + local + " should be on the server as " + stored.string() +
               ", which is missing");
      } else {
        bytes += fs::file_size(stored, error);
        if (!WebServerReads(server, stored)) {
          report(stored.string() + " is not readable by the web server's user: launchers get "
                 "HTTP 403 there; chmod o+r the file and o+x its folders");
        }
      }
    }
  }
  return bytes;
}

// Whether what one offer decodes to is the file its path names in the
// index: the blob as its line says, and a patch against the published copy
// whose SHA-256 is its base. "" or the problem.
std::string CheckOffer(const fs::path& server, const std::string& path, const DeltaEntry& offer,
                       const IndexEntry& target,
                       const std::map<Sha256Digest, fs::path>& copies, const fs::path& scratch) {
  const fs::path blob = server / BlobPathOf(offer.blob);
  IndexEntry found;
  if (!HashFile(blob.c_str(), &found) || found.size != offer.size || found.sha256 != offer.blob) {
    return blob.string() + " is missing, or is not what patch.deltas says";
  }
  const fs::path result = scratch / "decoded";
  std::string why;
  bool decoded = false;
  if (offer.patch) {
    auto base = copies.find(offer.base);
    if (base == copies.end()) return path + ": the base of its patch is no published copy";
    // A patch in segments decodes each against its own regions of the base.
    decoded = IsSegmentedPatch(blob.c_str())
                  ? DecodeSegmented(blob.c_str(), base->second.c_str(), result.c_str(),
                                    target.size, 0, SegmentHooks(), &why)
                  : DecodePatch(blob.c_str(), base->second.c_str(), result.c_str(), target.size,
                                &why);
  } else {
    decoded = DecodeFile(blob.c_str(), result.c_str(), target.size, &why);
  }
  if (!decoded) return path + ": its " + (offer.patch ? "patch" : "compressed copy") + " " + why;
  if (!HashFile(result.c_str(), &found) || found.sha256 != target.sha256) {
    return path + ": its " + (offer.patch ? "patch" : "compressed copy") +
           " does not make the file patch.hashes names";
  }
  return "";
}

// patch.deltas, when the server has one: every offer for a file the index
// lists, each making exactly that file.
void CheckDeltas(const fs::path& server, const Tables& tables, const FileIndex& index,
                 const std::function<void(const std::string&)>& report) {
  std::string text;
  if (!ReadBytes(server / kDeltasFile, &text)) return;
  DeltaList list;
  int badLine = 0;
  if (!ParseDeltaList(text, &list, &badLine)) {
    report(Format("patch.deltas, line %d: out of form; launchers ignore the whole list", badLine));
    return;
  }
  std::map<Sha256Digest, fs::path> copies;  // every published copy by its SHA-256
  for (int v = 0; v < tables.versionCount; ++v) {
    for (int f = 0; f < tables.records[v].fileCount; ++f) {
      const fs::path copy = server / IndexPathOf(tables.records[v].version, tables.records[v].files[f]);
      IndexEntry entry;
      if (HashFile(copy.c_str(), &entry)) copies.emplace(entry.sha256, copy);
    }
  }
  char scratch[] = "/tmp/orvanel-check-XXXXXX";
  if (mkdtemp(scratch) == nullptr) return;
  for (const auto& [path, offers] : list) {
    auto target = index.find(path);
    for (const DeltaEntry& offer : offers) {
      std::string problem =
          target == index.end()
              ? "patch.deltas names " + path + ", which patch.hashes does not list"
              : CheckOffer(server, path, offer, target->second, copies, scratch);
      if (!problem.empty()) report(problem);
    }
  }
  std::error_code error;
  fs::remove_all(scratch, error);
}

}  // namespace

int CheckServer(const std::string& serverDir, std::ostream& out, const std::string& publicKeyFile,
                const std::string& url) {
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
  uintmax_t bytes = CheckFiles(server, tables, report);
  if (ordered) {
    problem = EveryClientReads(text, versions);
    if (!problem.empty()) report(problem);
  }
  std::string manifestBytes;
  ReadBytes(server / kManifestName, &manifestBytes);
  FileIndex index;
  bool haveIndex = CheckIndex(server, manifestBytes, publicKeyFile, out, report, &index);
  if (haveIndex) CheckDeltas(server, tables, index, report);
  std::error_code error;
  for (const auto& item : fs::directory_iterator(server, error)) {
    std::string name = item.path().filename().string();
    for (const char* suffix : {".publishing", ".retracted"}) {
      size_t n = strlen(suffix);
      if (name.size() > n && name[0] == '.' && name.compare(name.size() - n, n, suffix) == 0) {
        report(item.path().string() + " is left over from a publish that was cut short: remove "
               "it (no launcher reads it)");
      }
    }
  }
  if (!url.empty()) CheckOverHttp(url, tables, haveIndex ? &index : nullptr, server, out, report);

  out << "patch.ini: " << versions.size() << (versions.size() == 1 ? " version" : " versions");
  if (!versions.empty()) {
    out << " (" << VersionText(versions.front()) << " to " << VersionText(versions.back()) << ")";
  }
  out << ", " << Count(static_cast<uintmax_t>(tables.filesTotal.load()), "file", "files") << ", "
      << Count(bytes, "byte", "bytes") << "\n";
  out << (problems == 0 ? std::string("no problems")
                        : Format("%d %s", problems, problems == 1 ? "problem" : "problems"))
      << "\n";
  return problems;
}
