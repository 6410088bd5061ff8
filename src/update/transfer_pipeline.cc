#include "update/transfer_pipeline.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "delta/fetch.h"
#include "manifest/manifest.h"
#include "transfer/temporaries.h"
#include "transfer/resume.h"
#include "transfer/retry.h"
#include "update/install.h"

namespace {

// Threads that flush downloaded files. A disk's flush is mostly waiting for
// the device, and the device takes many at once: 2,000 small files flush in
// 0.85 s from two threads and 0.70 s from sixteen (bench/flush_floor.py).
const int kFlushers = 16;

}  // namespace

// The progress sink of one transfer: its own percentage and checks, and
// while its file is the worker's current one, the screen's percentage too.
class TransferPipeline::ProgressSink : public CCallback {
 public:
  ProgressSink(TransferPipeline* pipeline, int index, const std::atomic<bool>* stopping)
      : CCallback(stopping), pipeline_(pipeline), index_(index) {}

  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG statusCode,
                                       LPCWSTR statusText) override {
    HRESULT result = CCallback::OnProgress(progress, progressMax, statusCode, statusText);
    reported.store(true, std::memory_order_release);
    // Bytes that arrived since the last report (a transfer that starts
    // again from its first byte counts nothing until it passes its last).
    uint64_t now = Received();
    if (now < counted) counted = now;  // a new transfer, or one started again
    pipeline_->shown_->bytesArrived.fetch_add(now - counted, std::memory_order_relaxed);
    arrived += now - counted;
    counted = now;
    if (pipeline_->current_.load(std::memory_order_acquire) == index_) {
      pipeline_->shown_->percent.store(percent.load(std::memory_order_relaxed),
                                       std::memory_order_relaxed);
    }
    return result;
  }

  std::atomic<bool> reported{false};
  uint64_t counted = 0;  // the bytes already added to bytesArrived
  uint64_t arrived = 0;  // over every transfer of the file: its blobs, its retries

 private:
  TransferPipeline* pipeline_;
  int index_;
};

struct TransferPipeline::Transfer {
  enum State { kWaiting, kRunning, kFlushing, kEnded, kInstalled };

  File file;
  std::string partPath;
  int blockedBy = -1;  // the earlier file of the same local path, or -1
  bool blocksLater = false;  // a later file of the same local path waits for it
  State state = kWaiting;
  HRESULT result = S_OK;
  bool integrityFailed = false;
  std::vector<std::string> notes;  // retries and mirrors, for the worker to log
  std::string failure;             // its URL and why it failed, "" when it did not
  std::unique_ptr<ProgressSink> sink;
  // A signed file's temporary, open from its check until it has moved into
  // place, so that nothing writes it in between (HoldIfMatches).
  HANDLE held = INVALID_HANDLE_VALUE;
};

TransferPipeline::TransferPipeline(std::vector<File> files, int slots, const RetryPolicy* policy,
                                   const std::atomic<bool>* stopping, UpdateProgress* shown)
    : slots_(slots < 1 ? 1 : slots), policy_(policy), stopping_(stopping), shown_(shown) {
  // The read-ahead's transfers are the most requests the update's window
  // lets run at once; a busy server makes it fewer (server_load.h).
  policy_->load->SetCeiling(slots_);
  std::map<std::string, int> lastOfPath;
  for (size_t i = 0; i < files.size(); ++i) {
    auto transfer = std::make_unique<Transfer>();
    transfer->file = std::move(files[i]);
    transfer->partPath = PartPathOf(transfer->file.localPath);
    // Keyed on the installed file: two spellings of one path (case,
    // doubled backslashes) are one file, and one temporary.
    const std::string key = PathKey(transfer->file.localPath);
    auto earlier = lastOfPath.find(key);
    if (earlier != lastOfPath.end()) {
      transfer->blockedBy = earlier->second;
      transfers_[static_cast<size_t>(earlier->second)]->blocksLater = true;
    }
    lastOfPath[key] = static_cast<int>(i);
    transfer->sink = std::make_unique<ProgressSink>(this, static_cast<int>(i), stopping_);
    transfers_.push_back(std::move(transfer));
  }
  int threads = slots_ < static_cast<int>(transfers_.size()) ? slots_
                                                             : static_cast<int>(transfers_.size());
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  for (int i = 0; i < kFlushers && threads > 0; ++i) threads_.emplace_back([this] { Flush(); });
}

