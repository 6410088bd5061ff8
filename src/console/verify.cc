/*
 * Works out which files the installed version should hold, checks them on disk, and fetches the
 * missing or changed ones again. ExpectedFiles folds the manifest's versions up to the installed
 * one into one entry per path. CheckFiles runs StateOf over those entries: on every core when
 * hashes are checked, on one thread when only presence is. Installation::Load must succeed first,
 * since it fills records_ and index_, which Expected and Fetch then read. RepairEach fetches on up
 * to 16 threads, each with its own CCallback, and Place moves each result into place.
 */
#include "console/verify.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/in_order.h"
#include "config/installed_version.h"
#include "base/text_file.h"
#include "transfer/resume.h"
#include "transfer/retry.h"
#include "transfer/temporaries.h"
#include "trust/file_index.h"
#include "trust/minisign.h"
#include "update/install.h"
#include "update/manifest_fetch.h"
#include "manifest/walk.h"
#include "update/signed_update.h"

std::vector<ExpectedFile> ExpectedFiles(const VersionRecord* records, int count,
                                        const Version& installed, const FileIndex* index) {
  std::vector<ExpectedFile> files;
  std::map<std::string, size_t> byPath;  // case-blind path -> its place in files
  // FilesOf yields the versions in manifest order, so a later version's entry for a path
  // overwrites an earlier one.
  for (const VersionFile& file : FilesOf(records, count, index)) {
    if (IsNewer(file.version, installed)) continue;  // not installed yet
    auto known = byPath.find(PathKey(file.localPath));
    if (known != byPath.end()) {
      // Overwriting in place keeps the path's first position but takes the later version's file.
      // If v1 lists a.pak and v3 lists it again, with v3 installed, there is one entry, at v1's
      // place, holding v3's file.
      files[known->second] = file;  // a later version replaced it
    } else {
      byPath[PathKey(file.localPath)] = files.size();
      files.push_back(file);
    }
  }
  return files;
}

namespace {

// Transfers a repair runs at once: enough to hide a far server's round
// trips, as the update's read-ahead does.
const size_t kRepairsAtOnce = 16;

FileState StateOf(const ExpectedFile& file, bool hashes) {
  DWORD attributes = GetFileAttributesA(file.localPath.c_str());
  // A directory where the file should be counts as missing.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return FileState::kMissing;
  }
  // With hashes, a present file that the signed index has no line for is changed, since there is
  // nothing to compare it with; without hashes, being present is enough.
  if (hashes && (!file.listed || !FileMatches(file.localPath.c_str(), file.expected))) {
    return FileState::kChanged;
  }
  return FileState::kGood;
}

// Runs work(i) for each i below count on up to threads threads; the
// calling thread hears the count done every 200 ms (and at the end).
void EachOnThreads(size_t count, size_t threads, const std::function<void(size_t)>& work,
                   const std::function<void(size_t)>& progress) {
  std::atomic<size_t> next{0}, finished{0};
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::thread> pool;
  // With no files no thread starts, the wait loop is skipped because finished already equals
  // count, and progress hears 0.
  for (size_t t = 0; t < std::min(threads, count); ++t) {
    pool.emplace_back([&] {
      // The atomic next++ hands each index to exactly one thread.
      for (size_t i = next++; i < count; i = next++) {
        work(i);
        // The calling thread wakes for the last file only; it looks at
        // the count every 200 ms.
        if (++finished == count) {
          // Notifying under the lock keeps the notify from falling between the waiter's check of
          // finished and its wait; that would otherwise cost up to 200 ms.
          std::lock_guard<std::mutex> hold(lock);
          changed.notify_all();
        }
      }
    });
  }
  {
    std::unique_lock<std::mutex> hold(lock);
    while (finished.load() < count) {
      changed.wait_for(hold, std::chrono::milliseconds(200));
      // The last report is left to the call after the joins, so count is not heard twice.
      if (progress && finished.load() < count) progress(finished.load());
    }
  }
  for (std::thread& thread : pool) thread.join();
  if (progress) progress(count);
}

}  // namespace

std::vector<FileCheck> CheckFiles(const std::vector<ExpectedFile>& files, bool hashes,
                                  const std::function<void(size_t checked)>& progress) {
  // Every slot is sized up front, so each thread writes only its own states[i] and no lock is
  // needed.
  std::vector<FileState> states(files.size(), FileState::kGood);
  // hardware_concurrency may return 0, hence at least one thread.
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  EachOnThreads(files.size(), hashes ? cores : 1,
                [&](size_t i) { states[i] = StateOf(files[i], hashes); }, progress);
  std::vector<FileCheck> checks;
  checks.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) checks.push_back(FileCheck{files[i], states[i]});
  return checks;
}

Installation::Installation(const UpdateSettings& settings, const std::atomic<bool>* stop)
    : stop_(stop), settings_(settings), policy_(PolicyOf(settings)), callback_(stop) {}

