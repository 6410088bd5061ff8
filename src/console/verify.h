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
// that it is there.
std::vector<FileCheck> CheckFiles(const std::vector<ExpectedFile>& files, bool hashes);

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

 private:
  UpdateSettings settings_;
  RetryPolicy policy_;
  CCallback callback_;
  FileIndex index_;
  int32_t versionCount_ = 0;
  std::atomic<int32_t> filesTotal_{0};
  std::vector<VersionRecord> records_;
};

#endif  // ORVANEL_CONSOLE_VERIFY_H_