TransferPipeline::~TransferPipeline() {
  CancelAll();
  {
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
  }
  startable_.notify_all();
  flushable_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  for (const auto& transfer : transfers_) {
    if (transfer->held != INVALID_HANDLE_VALUE) CloseHandle(transfer->held);
  }
  // What arrived for a file that was never moved into place goes with it:
  // a file that ended whole, and one whose transfer ended after the
  // flushers had gone.
  for (const auto& transfer : transfers_) {
    bool downloaded = (transfer->state == Transfer::kEnded && transfer->result == S_OK) ||
                      transfer->state == Transfer::kFlushing;
    if (downloaded) DeleteFileA(transfer->partPath.c_str());
  }
}

void TransferPipeline::CancelAll() {
  for (const auto& transfer : transfers_) {
    transfer->sink->Cancel();
  }
}

int TransferPipeline::NextStartable() const {
  int current = current_.load(std::memory_order_acquire);
  if (current < 0) return -1;
  int end = current + slots_;
  if (end > static_cast<int>(transfers_.size())) end = static_cast<int>(transfers_.size());
  for (int i = current; i < end; ++i) {
    const Transfer& transfer = *transfers_[static_cast<size_t>(i)];
    if (transfer.state != Transfer::kWaiting) continue;
    if (transfer.blockedBy >= 0 &&
        transfers_[static_cast<size_t>(transfer.blockedBy)]->state != Transfer::kInstalled) {
      continue;
    }
    return i;
  }
  return -1;
}

void TransferPipeline::Run() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    startable_.wait(hold, [this] { return closing_ || NextStartable() >= 0; });
    if (closing_) return;
    Transfer& transfer = *transfers_[static_cast<size_t>(NextStartable())];
    transfer.state = Transfer::kRunning;
    // News wakes one thread at a time; when there is more to start than
    // this file, it passes the news on.
    if (NextStartable() >= 0) startable_.notify_one();
    hold.unlock();
    HRESULT result = E_ABORT;
    bool stop = transfer.sink->Closing();
    if (!stop) {
      // The worker logs the folders when the file's turn comes; the
      // transfer needs them now.
      MakeFolders(transfer.file.directory.c_str(), false);
      result = Fetch(&transfer);
      Tally(transfer, result);
    }
    hold.lock();
    transfer.result = result;
    if (result == S_OK) {
      // The slot takes the next file while a flusher makes this one durable.
      transfer.state = Transfer::kFlushing;
      flushes_.push_back(&transfer);
      flushable_.notify_one();
    } else {
      transfer.state = Transfer::kEnded;
      ended_.notify_all();
    }
  }
}

HRESULT TransferPipeline::Fetch(Transfer* transfer) {
  const File& file = transfer->file;
  if (file.checked && !file.listed) {
    transfer->integrityFailed = true;
    return INET_E_DOWNLOAD_FAILURE;
  }
  // The worker logs them when the file's turn comes, in the walk's order.
  std::vector<std::string> notes;
  auto note = [&notes](const std::string& line) { notes.push_back(line); };
  // A patch or compressed copy first, when one is offered; a file it does
  // not make exactly comes whole after all.
  bool patched = false;
  if (file.checked && file.listed && !file.offers.empty() &&
      FetchThroughOffers(*policy_, transfer->sink.get(), file.offers, file.localPath,
                         transfer->partPath, file.expected.size, note, &patched)) {
    if (FileMatches(transfer->partPath.c_str(), file.expected)) {
      if (patched) shown_->filesPatched.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> hold(lock_);
      transfer->notes = notes;
      return S_OK;
    }
    DeleteFileA(transfer->partPath.c_str());
  }
  // A close that stopped a patch between its segments leaves them for the
  // next start: the whole file's transfer would start its temporary anew.
  if (transfer->sink->Closing()) return E_ABORT;
  TransferResult outcome = DownloadWithRetries(
      *policy_, file.tail, transfer->partPath.c_str(), transfer->sink.get(),
      note, file.checked ? file.expected.size : 0,
      file.checked ? file.expected.size : kMaxFileBytes);
  HRESULT result = outcome.result;
  {
    std::lock_guard<std::mutex> hold(lock_);
    transfer->notes = notes;
    transfer->failure = outcome.failure;
  }
  if (!file.checked) return result;
  if (outcome.cut == TransferResult::kTooLong) {
    transfer->integrityFailed = true;  // nothing of it may be used again
    DeleteFileA(transfer->partPath.c_str());
    ForgetResume(transfer->partPath.c_str());
    return INET_E_DOWNLOAD_FAILURE;
  }
  // Its size and SHA-256 are checked once it is durable (Flush), and it is
  // held so until it has moved into place (Install).
  return result;
}

