// The update worker: fetch the manifest, parse it (manifest.cc), download
// every file of every retained version, save System.ini after each.
#include "update/download_file.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <cstdio>
#include <cstring>
#include <vector>

#include "config/installed_version.h"
#include "base/text_file.h"
#include "base/version.h"
#include "delta/blob_pieces.h"
#include "delta/fetch.h"
#include "log/log.h"
#include "transfer/resume.h"
#include "transfer/resume_record.h"
#include "transfer/retry.h"
#include "transfer/temporaries.h"
#include "update/install.h"
#include "update/manifest_fetch.h"
#include "manifest/walk.h"
#include "update/signed_update.h"
#include "update/transfer_pipeline.h"

namespace {

// Sizes come from the signed index, up to 19 digits each: their sum is
// held at the largest count instead of wrapping to a small one.
uint64_t AddCapped(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

const size_t kUrlSize = 2084;   // the longest URL urlmon takes
const size_t kPathSize = 1024;

// The files of every retained version, in manifest order, as the read-ahead
// fetches them; with a signed index, each with the line it must match and
// what patch.deltas offers for it.
std::vector<TransferPipeline::File> FilesToFetch(const CDownloadFile& download,
                                                 const std::string& base, const FileIndex* index,
                                                 const DeltaList& deltas) {
  std::vector<TransferPipeline::File> files;
  for (const VersionFile& file : FilesOf(download.records.data(), download.versionCount, index)) {
    auto listed = deltas.find(file.indexPath);
    // The publisher offers a blob only when it is smaller than the file: a
    // larger one would only let a server send more than the file itself.
    std::vector<DeltaEntry> offers;
    if (listed != deltas.end()) {
      for (const DeltaEntry& offer : listed->second) {
        if (offer.size < file.expected.size) offers.push_back(offer);
      }
    }
    files.push_back(TransferPipeline::File{file, base + "/" + file.tail, offers});
  }
  return files;
}

}  // namespace

const char* DownloadResultLine(HRESULT result) {
  switch (result) {
    case S_OK: return "The download completed successfully.";
    case E_OUTOFMEMORY: return "Download out of memory.";
    case INET_E_DOWNLOAD_FAILURE: return "The specified resource or callback interface was invalid.";
    default: return "Unknown download error.";
  }
}

HRESULT STDMETHODCALLTYPE WorkerCallback::OnProgress(ULONG progress, ULONG progressMax,
                                                     ULONG statusCode, LPCWSTR statusText) {
  HRESULT result = CCallback::OnProgress(progress, progressMax, statusCode, statusText);
  shown_->percent.store(percent.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return result;
}

CDownloadFile::CDownloadFile(const UpdateSettings& settings)
    : updating(0),
      upToDate(0),
      workerEnded(0),
      callback(&stopping, &progress),
      worker(nullptr),
      versionCount(0),
      filesDone(0),
      filesTotal(0),
      publicKeys(settings.publicKeys),
      policy(PolicyOf(settings)),
      stopping(false),
      finished(false) {
  worker = AfxBeginThread(ThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
  // Without a worker there is no update, and nothing to wait for.
  if (worker == nullptr) {
    workerEnded.store(1, std::memory_order_release);
    Finish();
  }
}

CDownloadFile::~CDownloadFile() {
  stopping.store(true, std::memory_order_release);
  WaitForWorker();
  LogMessage("(TESTCODE) Deleting DownloadFile Dump.");
}

void CDownloadFile::WaitForWorker() {
  std::unique_lock<std::mutex> hold(finishLock);
  finishSignal.wait(hold, [this] { return finished; });
}

void CDownloadFile::Finish() {
  std::lock_guard<std::mutex> hold(finishLock);
  finished = true;
  finishSignal.notify_all();
}

UINT CDownloadFile::ThreadProc(LPVOID parameter) {
  CDownloadFile* self = static_cast<CDownloadFile*>(parameter);
  // What the last update moved aside because it was running is free now.
  RemoveFilesMovedAside();
  char url[kUrlSize];
  snprintf(url, sizeof url, "%s/%s", self->policy.bases[0].c_str(), kManifestName);
  LogMessage(url);
  if (self->FetchManifest()) {
    self->ParseManifest();
    if (self->updating.load(std::memory_order_acquire)) {
      HRESULT result = self->DownloadUpdates();
      LogMessage(result == S_OK ? "Updates completed successfully." : DownloadResultLine(result));
    }
  }
  // What an interrupted transfer kept and the update no longer needs.
  if (self->upToDate.load(std::memory_order_acquire)) RemoveStaleResumes();
  self->lastLine = LastMessageOfThisThread();
  self->workerEnded.store(1, std::memory_order_release);
  // The last touch of the object: after this the destructor may free it.
  self->Finish();
  return 0;
}

bool CDownloadFile::FetchManifest() {
  currentName.Set(kManifestName);
  LogMessage(kManifestPath);
  bool signatureFailed = false;
  TransferResult outcome = FetchManifestFile(
      policy, publicKeys, &callback, [](const std::string& line) { LogMessage(line.c_str()); },
      &signedIndex, &signatureFailed);
  if (signatureFailed) LogMessage("(!) Update signature check failed.");
  lastFailure = outcome.failure;
  LogMessage(DownloadResultLine(outcome.result));
  return outcome.result == S_OK;
}

void CDownloadFile::ParseManifest() {
  TextFileResult read;
  ManifestParse parse =
      ReadManifestFile(InstalledVersion(), {versionCount, filesTotal, records}, &read);
  if (read == TextFileResult::kCannotOpen) return;
  if (!parse.complete) {
    // The temporary manifest stays for a look, and no flag is set.
    LogFormatted("(!) Patch.ini configuration file error(%d)(%d)!", parse.parseState,
                 parse.fieldIndex);
    return;
  }
  DeleteFileA(kManifestPath);
  // The flag is the parse's last write: whoever sees it sees the tables.
  if (versionCount >= 1) {
    updating.store(1, std::memory_order_release);
  } else {
    upToDate.store(1, std::memory_order_release);
  }
}

// The walk is the plain one, file by file in manifest order with the same
// lines; only the transfers run ahead of it (transfer_pipeline.h).
HRESULT CDownloadFile::DownloadUpdates() {
  // Patches and compressed copies, where the server offers them: a launcher
  // with keys only, and never a failure.
  DeltaList deltas;
  if (!publicKeys.empty()) deltas = FetchDeltaList(policy, publicKeys.c_str(), &callback);
  std::vector<TransferPipeline::File> files = FilesToFetch(
      *this, policy.bases[0], publicKeys.empty() ? nullptr : &signedIndex, deltas);
  if (!publicKeys.empty()) {
    uint64_t total = 0, expected = 0;
    for (const TransferPipeline::File& file : files) {
      total = AddCapped(total, file.expected.size);
      expected = AddCapped(expected, TransferPipeline::EstimateOf(file));
    }
    bytesTotal.store(total, std::memory_order_relaxed);
    progress.bytesExpected.store(expected, std::memory_order_relaxed);
  }
  std::vector<std::string> temporaries;
  for (const TransferPipeline::File& file : files) {
    temporaries.push_back(PartPathOf(file.localPath));
    for (const DeltaEntry& offer : file.offers) {
      temporaries.push_back(BlobPartPathOf(file.localPath, offer.blob));
    }
  }
  ListTemporaries(temporaries);
  TransferPipeline pipeline(std::move(files), kTransfersInFlight, &policy, &stopping, &progress);
  size_t index = 0;
  for (int v = 0; v < versionCount; ++v) {
    VersionRecord& record = records[v];
    if (!publicKeys.empty()) {
      HRESULT room = CheckSpace(record, pipeline, index);
      if (room != S_OK) return room;
    }
    for (int f = 0; f < record.fileCount; ++f, ++index) {
      const FileEntry& entry = record.files[f];
      // filesDone rises before the name changes, as the screen expects.
      filesDone.fetch_add(1, std::memory_order_release);
      currentName.Set(entry.name.c_str());

      const TransferPipeline::File& file = pipeline.FileAt(index);
      LogMessage(file.url.c_str());
      LogMessage(file.localPath.c_str());
      MakeFolders(entry.directory.c_str(), true);

      pipeline.MakeCurrent(index);
      HRESULT result = pipeline.WaitFor(index);
      for (const std::string& note : pipeline.Notes(index)) LogMessage(note.c_str());
      if (result == S_OK) {
        result = pipeline.Install(index);
      }
      if (result != S_OK) {
        lastFailure = pipeline.Failure(index);
        if (pipeline.IntegrityFailed(index)) {
          LogFormatted("(!) Integrity check failed: %s", file.localPath.c_str());
        }
        // The pipeline's end cancels what runs ahead and removes its files.
        LogMessage(DownloadResultLine(result));
        return result;
      }
      pipeline.Installed(index);
      LogMessage(DownloadResultLine(S_OK));
    }
    SaveInstalledVersion(record.version);
  }
  upToDate.store(1, std::memory_order_release);
  return S_OK;
}

// With the signed index the sizes are known: a version that cannot fit
// fails before its first file instead of filling the disk. Its temporaries
// stand beside the files they replace, so the whole version must fit, less
// what temporaries an earlier start left already hold (they are written
// over). A file that comes as a patch or compressed copy holds its blob
// beside its temporary until it is decoded (unless it comes in pieces),
// and at most kTransfersInFlight files are under way at once: the largest
// blobs that many files could hold together count too.
HRESULT CDownloadFile::CheckSpace(const VersionRecord& record, TransferPipeline& pipeline,
                                  size_t first) {
  unsigned long long needed = 0;
  std::vector<uint64_t> blobs;
  for (int f = 0; f < record.fileCount; ++f) {
    const TransferPipeline::File& file = pipeline.FileAt(first + f);
    const uint64_t held = SizeOf(PartPathOf(file.localPath).c_str());
    needed = AddCapped(needed, file.expected.size > held ? file.expected.size - held : 0);
    uint64_t blob = 0;
    for (const DeltaEntry& offer : file.offers) {
      // A large compressed copy is decoded from its pieces as they arrive
      // and never written (a patch may be one frame, which is).
      if (!offer.patch && offer.size > kPiecedBlobBytes) continue;
      const uint64_t blobHeld = SizeOf(BlobPartPathOf(file.localPath, offer.blob).c_str());
      blob = std::max(blob, offer.size > blobHeld ? offer.size - blobHeld : 0);
    }
    if (blob > 0) blobs.push_back(blob);
  }
  const size_t together = std::min<size_t>(blobs.size(), kTransfersInFlight);
  std::partial_sort(blobs.begin(), blobs.begin() + together, blobs.end(), std::greater<uint64_t>());
  for (size_t i = 0; i < together; ++i) needed = AddCapped(needed, blobs[i]);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(".", &available, nullptr, nullptr) || needed <= available.QuadPart) {
    return S_OK;  // unknown: the transfers will tell
  }
  LogFormatted("(!) Not enough disk space for %s: %llu more bytes are needed.",
               VersionText(record.version).c_str(), needed - available.QuadPart);
  return INET_E_DOWNLOAD_FAILURE;
}
