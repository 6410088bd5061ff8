// orvanel-update --verify and --repair: what the installed version should
// hold, checked on disk, and the missing or changed files fetched again.
//
// The files an installation of version V should hold are those of every
// published version up to V, each path as the last of those versions that
// lists it left it (paths compared case-blind, as Windows compares them).
// With a signed index each is checked by size and SHA-256; without one
// only its presence can be.
#ifndef ORVANEL_CONSOLE_VERIFY_H_
#define ORVANEL_CONSOLE_VERIFY_H_

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/version.h"
#include "update/settings.h"
#include "update/manifest_fetch.h"
#include "manifest/walk.h"
#include "trust/file_index.h"

// A file the installed version should hold, and where it comes from.
using ExpectedFile = VersionFile;

enum class FileState { kGood, kMissing, kChanged };

struct FileCheck {
  ExpectedFile file;
  FileState state;
};

// The files of the versions up to installed, from a parsed manifest (all of
// its versions, in order).
std::vector<ExpectedFile> ExpectedFiles(const VersionRecord* records, int count,
                                        const Version& installed, const FileIndex* index);

// Each file checked on disk: by its signed line when hashes, else only
// that it is there. The hashes are read on every core; progress, when
// given, hears how many files are checked a few times a second, on the
// calling thread.
std::vector<FileCheck> CheckFiles(const std::vector<ExpectedFile>& files, bool hashes,
                                  const std::function<void(size_t checked)>& progress = nullptr);

// The server's manifest and (with keys) its signed index, fetched and
// checked as the worker fetches them.
class Installation {
 public:
  // stop: once set (Ctrl+C), a transfer under way ends at once.
  Installation(const UpdateSettings& settings, const std::atomic<bool>* stop);
  // False, with a one-line reason, when the server's files cannot be had.
  bool Load(std::string* reason);
  bool Signed() const { return !settings_.publicKeys.empty(); }
  // Whether the server keeps a signature of its updates (what a build
  // without keys cannot check, but can tell).
  bool ServerSigns();
  std::vector<ExpectedFile> Expected() const;
  // Fetches a file again from the version that provides it, checks it as
  // an update file is checked, and moves it into place; false, with a
  // reason, when it could not.
  bool Repair(const ExpectedFile& file, std::string* reason);
  // Repairs each file, fetching several at once, and moves them into place
  // in their order; done hears of each in that order, on the calling
  // thread, with why not when it could not be repaired.
  void RepairEach(const std::vector<ExpectedFile>& files,
                  const std::function<void(size_t index, bool repaired, const std::string& why)>& done);

 private:
  // Fetches a file into its temporary, checked and durable; false, with a
  // reason (and nothing kept), when it could not.
  bool Fetch(const ExpectedFile& file, CCallback* callback, std::string* reason);
  // Moves a fetched file's temporary into place.
  bool Place(const ExpectedFile& file, std::string* reason);

  const std::atomic<bool>* stop_;
  UpdateSettings settings_;
  RetryPolicy policy_;
  CCallback callback_;
  FileIndex index_;
  int32_t versionCount_ = 0;
  std::atomic<int32_t> filesTotal_{0};
  std::vector<VersionRecord> records_;
};

#endif  // ORVANEL_CONSOLE_VERIFY_H_
