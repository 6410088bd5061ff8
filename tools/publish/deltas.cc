#include "publish/deltas.h"

#include <sys/stat.h>

#include <mutex>

#include "base/in_order.h"
#include "delta/delta_list.h"
#include "delta/zstd_file.h"
#include "publish/common.h"
#include "publish/segments.h"
#include "publish/server_files.h"
#include "publish/signing.h"
#include "trust/crypto.h"
#include "trust/file_index.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

// A file up to this size is compressed in memory, and its blob written only
// when it is worth offering; a larger one is encoded on disk as it goes.
const uintmax_t kInMemoryBytes = 8u << 20;
// A file past this size is encoded one at a time: two patches of large
// files side by side would double the encoder's memory.
const uintmax_t kOneAtATimeBytes = 64u << 20;

// Writes bytes as the blob they are (kept when it is there already: the
// name says what it holds); its entry, or why not.
std::string StoreBytes(const fs::path& server, const std::string& bytes, const fs::path& staging,
                       DeltaEntry* entry) {
  entry->blob = Sha256Of(bytes);
  entry->size = bytes.size();
  const fs::path stored = server / BlobPathOf(entry->blob);
  std::error_code error;
  if (fs::exists(stored, error)) return "";
  fs::remove(staging, error);
  NewFile file(staging, false);
  file.Write(bytes.data(), bytes.size());
  std::string problem = file.Finish();
  chmod(staging.c_str(), 0644);
  if (problem.empty() && rename(staging.c_str(), stored.c_str()) != 0) problem = Errno(stored.string());
  return problem;
}

// How a patch is cut into segments, when it is: their size (0: the
// default) and who hears how far it is.
struct Segmenting {
  uint64_t bytes;
  std::function<void(size_t done, size_t count)> progress;
};

// Encodes one blob into blobs/ under its own SHA-256, through staging;
// its entry, or why not. A small file's compressed copy is written only
// when it is smaller than worthBelow: the list would not offer it.
std::string StoreBlob(const fs::path& server, const char* base, const fs::path& target, int level,
                      uintmax_t targetSize, uint64_t worthBelow, const fs::path& staging,
                      DeltaEntry* entry, const Segmenting* segments = nullptr) {
  std::string why;
  if (base == nullptr && targetSize <= kInMemoryBytes) {
    std::string bytes, frame;
    if (!ReadBytes(target, &bytes)) return target.string() + ": cannot be read";
    if (!CompressBytes(bytes, level, &frame, &why)) return why;
    if (frame.size() >= worthBelow) {
      entry->blob = Sha256Of(frame);
      entry->size = frame.size();
      return "";
    }
    return StoreBytes(server, frame, staging, entry);
  }
  if (segments != nullptr) {
    why = EncodeSegments(base, target, staging, level, segments->bytes, segments->progress);
    if (!why.empty()) return why;
  } else if (!EncodeFile(base, target.c_str(), staging.c_str(), level, &why)) {
    return why;
  }
  IndexEntry blob;
  if (!HashFile(staging.c_str(), &blob)) return staging.string() + ": cannot be read";
  entry->blob = blob.sha256;
  entry->size = blob.size;
  const fs::path stored = server / BlobPathOf(blob.sha256);
  chmod(staging.c_str(), 0644);
  if (rename(staging.c_str(), stored.c_str()) != 0) return Errno(stored.string());
  return "";
}

// Lists the blob for path when it is worth it; else it goes again, unless
// the list names it already.
void Offer(const fs::path& server, const std::string& path, const DeltaEntry& entry, bool worth,
           std::string* list) {
  if (worth) {
    *list += DeltaLine(path, entry);
  } else if (list->find(HexOf(entry.blob)) == std::string::npos) {
    std::error_code error;
    fs::remove(server / BlobPathOf(entry.blob), error);
  }
}

// What one file's blobs came to.
struct Encoded {
  std::string problem;
  DeltaEntry whole;
  bool patched = false;  // a patch was made
  DeltaEntry patch;
};

