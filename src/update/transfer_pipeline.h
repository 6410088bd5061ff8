// The read-ahead of the update worker: the files of an update are
// downloaded up to kTransfersInFlight at once, each on a thread of its own
// (with its own kept-alive connection) and into a temporary of its own; a
// flusher makes each durable there while its slot takes the next file. The
// worker walks them in manifest order, logs each one, and moves each into
// place once it is its turn.
//
// A transfer may start once the worker has come within kTransfersInFlight
// files of it, so with one slot nothing is read ahead at all. Two files of
// one local path (one file in two versions) never run at once: the later
// one waits until the earlier one is in place, so that their temporaries,
// named after the local path, never meet; a patch or compressed copy
// arrives in a temporary of its own under temp\blobs\ (delta/fetch.h),
// where no installed file's temporary can be.
#ifndef ORVANEL_UPDATE_TRANSFER_PIPELINE_H_
#define ORVANEL_UPDATE_TRANSFER_PIPELINE_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "update/update_progress.h"
#include "transfer/retry.h"
#include "delta/delta_list.h"
#include "trust/file_index.h"
#include "update/manifest_fetch.h"
#include "manifest/walk.h"

// How many transfers may be in flight at once; 1 is the plain walk.
const int kTransfersInFlight = 16;

class TransferPipeline {
 public:
  // A file of the walk; its folder is made (silently) before the transfer,
  // and a signed file the index does not list is not fetched at all.
  struct File : VersionFile {
    std::string url;  // at the first base URL: the one logged
    std::vector<DeltaEntry> offers = {};  // patch.deltas' patches and compressed copy of it
  };

  // Starts the threads; transfers begin as the worker's walk allows.
  // stopping: once set, every transfer ends at once. shown: the update's
  // progress; the current file's percentage and the read-ahead's counts go
  // there.
  // policy: the base URLs and retries of every transfer.
  TransferPipeline(std::vector<File> files, int slots, const RetryPolicy* policy,
                   const std::atomic<bool>* stopping, UpdateProgress* shown);
  // Cancels whatever still runs, waits for the threads, and removes every
  // temporary that was not moved into place.
  ~TransferPipeline();

  // The worker's walk has reached file index: it may start (if it has not),
  // files up to index + slots - 1 may start, and its progress is shown.
  void MakeCurrent(size_t index);
  // Blocks until file index has ended; its result, and on S_OK its
  // temporary stands whole and durable at PartPath(index).
  HRESULT WaitFor(size_t index);
  const File& FileAt(size_t index) const;
  // What a file is expected to move before it is fetched: its smallest
  // blob when one is offered, else the file.
  static uint64_t EstimateOf(const File& file);
  // After WaitFor: the file failed because it is not what the index says.
  bool IntegrityFailed(size_t index);
  // After WaitFor: the log lines of its retries and changes of mirror.
  std::vector<std::string> Notes(size_t index);
  // After WaitFor: its URL and why it failed, "" when the transfer did not.
  std::string Failure(size_t index);
  const std::string& PartPath(size_t index) const;
  // After WaitFor gave S_OK: moves file index's temporary into place. A
  // signed one was checked against the index once durable (else WaitFor
  // failed and IntegrityFailed is set) and held since, so that nothing
  // wrote it between its check and this move.
  HRESULT Install(size_t index);
  // The worker has moved file index into place: a later file of the same
  // local path may start.
  void Installed(size_t index);

 private:
  struct Transfer;
  class ProgressSink;

  void Run();
  // The transfer of one file, checked against the index when it must be.
  HRESULT Fetch(Transfer* transfer);
  void Flush();
  void Tally(const Transfer& transfer, HRESULT result);
  // The next file a free thread may start, or -1. Under lock_.
  int NextStartable() const;
  void CancelAll();

  std::vector<std::unique_ptr<Transfer>> transfers_;
  const int slots_;
  const RetryPolicy* policy_;
  const std::atomic<bool>* stopping_;
  UpdateProgress* shown_;
  std::atomic<int> current_{-1};

  std::mutex lock_;
  // Each waits for its own news, so that a change wakes only who needs it:
  std::condition_variable startable_;  // the transfer threads: a file may start
  std::condition_variable flushable_;  // the flushers: a file was downloaded
  std::condition_variable ended_;      // the worker: a file has ended
  bool closing_ = false;
  std::deque<Transfer*> flushes_;  // downloaded, not yet durable
  std::vector<std::thread> threads_;
};

#endif  // ORVANEL_UPDATE_TRANSFER_PIPELINE_H_