bool Installation::Load(std::string* reason) {
  bool signatureFailed = false;
  TransferResult outcome = FetchManifestFile(policy_, settings_.publicKeys, &callback_,
                                              [](const std::string&) {}, &index_, &signatureFailed);
  // A signature failure is reported as such, ahead of whatever outcome the fetch returned.
  if (signatureFailed) {
    *reason = "the update server's files are not what the publisher signed";
    return false;
  }
  if (outcome.result != S_OK) {
    *reason = "the manifest could not be fetched" +
              (outcome.failure.empty() ? " from " + policy_.bases[0] + "/patch.ini"
                                       : ": " + outcome.failure);
    return false;
  }
  records_.clear();
  TextFileResult read;
  ManifestParse parse =
      ReadManifestFile(Version{{0, 0, 0, 0}}, {versionCount_, filesTotal_, records_}, &read);
  // The downloaded manifest is deleted whether or not it parsed.
  DeleteFileA(kManifestPath);
  if (!parse.complete) {
    *reason = "the server's manifest cannot be read";
    return false;
  }
  return true;
}

bool Installation::ServerSigns() {
  const std::string path = std::string(kTempFolder) + kSignatureName;
  HRESULT result = DownloadWithRetries(policy_, kSignatureName, path.c_str(), &callback_,
                                       [](const std::string&) {}, 0, kMaxSignatureSize).result;
  std::string text;
  KeyId signer;
  // A signer that can be read is enough here; the signature itself is not checked, since a build
  // without keys could not do so.
  bool signs = result == S_OK && ReadWholeFile(path.c_str(), kMaxSignatureSize, &text) &&
               SignerOf(text, &signer);
  DeleteFileA(path.c_str());
  return signs;
}

std::vector<ExpectedFile> Installation::Expected() const {
  return ExpectedFiles(records_.data(), versionCount_, InstalledVersion(),
                       Signed() ? &index_ : nullptr);
}

bool Installation::Fetch(const ExpectedFile& file, CCallback* callback, std::string* reason) {
  // With keys, a file without a signed line is refused before any transfer.
  if (Signed() && !file.listed) {
    *reason = "the signed index has no line for it";
    return false;
  }
  MakeFolders(file.directory.c_str(), false);
  const std::string part = PartPathOf(file.localPath);
  auto quiet = [](const std::string&) {};
  // Bounded as an update file is: by its signed size, else by the cap.
  uint64_t size = Signed() ? file.expected.size : 0;
  TransferResult outcome = DownloadWithRetries(policy_, file.tail, part.c_str(), callback, quiet,
                                                size, Signed() ? size : kMaxFileBytes);
  if (outcome.result != S_OK) {
    // A repair that fails keeps nothing: the next run fetches it whole.
    ForgetResume(part.c_str());
    DeleteFileA(part.c_str());
    *reason = outcome.result == E_ABORT ? std::string("interrupted")
                                        : "it could not be fetched: " + outcome.failure;
    return false;
  }
  if (Signed() && !FileMatches(part.c_str(), file.expected)) {
    DeleteFileA(part.c_str());
    *reason = "what arrived is not what the publisher signed";
    return false;
  }
  if (MakeDurable(part.c_str()) != S_OK) {
    *reason = "it could not be written in place";
    return false;
  }
  return true;
}

bool Installation::Place(const ExpectedFile& file, std::string* reason) {
  const std::string part = PartPathOf(file.localPath);
  if (MoveIntoPlace(part.c_str(), file.localPath.c_str()) != S_OK) {
    DeleteFileA(part.c_str());
    *reason = "it could not be written in place";
    return false;
  }
  return true;
}

bool Installation::Repair(const ExpectedFile& file, std::string* reason) {
  return Fetch(file, &callback_, reason) && Place(file, reason);
}

void Installation::RepairEach(
    const std::vector<ExpectedFile>& files,
    const std::function<void(size_t index, bool repaired, const std::string& why)>& done) {
  struct Fetched {
    bool ok = false;
    std::string why;
  };
  std::vector<Fetched> fetched(files.size());
  // The fetches run on their threads, each with its own sink; the moves
  // into place (and the list of files moved aside) stay on this thread, in
  // the files' order.
  const size_t threads = std::min(kRepairsAtOnce, files.size());
  std::vector<std::unique_ptr<CCallback>> callbacks;
  // Every callback watches the same stop_, so Ctrl+C ends all of the parallel transfers.
  for (size_t t = 0; t < threads; ++t) callbacks.push_back(std::make_unique<CCallback>(stop_));
  InOrderOnThreads(
      files.size(), threads, files.size(),
      [&](size_t i, size_t thread) {
        fetched[i].ok = Fetch(files[i], callbacks[thread].get(), &fetched[i].why);
      },
      [&](size_t i) {
        Fetched& result = fetched[i];
        // A file is placed only after a good fetch, and a failed placement replaces the reason.
        if (result.ok) result.ok = Place(files[i], &result.why);
        done(i, result.ok, result.why);
        return true;
      });
}
