/*
 * Builds the plan for one version by walking the build's files once. Each file is either counted
 * as excluded, grouped under a folder whose name begins with a dot, refused with a suggested mend,
 * or compared with the server's newest copy of the same installed path, which NewestCopies finds
 * by PathKey. Files with the same bytes are counted as unchanged, and the others are planned along
 * with their previous copy. After the walk it adds refusals for clashing names, lists server paths
 * the build lacks, may warn about --since, and refuses dotted folders once each. Refusals are
 * gathered in full rather than stopping at the first.
 */
#include "publish/plan.h"

#include <fnmatch.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>

#include "manifest/paths.h"
#include "publish/publisher.h"
#include "publish/server_files.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

std::string LocalPath(const FileEntry& entry) { return LocalPathOf(entry); }

// Where the server holds the newest copy of each installed path (lower
// case, as Windows compares them), and that path as the manifest spells it.
struct Published {
  fs::path stored;
  std::string local;
};

// Records are visited in table order, and a later entry overwrites an earlier one under the same
// key, so the last version naming a path supplies both the stored copy and the spelling.
std::map<std::string, Published> NewestCopies(const fs::path& server, const Tables& tables) {
  std::map<std::string, Published> newest;
  for (int v = 0; v < tables.versionCount; ++v) {
    const VersionRecord& record = tables.records[v];
    for (int f = 0; f < record.fileCount; ++f) {
      const FileEntry& entry = record.files[f];
      std::string local = LocalPath(entry);
      newest[PathKey(local)] = {server / IndexPathOf(record.version, entry), local};
    }
  }
  return newest;
}

// Why the launcher's own files, or paths a web server hides, cannot be
// published; "" for any other path.
std::string OwnOrHidden(const std::string& relative) {
  // In PlanVersion, paths inside a dotted folder are set aside before this runs, so here it is in
  // effect the file name that can begin with a dot.
  for (const std::string& part : Split(relative, '/')) {
    if (!part.empty() && part[0] == '.') {
      return "'" + part + "' begins with a dot, and web servers commonly refuse such paths (the "
             "nginx site in docs/operators.md answers 404), so every player's update would stop "
             "there";
    }
  }
  std::string lower = PathKey(relative);
  if (lower == "debug.txt") return "Debug.txt is the launcher's log; the launcher writes it itself";
  // The test runs on the lowered path, so "Temp/x" is refused as well, but only at the build's top
  // level.
  if (lower.compare(0, 5, "temp/") == 0) {
    return "temp/ is the launcher's own folder for the manifest it fetches";
  }
  // Also tested on the lowered path, so "Save.TMP" is refused too.
  for (const char* suffix : {".part", ".tmp"}) {
    size_t n = strlen(suffix);
    if (lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0) {
      return std::string("names ending in ") + suffix + " are the launcher's temporaries";
    }
  }
  return "";
}

std::string Quoted(const std::string& path) {
  // A path with none of these characters is shown bare; any other is wrapped in single quotes so
  // it can be pasted after --exclude.
  return path.find_first_of(" '\"\\$*?[]") == std::string::npos ? path : "'" + path + "'";
}

// The path of the first folder of relative whose name begins with a dot
// ("a/.git" of "a/.git/objects/o1"); "" when no folder's does.
std::string DottedFolder(const std::string& relative) {
  std::vector<std::string> parts = Split(relative, '/');
  std::string prefix;
  // The loop stops before the last part, so a file name is never reported as a folder.
  // "a/.git/objects/o1" returns "a/.git" at i = 1.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    prefix += (prefix.empty() ? "" : "/") + parts[i];
    if (!parts[i].empty() && parts[i][0] == '.') return prefix;
  }
  return "";
}