// Once a file's transfers have ended, the expected bytes hold what it took
// in place of its estimate (a patch that did not apply, then the whole
// file, took more), and a file that arrived is counted.
void TransferPipeline::Tally(const Transfer& transfer, HRESULT result) {
  if (result == S_OK) shown_->filesArrived.fetch_add(1, std::memory_order_relaxed);
  if (!transfer.file.checked || shown_->bytesExpected.load(std::memory_order_relaxed) == 0) return;
  // Modular: a file that took less than its estimate lowers the sum.
  shown_->bytesExpected.fetch_add(transfer.sink->arrived - EstimateOf(transfer.file),
                                  std::memory_order_relaxed);
}

uint64_t TransferPipeline::EstimateOf(const File& file) {
  uint64_t estimate = file.expected.size;
  for (const DeltaEntry& offer : file.offers) estimate = offer.size < estimate ? offer.size : estimate;
  return estimate;
}

// Makes downloaded files durable, apart from the transfers, so that a
// slot's next request does not wait for the disk.
void TransferPipeline::Flush() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    flushable_.wait(hold, [this] { return !flushes_.empty() || closing_; });
    if (flushes_.empty()) return;  // closing, and nothing left to flush
    Transfer& transfer = *flushes_.front();
    flushes_.pop_front();
    hold.unlock();
    HRESULT result = MakeDurable(transfer.partPath.c_str());
    // A signed file is checked here, on a flusher, beside the transfers,
    // and held until the worker moves it.
    HANDLE held = INVALID_HANDLE_VALUE;
    bool mismatch = false;
    if (result == S_OK && transfer.file.checked) {
      held = HoldIfMatches(transfer.partPath.c_str(), transfer.file.expected);
      mismatch = held == INVALID_HANDLE_VALUE;
      if (mismatch) result = INET_E_DOWNLOAD_FAILURE;
    }
    hold.lock();
    transfer.held = held;
    if (mismatch) transfer.integrityFailed = true;
    transfer.result = result;
    transfer.state = Transfer::kEnded;
    ended_.notify_all();
  }
}

void TransferPipeline::MakeCurrent(size_t index) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    current_.store(static_cast<int>(index), std::memory_order_release);
    // Read ahead, the file may have reported already: the screen shows its
    // own figure, not the previous file's.
    const ProgressSink& sink = *transfers_[index]->sink;
    if (sink.reported.load(std::memory_order_acquire)) {
      shown_->percent.store(sink.percent.load(std::memory_order_relaxed),
                            std::memory_order_relaxed);
    }
  }
  startable_.notify_one();
}

HRESULT TransferPipeline::WaitFor(size_t index) {
  std::unique_lock<std::mutex> hold(lock_);
  Transfer& transfer = *transfers_[index];
  ended_.wait(hold, [&transfer] { return transfer.state >= Transfer::kEnded; });
  return transfer.result;
}

const TransferPipeline::File& TransferPipeline::FileAt(size_t index) const {
  return transfers_[index]->file;
}

std::vector<std::string> TransferPipeline::Notes(size_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  return transfers_[index]->notes;
}

std::string TransferPipeline::Failure(size_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  return transfers_[index]->failure;
}

bool TransferPipeline::IntegrityFailed(size_t index) {
  std::lock_guard<std::mutex> hold(lock_);
  return transfers_[index]->integrityFailed;
}

const std::string& TransferPipeline::PartPath(size_t index) const {
  return transfers_[index]->partPath;
}

HRESULT TransferPipeline::Install(size_t index) {
  Transfer& transfer = *transfers_[index];
  HRESULT result = MoveIntoPlace(transfer.partPath.c_str(), transfer.file.localPath.c_str());
  // A signed file was held from its check to here: what was checked moved.
  if (transfer.held != INVALID_HANDLE_VALUE) CloseHandle(transfer.held);
  transfer.held = INVALID_HANDLE_VALUE;
  return result;
}

void TransferPipeline::Installed(size_t index) {
  bool unblocks;
  {
    std::lock_guard<std::mutex> hold(lock_);
    transfers_[index]->state = Transfer::kInstalled;
    unblocks = transfers_[index]->blocksLater;
  }
  if (unblocks) startable_.notify_one();  // the later file of the same path may start
}