Encoded EncodeOne(const fs::path& server, const fs::path& build, const PlannedFile& file,
                  const DeltaSettings& settings, const fs::path& staging) {
  const int level = settings.level;
  Encoded done;
  const fs::path target = build / file.relative;
  const uint64_t clearlySmaller = file.size / 10 * 9;
  done.problem = StoreBlob(server, nullptr, target, level, file.size, clearlySmaller, staging,
                           &done.whole);
  if (!done.problem.empty()) return done;
  IndexEntry base;
  if (file.previous.empty() || !HashFile(file.previous.c_str(), &base)) return done;
  done.patch.patch = true;
  done.patch.base = base.sha256;
  // A file too large for one frame's window comes in segments, with a
  // line of progress each tenth of the way.
  std::error_code error;
  const uint64_t baseSize = fs::file_size(file.previous, error);
  Segmenting segments{settings.segmentBytes, nullptr};
  const std::string path = file.relative;
  segments.progress = [&settings, path](size_t done, size_t count) {
    if (settings.progress != nullptr && done * 10 / count != (done - 1) * 10 / count) {
      *settings.progress << Format("  patching %s: %zu of %zu segments\n", path.c_str(), done, count);
      settings.progress->flush();
    }
  };
  const bool segmented = !error && WantsSegments(baseSize, file.size, settings.segmentBytes);
  done.patched = StoreBlob(server, file.previous.c_str(), target, level, file.size, UINT64_MAX,
                           staging, &done.patch, segmented ? &segments : nullptr)
                     .empty();
  return done;
}

}  // namespace

std::string WriteDeltas(const fs::path& server, const fs::path& build, const std::string& folderName,
                        const std::vector<PlannedFile>& planned, const DeltaSettings& settings,
                        const MinisignSecretKey& key, int expiresInDays,
                        const std::string& signedList) {
  std::string list = signedList;  // "" on a server's first deltas
  // The files are encoded on both cores (each thread through a staging
  // name of its own) and offered in their order, so that the list is the
  // same whatever thread encoded what.
  std::error_code error;
  fs::create_directories(server / "blobs", error);
  chmod((server / "blobs").c_str(), 0755);
  std::vector<Encoded> encoded(planned.size());
  std::mutex oneAtATime;
  std::string problem;
  InOrderOnThreads(
      planned.size(), CoresUpTo(2), planned.size(),
      [&](size_t i, size_t thread) {
        const fs::path staging = server / "blobs" / (".encoding-" + std::to_string(thread));
        std::unique_lock<std::mutex> large(oneAtATime, std::defer_lock);
        if (planned[i].size > kOneAtATimeBytes) large.lock();
        encoded[i] = EncodeOne(server, build, planned[i], settings, staging);
      },
      [&](size_t i) {
        const PlannedFile& file = planned[i];
        const Encoded& done = encoded[i];
        if (!done.problem.empty()) {
          problem = done.problem;
          return false;
        }
        const std::string path = folderName + "/" + file.entry.name + ".ini";
        uint64_t best = file.size;
        const bool worth = done.whole.size < file.size / 10 * 9;  // clearly smaller
        Offer(server, path, done.whole, worth, &list);
        if (worth) best = done.whole.size;
        if (done.patched) Offer(server, path, done.patch, done.patch.size < best, &list);
        return true;
      });
  if (!problem.empty()) return problem;
  problem = ReplaceFile(server, kDeltasFile, list);
  if (problem.empty()) {
    problem = ReplaceFile(server, kDeltasSignatureFile,
                          SignIndex(key, list, expiresInDays, kDeltasFile));
  }
  return problem;
}

std::string RetractDeltas(const fs::path& server, const std::string& folderName,
                          const MinisignSecretKey& key, int expiresInDays,
                          const std::string& signedList) {
  DeltaList list;
  int badLine = 0;
  if (signedList.empty() || !ParseDeltaList(signedList, &list, &badLine)) return "";
  std::string kept;
  std::vector<Sha256Digest> dropped;
  for (const auto& [path, offers] : list) {
    bool retracted = path.compare(0, folderName.size() + 1, folderName + "/") == 0;
    for (const DeltaEntry& offer : offers) {
      if (retracted) {
        dropped.push_back(offer.blob);
      } else {
        kept += DeltaLine(path, offer);
      }
    }
  }
  std::string problem = ReplaceFile(server, kDeltasFile, kept);
  if (problem.empty()) {
    problem = ReplaceFile(server, kDeltasSignatureFile,
                          SignIndex(key, kept, expiresInDays, kDeltasFile));
  }
  if (!problem.empty()) return problem;
  std::error_code error;
  for (const Sha256Digest& blob : dropped) {
    if (kept.find(HexOf(blob)) == std::string::npos) fs::remove(server / BlobPathOf(blob), error);
  }
  return "";
}

}  // namespace publish