// Two files of one version under one server name.
// Each pair is found through the earlier files of its folded name, so that
// a build of 100,000 files is not compared pair by pair.
void RefuseSharedNames(const std::string& buildName, Plan* plan) {
  // Each file is reported against every earlier file with the same folded name, so three clashing
  // files give three refusals: 0–1, 0–2 and 1–2.
  std::map<std::string, std::vector<size_t>> byName;
  for (size_t i = 0; i < plan->files.size(); ++i) {
    std::vector<size_t>& earlier = byName[FoldedName(plan->files[i].entry.name)];
    for (size_t j : earlier) {
      const PlannedFile& a = plan->files[j];
      const PlannedFile& b = plan->files[i];
      std::string names = a.entry.name == b.entry.name
                              ? Format("share the name '%s'", b.entry.name.c_str())
                              : Format("have the names '%s' and '%s', which only case tells apart",
                                       a.entry.name.c_str(), b.entry.name.c_str());
      plan->refusals.push_back(Format(
          "%s/%s and %s/%s %s: the server would hold both as VERSION/%s.ini; rename one, or "
          "--exclude one", buildName.c_str(), a.relative.c_str(), buildName.c_str(),
          b.relative.c_str(), names.c_str(), a.entry.name.c_str()));
    }
    earlier.push_back(i);
  }
}

// --since names the build the server should hold: say where it does not.
void WarnOfSince(const std::string& sinceDir, const std::map<std::string, Published>& newest,
                 Plan* plan) {
  std::vector<std::string> since;
  std::vector<std::string> ignored;
  // CollectFiles' complaints about the --since folder land in ignored and are dropped.
  CollectFiles(sinceDir, &since, &ignored, sinceDir);
  size_t differing = 0;
  std::string example;
  for (const std::string& relative : since) {
    FileEntry entry;
    // Paths that cannot be encoded are skipped, not counted as differing.
    if (!EncodeBuildPath(relative, &entry).empty()) continue;
    auto copy = newest.find(PathKey(LocalPath(entry)));
    if (copy == newest.end() || !SameBytes(fs::path(sinceDir) / relative, copy->second.stored)) {
      // Only the first differing path is kept as the example; counting goes on.
      if (differing++ == 0) example = relative;
    }
  }
  if (differing > 0) {
    plan->warnings.push_back(Format(
        "--since %s is not what the server holds (%zu %s differ%s from the server's copies, "
        "%s among them); the files were compared with the server instead",
        sinceDir.c_str(), differing, differing == 1 ? "file" : "files",
        differing == 1 ? "s" : "", example.c_str()));
  }
}

// A folder whose name begins with a dot, once, with its count of files.
void RefuseDottedFolders(const std::string& buildName, const std::vector<std::string>& folders,
                         const std::map<std::string, int>& files, Plan* plan) {
  for (const std::string& folder : folders) {
    // For a top-level folder, find_last_of returns npos, and npos + 1 wraps to 0, so ".git" names
    // itself.
    const std::string name = folder.substr(folder.find_last_of('/') + 1);
    plan->refusals.push_back(Format(
        "%s/%s/ (%s): '%s' begins with a dot, and web servers commonly refuse such paths (the "
        "nginx site in docs/operators.md answers 404), so every player's update would stop "
        "there; rename it, or --exclude %s", buildName.c_str(), folder.c_str(),
        Count(static_cast<uintmax_t>(files.at(folder)), "file", "files").c_str(), name.c_str(),
        Quoted(folder).c_str()));
  }
}

}  // namespace

// fnmatch runs without FNM_PATHNAME, so '*' also matches '/'. The whole path, each single part and
// each leading prefix ("a", "a/b", ...) are tried. So "*.log" excludes "logs/x.log", and "cache"
// excludes "a/cache/f".
bool Excluded(const std::string& relative, const std::vector<std::string>& patterns) {
  std::vector<std::string> parts = Split(relative, '/');
  for (const std::string& pattern : patterns) {
    if (fnmatch(pattern.c_str(), relative.c_str(), 0) == 0) return true;
    std::string prefix;
    for (const std::string& part : parts) {
      prefix += (prefix.empty() ? "" : "/") + part;
      if (fnmatch(pattern.c_str(), part.c_str(), 0) == 0 ||
          fnmatch(pattern.c_str(), prefix.c_str(), 0) == 0) {
        return true;
      }
    }
  }
  return false;
}

