// orvanel-publish add. Every manifest it reads or writes goes through the
// launcher's parser, and a version is complete on the server before the
// manifest names it, so that a launcher fetching during a publish sees the
// old manifest or the new one, each with all its files.
#include "publish/publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/in_order.h"
#include "publish/common.h"
#include "publish/plan.h"
#include "publish/server_files.h"
#include "publish/deltas.h"
#include "publish/signing.h"

namespace fs = std::filesystem;
using namespace publish;

namespace {

std::string FileBlock(const FileEntry& entry) {
  return Format("file = %s, %s, %d, %s", entry.name.c_str(), entry.extension.c_str(),
                entry.spaceFlag, entry.directory.empty() ? kRootFolder : entry.directory.c_str());
}

bool SameEntry(const FileEntry& a, const FileEntry& b) {
  return a.name == b.name && a.extension == b.extension && a.directory == b.directory &&
         a.spaceFlag == b.spaceFlag;
}

// The version and folders of a request; "" or why not.
std::string CheckRequest(const AddRequest& request, Version* version) {
  std::error_code error;
  if (!ParseVersionText(request.version, version)) {
    return "VERSION '" + request.version +
           "' is not four numbers from 0 to 32767 joined by full stops, such as 1.0.0.7";
  }
  if (!fs::is_directory(request.serverDir, error)) {
    return request.serverDir + ": no such folder (make the folder the web server serves first)";
  }
  if (!fs::is_directory(request.buildDir, error)) return request.buildDir + ": no such folder";
  if (!request.sinceDir.empty() && !fs::is_directory(request.sinceDir, error)) {
    return request.sinceDir + ": no such folder";
  }
  return "";
}

// Why a folder without a manifest is not a server yet: one folder too far
// up would otherwise start a server whose first version is a diff.
std::string NotAServer(const AddRequest& request, const fs::path& manifestPath) {
  std::error_code error;
  // One folder too far up: the server is a folder below.
  for (const auto& item : fs::directory_iterator(request.serverDir, error)) {
    if (item.is_directory(error) && fs::exists(item.path() / kManifestName, error)) {
      return manifestPath.string() + " does not exist, but " +
             (item.path() / kManifestName).string() + " does: give " + item.path().string() +
             " as SERVER_DIR if that is the folder the web server serves at the launcher's "
             "base URL";
    }
  }
  return manifestPath.string() + " does not exist, so " + request.serverDir +
         " is not an update server yet. If it is the folder the web server serves at the "
         "launcher's base URL, start a new server there with --new";
}

// What the server holds now, and whether version may follow it; "" or why
// not.
std::string ReadPublished(const AddRequest& request, const Version& version, Tables* published,
                          std::vector<Version>* versions) {
  const fs::path server(request.serverDir);
  const fs::path manifestPath = server / kManifestName;
  std::error_code error;
  if (!fs::exists(manifestPath, error) && !request.newServer) {
    return NotAServer(request, manifestPath);
  }
  std::vector<char> text;
  std::string problem = ReadManifest(manifestPath, true, &text);
  if (!problem.empty()) return problem;
  ManifestParse parse = published->Parse(text, kBeforeEverything);
  if (!parse.complete) {
    return Format("%s: the launcher cannot read it (format error (%d)(%d)); see orvanel-publish "
                  "check", manifestPath.c_str(), parse.parseState, parse.fieldIndex);
  }
  *versions = VersionsOf(*published);
  const std::string folderName = VersionText(version);
  if (!versions->empty() && !IsNewer(version, versions->back())) {
    Version next = versions->back();
    next.numbers[3] = static_cast<int16_t>(next.numbers[3] + 1);
    const std::string last = VersionText(versions->back());
    return "VERSION " + folderName + " is not newer than " + last +
           ", the last version in patch.ini: publish it as a newer version" +
           (next.numbers[3] > 0 ? " (" + VersionText(next) + ")" : "") + ", or take " + last +
           " back first with orvanel-publish retract " + request.serverDir + " " + last;
  }
  if (fs::exists(server / folderName, error)) {
    return (server / folderName).string() + " already exists, but patch.ini does not list " +
           folderName + ": remove the folder, or publish another version";
  }
  return "";
}

// Whether the plan can be published beside what the server holds; "" or
// why not, every refusal of the build at once.
std::string CheckPlan(const Plan& plan, const AddRequest& request) {
  if (!plan.refusals.empty()) {
    std::string all = Count(plan.refusals.size(), "problem", "problems") +
                      " in the build; nothing was published:";
    for (const std::string& refusal : plan.refusals) all += "\n  " + refusal;
    return all;
  }
  const std::vector<PlannedFile>& planned = plan.files;
  if (planned.empty()) {
    // A version block without files is kept by every launcher, however new:
    // one past it would record it as installed again at each start.
    return plan.unchanged == 0
               ? request.buildDir + ": no files to publish"
               : "no file of " + request.buildDir + " is new or differs from what the server " +
                     "holds: there is nothing to publish";
  }
  return "";
}

// The new manifest: the old bytes as they are, and the version block, read
// back as the launcher will by clients at every version; "" or why not.
std::string NewManifest(const fs::path& manifestPath, const Version& version,
                        const std::vector<PlannedFile>& planned, std::vector<Version> versions,
                        std::string* newBytes) {
  std::string oldBytes;
  ReadBytes(manifestPath, &oldBytes);  // none yet on a new server
  const char* lineEnd = oldBytes.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string block;
  if (!oldBytes.empty() && oldBytes.back() != '\n') block += lineEnd;
  block += Format("patch = %d, %d, %d, %d", version.numbers[0], version.numbers[1],
                  version.numbers[2], version.numbers[3]) + lineEnd;
  for (const PlannedFile& file : planned) block += FileBlock(file.entry) + lineEnd;
  *newBytes = oldBytes + block;
  if (newBytes->size() > kMaxManifestSize) {
    return Format("patch.ini would have %zu bytes; the launcher reads at most %lu",
                  newBytes->size(), kMaxManifestSize);
  }
  std::vector<char> newText(newBytes->begin(), newBytes->end());
  newText.erase(std::remove(newText.begin(), newText.end(), '\r'), newText.end());
  newText.push_back('\0');
  versions.push_back(version);
  std::string problem = EveryClientReads(newText, versions);
  Tables check;
  check.Parse(newText, kBeforeEverything);
  const VersionRecord& record = check.records[check.versionCount - 1];
  bool same = problem.empty() && record.fileCount == static_cast<int32_t>(planned.size());
  for (size_t i = 0; same && i < planned.size(); ++i) {
    same = SameEntry(record.files[i], planned[i].entry);
  }
  if (!same) {
    return "internal error: the launcher would read the new patch.ini differently (" +
           problem + "); nothing was published";
  }
  return "";
}

// What is about to be published, and what the build no longer has.
void SayWhat(const Plan& plan, const AddRequest& request, const std::string& folderName,
             uintmax_t totalBytes, std::ostream& progress) {
  progress << "publishing " << folderName << ": " << Count(plan.files.size(), "file", "files")
           << ", " << Count(totalBytes, "byte", "bytes");
  if (plan.unchanged > 0) {
    progress << " (" << Count(plan.unchanged, "unchanged file", "unchanged files") << " left out)";
  }
  progress << "\n";
  if (!plan.removed.empty()) {
    progress << Count(plan.removed.size(), "installed file is", "installed files are")
             << " no longer in " << request.buildDir << "; "
             << (plan.removed.size() == 1 ? "it stays" : "they stay") << " on players' disks:\n";
    for (const std::string& local : plan.removed) progress << "  " << local << "\n";
  }
  progress.flush();
}

// Copies each planned file into staging on both cores, and says so in the
// files' order; "" or the first file's problem.
std::string CopyEach(const fs::path& build, const fs::path& staging, const std::string& folderName,
                     const std::vector<PlannedFile>& planned, uintmax_t totalBytes,
                     std::ostream& progress) {
  std::vector<std::string> problems(planned.size());
  uintmax_t bytesDone = 0;
  std::string problem;
  InOrderOnThreads(
      planned.size(), CoresUpTo(2), planned.size(),
      [&](size_t i, size_t) {
        // Made durable all at once below: one flush for the folder, not
        // one a file (a version of 100,000 files).
        const PlannedFile& file = planned[i];
        problems[i] = CopyFile(build / file.relative, staging / (file.entry.name + ".ini"), false);
      },
      [&](size_t i) {
        const PlannedFile& file = planned[i];
        if (!problems[i].empty()) {
          problem = problems[i];
          return false;
        }
        bytesDone += file.size;
        int percent = totalBytes == 0 ? 100 : static_cast<int>(bytesDone * 100 / totalBytes);
        progress << Format("[%3zu/%zu %3d%%] %s -> %s/%s.ini\n", i + 1, planned.size(), percent,
                           file.relative.c_str(), folderName.c_str(), file.entry.name.c_str());
        progress.flush();
        return true;
      });
  return problem;
}

// The version folder, complete and durable, under a name no manifest uses,
// then renamed to the version's; "" or why not, and then no folder stays.
std::string CopyVersionFolder(const fs::path& server, const fs::path& build,
                              const std::string& folderName,
                              const std::vector<PlannedFile>& planned, uintmax_t totalBytes,
                              std::ostream& progress) {
  std::error_code error;
  const fs::path staging = server / ("." + folderName + ".publishing");
  auto abandon = [&](const std::string& why) {
    fs::remove_all(staging, error);
    return why;
  };
  fs::remove_all(staging, error);
  // Readable by the web server whatever the operator's umask.
  if (mkdir(staging.c_str(), 0755) != 0 || chmod(staging.c_str(), 0755) != 0) {
    return abandon(Errno(staging.string()));
  }
  std::string problem = CopyEach(build, staging, folderName, planned, totalBytes, progress);
  if (problem.empty()) problem = SyncFileSystem(staging);
  if (problem.empty()) problem = SyncFolder(staging);
  if (!problem.empty()) return abandon(problem);
  const fs::path folder = server / folderName;
  if (rename(staging.c_str(), folder.c_str()) != 0) return abandon(Errno(folder.string()));
  problem = SyncFolder(server);
  if (!problem.empty()) fs::remove_all(folder, error);
  return problem;
}

}  // namespace

std::string AddVersion(const AddRequest& request, std::ostream& progress) {
  const fs::path server(request.serverDir);
  Version version;
  std::string problem = CheckRequest(request, &version);
  if (!problem.empty()) return problem;
  const std::string folderName = VersionText(version);

  FolderLock lock(server);
  if (!lock.error().empty()) return lock.error();
  MinisignSecretKey key;
  bool signs = false;
  problem = KeyForServer(server, request.keyFile, request.newKey, &key, &signs);
  if (!problem.empty()) return problem;
  // What the server's signatures vouch for: the next ones sign that and
  // this version, nothing that changed on the server since.
  SignedState signedState;
  if (signs) problem = ReadSignedState(server, key, request.newKey, &signedState);
  if (!problem.empty()) return problem;
  Tables published;
  std::vector<Version> versions;
  problem = ReadPublished(request, version, &published, &versions);
  if (!problem.empty()) return problem;

  // What this version holds: refused all at once, or compared with the
  // server's newest copy of each installed path.
  Plan plan = PlanVersion({request.buildDir, request.buildDir, server, &published,
                           request.excludes, request.sinceDir});
  problem = CheckPlan(plan, request);
  if (!problem.empty()) return problem;
  for (const std::string& warning : plan.warnings) progress << "warning: " << warning << "\n";
  uintmax_t totalBytes = 0;
  for (const PlannedFile& file : plan.files) totalBytes += file.size;
  std::string newBytes;
  problem = NewManifest(server / kManifestName, version, plan.files, versions, &newBytes);
  if (!problem.empty()) return problem;

  SayWhat(plan, request, folderName, totalBytes, progress);
  problem = CopyVersionFolder(server, request.buildDir, folderName, plan.files, totalBytes, progress);
  if (!problem.empty()) return problem + "; nothing was published";
  // Patches and compressed copies, for launchers that check signatures:
  // listed before the index and the manifest that name the version.
  if (signs && !request.noDeltas) {
    DeltaSettings settings;
    settings.level = request.deltaLevel;
    settings.segmentBytes = request.segmentBytes;
    settings.progress = &progress;
    problem = WriteDeltas(server, request.buildDir, folderName, plan.files, settings, key,
                          request.expiresInDays, signedState.deltas);
  }
  // The index of every file the new manifest names, and its signature,
  // before the manifest that needs them; then the manifest.
  if (problem.empty()) {
    problem = WriteIndex(server, newBytes, signs ? &key : nullptr, request.expiresInDays,
                         signs ? &signedState : nullptr, folderName);
  }
  if (problem.empty()) problem = ReplaceFile(server, kManifestName, newBytes);
  if (!problem.empty()) {
    std::error_code error;
    fs::remove_all(server / folderName, error);
    return problem + "; nothing was published";
  }
  problem = SyncFolder(server);
  if (!problem.empty()) return "patch.ini was replaced, but " + problem;

  progress << "published " << folderName << "; patch.ini lists " << versions.size() + 1
           << (versions.size() + 1 == 1 ? " version" : " versions")
           << (signs ? "; patch.hashes is signed" : "") << "\n";
  return "";
}