Plan PlanVersion(const PlanRequest& request) {
  Plan plan;
  std::vector<std::string> files;
  // Refusals from CollectFiles come first in plan.refusals.
  CollectFiles(request.build, &files, &plan.refusals, request.buildName);
  const std::map<std::string, Published> newest = NewestCopies(request.server, *request.published);
  std::set<std::string> inBuild;

  // A folder such as .git holds thousands of files: it is said once.
  std::vector<std::string> dottedFolders;
  // Holds a count per dotted folder, while dottedFolders keeps first-seen order for the messages.
  std::map<std::string, int> dottedFiles;
  for (const std::string& relative : files) {
    if (Excluded(relative, request.excludes)) {
      ++plan.excluded;
      continue;
    }
    const std::string dotted = DottedFolder(relative);
    if (!dotted.empty()) {
      // Exclusion is tested first, so --exclude .git silences a dotted folder entirely.
      if (dottedFiles[dotted]++ == 0) dottedFolders.push_back(dotted);
      continue;
    }
    const std::string shown = request.buildName + "/" + relative;
    const std::string mend = "; rename it, or --exclude " + Quoted(relative);
    std::string problem = OwnOrHidden(relative);
    if (!problem.empty()) {
      plan.refusals.push_back(shown + ": " + problem + mend);
      continue;
    }
    std::error_code error;
    PlannedFile file{relative, {}, fs::file_size(request.build / relative, error)};
    problem = EncodeBuildPath(relative, &file.entry);
    if (!problem.empty()) {
      bool noExtension = problem.find("it has no extension") != std::string::npos;
      // problem already begins with relative, so prefixing the build name gives the usual
      // "build/PATH: ..." form. A path with no extension is offered a rename to PATH.txt.
      plan.refusals.push_back(request.buildName + "/" + problem +
                              (noExtension ? "; rename " + Quoted(relative) + " to " +
                                                 Quoted(relative + ".txt") + ", or --exclude " +
                                                 Quoted(relative)
                                           : mend));
      continue;
    }
    const std::string spelling = LocalPath(file.entry);
    std::string local = PathKey(spelling);
    inBuild.insert(local);
    auto copy = newest.find(local);
    // Same key but different spelling, such as "Data\\A.dat" in the build against "data\\a.dat" on
    // the server, is refused.
    if (copy != newest.end() && copy->second.local != spelling) {
      plan.refusals.push_back(Format(
          "%s is %s, which the server publishes as %s (%s): on players' machines both are one "
          "file, which keeps its first spelling; rename it to match", shown.c_str(),
          spelling.c_str(), copy->second.local.c_str(),
          SpellingDifference(copy->second.local, spelling).c_str()));
      continue;
    }
    // Unchanged files stay out of plan.files but are already in inBuild, so they are not listed as
    // removed.
    if (copy != newest.end() && SameBytes(request.build / relative, copy->second.stored)) {
      ++plan.unchanged;
      continue;
    }
    if (copy != newest.end()) file.previous = copy->second.stored;
    plan.files.push_back(file);
  }

  // Looks only at plan.files, after every per-file refusal is known.
  RefuseSharedNames(request.buildName, &plan);

  // Excluded, dotted-folder and refused files never reach inBuild, so any server path among them
  // is listed as removed.
  for (const auto& [key, copy] : newest) {
    if (inBuild.count(key) == 0) plan.removed.push_back(copy.local);
  }

  if (!request.sinceDir.empty()) WarnOfSince(request.sinceDir, newest, &plan);
  // Dotted-folder refusals are added last, one per folder, with its file count.
  RefuseDottedFolders(request.buildName, dottedFolders, dottedFiles, &plan);
  return plan;
}

}  // namespace publish
