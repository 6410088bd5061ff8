#include "transfer/retry.h"

#include <cstdio>
#include <random>

#include "base/names.h"
#include "base/text_file.h"
#include "network/proxy.h"
#include "transfer/resume.h"
#include "transfer/download.h"
#include "transfer/kept_copy.h"
#include "transfer/piece.h"

namespace {

const int kMaxRetryAfterSeconds = 30;
// An attempt that kept at least this much more of the file is retried at
// once; one that kept less (a server that hands out a few bytes per
// connection) waits as a failure does, so that it is not asked in a loop.
const unsigned long long kQuickRetryProgress = 64 * 1024;
const DWORD kWaitSliceMs = 50;

// Sleeps up to milliseconds, in slices, until the callback says stop.
void Wait(DWORD milliseconds, const CCallback& callback) {
  for (DWORD waited = 0; waited < milliseconds && !callback.Closing(); waited += kWaitSliceMs) {
    Sleep(milliseconds - waited < kWaitSliceMs ? milliseconds - waited : kWaitSliceMs);
  }
}

}  // namespace

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    size_t first = item.find_first_not_of(" \t");
    size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) items.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return items;
}

namespace {

// One attempt at the transfer from a URL.
using Attempt = std::function<TransferResult(const std::string& url)>;

// The attempt a file's transfer makes into partPath: against a kept copy
// first, when there is one (an answer that is neither "unchanged" nor the
// file is asked again as without one); with retries, continuing what
// arrived before a break.
Attempt FileAttempt(const RetryPolicy& policy, const std::string& tail, const char* partPath,
                    CCallback* callback, uint64_t expectedSize, uint64_t limit,
                    const KeptCopy* copy) {
  return [=, &policy](const std::string& url) {
    TransferResult transfer;
    if (copy == nullptr || !DownloadIfChanged(url, *copy, partPath, limit, callback, &transfer)) {
      transfer = policy.retries > 0 ? DownloadResumable(url, tail, partPath, callback, expectedSize)
                                    : Download(url.c_str(), partPath, callback);
    }
    return transfer;
  };
}

// A random number from 0 to 1, for the waits' jitter.
double Random01() {
  thread_local std::mt19937 generator(std::random_device{}());
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

std::string Seconds(DWORD milliseconds) {
  char text[32];
  snprintf(text, sizeof text, "%.1f s", milliseconds / 1000.0);
  return text;
}

// The wait before a failed attempt is tried again (attempt: 1 for the
// first retry): the server's Retry-After, up to a bound (a server cannot
// hold a player for ever), else a random point of the upper half of a
// delay that doubles from the first, so that launchers that failed
// together do not come back together.
DWORD RetryDelayMs(const RetryPolicy& policy, int attempt, int retryAfter) {
  if (retryAfter >= 0) {
    return static_cast<DWORD>(retryAfter > kMaxRetryAfterSeconds ? kMaxRetryAfterSeconds
                                                                 : retryAfter) * 1000;
  }
  const DWORD full = policy.firstDelayMs << (attempt - 1);
  return full - static_cast<DWORD>(full / 2 * Random01());
}

// One request under the update's window: it waits for room first, and
// tells the window how the server answered. busy: the server said
// "later".
TransferResult AskUnderLoad(const RetryPolicy& policy, size_t mirror, const std::string& url,
                            CCallback* callback, const Attempt& ask, bool* busy) {
  ServerLoad& load = *policy.load;
  uint64_t ticket = 0;
  TransferResult transfer;
  *busy = false;
  if (!load.Enter(*callback, &ticket)) {
    transfer.result = E_ABORT;
  } else {
    transfer = ask(url);
    ServerLoad::Answer answer = transfer.status != 0 ? ServerLoad::kServed : ServerLoad::kSilent;
    if (transfer.SaysLater()) {
      answer = ServerLoad::kLater;
    } else if (transfer.RefusedBeforeAnswer() && load.AnsweredLately(mirror)) {
      answer = ServerLoad::kRefused;
    }
    *busy = answer == ServerLoad::kLater || answer == ServerLoad::kRefused;
    load.Leave(ticket, mirror, answer);
  }
  transfer.url = url;
  return transfer;
}

// After a busy answer, the busyInRow-th in a row (from 0): a line, and
// the wait BusyDelayMs says. False when the update's busy budget is spent
// (the answer stands as the failure) or a stop came (E_ABORT).
bool WaitOutBusy(const RetryPolicy& policy, int busyInRow, CCallback* callback,
                 const std::function<void(const std::string&)>& note, TransferResult* transfer) {
  const std::string what = transfer->SaysLater()
                               ? "answered HTTP " + std::to_string(transfer->status)
                               : "refused the connection";
  const uint64_t since = policy.load->SinceServedMs();
  if (since >= policy.busyBudgetMs) {
    note("(!) Giving up on " + transfer->url + ": it " + what +
         ", and the servers have been busy for " + Seconds(static_cast<DWORD>(since)) + ".");
    return false;
  }
  const DWORD delay =
      BusyDelayMs(busyInRow, transfer->retryAfter, policy.firstDelayMs, Random01());
  note("(!) Busy: " + transfer->url + " " + what + "; asking again in " + Seconds(delay) + ".");
  Wait(delay, *callback);
  if (!callback->Closing()) return true;
  transfer->result = E_ABORT;
  return false;
}

// Each base in turn, each with its retries, and asked again while it is
// busy and the busy budget lasts; the last attempt's result. partPath: the
// temporary whose resumable bytes tell an attempt's progress, or nullptr.
// bound: where the body is cut.
TransferResult TryEachBase(const RetryPolicy& policy, const std::string& tail,
                           const char* partPath, CCallback* callback,
                           const std::function<void(const std::string&)>& note, uint64_t bound,
                           const Attempt& ask) {
  TransferResult transfer;
  callback->SetBounds(bound, policy.stall);
  callback->SetRateLimit(policy.rate.get());
  const size_t count = policy.bases.size();
  const size_t first = policy.working->load(std::memory_order_relaxed) % count;
  int busyInRow = 0;
  for (size_t tried = 0; tried < count; ++tried) {
    const size_t mirror = (first + tried) % count;
    const std::string url = policy.bases[mirror] + "/" + tail;
    // Any base but the first, or the first again after the one that last
    // worked: the log says where the transfer goes.
    if (mirror > 0 || tried > 0) note("(!) Trying the mirror " + url + ".");
    unsigned long long kept = policy.retries > 0 && partPath != nullptr ? ResumableBytes(partPath) : 0;
    for (int attempt = 0;;) {
      bool busy = false;
      transfer = AskUnderLoad(policy, mirror, url, callback, ask, &busy);
      if (transfer.result == S_OK) policy.working->store(mirror, std::memory_order_relaxed);
      if (transfer.result == S_OK || callback->Closing()) return transfer;
      // A busy server is asked again, not its mirrors: they are for
      // servers that fail, and may be down. Once the busy budget is spent
      // the transfer moves on as after a failure.
      if (busy && policy.retries > 0) {
        if (WaitOutBusy(policy, busyInRow++, callback, note, &transfer)) continue;
        if (transfer.result == E_ABORT) return transfer;
        break;
      }
      busyInRow = 0;
      if (!transfer.Transient()) break;  // no use on this mirror
      // An attempt that moved the file on counts as no failure: the retries
      // are for failures in a row, so a link that drops every few minutes
      // still brings a large file home. Each such attempt keeps more of a
      // finite file, so this ends. One that kept 64 KiB more is retried at
      // once: a link that drops now and then is back at once, and the
      // waits are for a server that is down or asks for them.
      const bool progressed = transfer.kept >= kept + kQuickRetryProgress;
      if (transfer.kept > kept) {
        kept = transfer.kept;
        attempt = 0;
      }
      if (++attempt > policy.retries) break;
      char line[2200];
      snprintf(line, sizeof line, "(!) Retrying %s (%d of %d).", url.c_str(), attempt,
               policy.retries);
      note(line);
      if (!progressed) Wait(RetryDelayMs(policy, attempt, transfer.retryAfter), *callback);
      if (callback->Closing()) {
        transfer.result = E_ABORT;
        return transfer;
      }
    }
    if (transfer.Final()) return transfer;
  }
  return transfer;
}

}  // namespace

TransferResult DownloadWithRetries(const RetryPolicy& policy, const std::string& tail,
                                   const char* partPath, CCallback* callback,
                                   const std::function<void(const std::string&)>& note,
                                   uint64_t expectedSize, uint64_t limit) {
  TransferResult transfer = TryEachBase(
      policy, tail, partPath, callback, note, expectedSize > 0 ? expectedSize : limit,
      FileAttempt(policy, tail, partPath, callback, expectedSize, limit, nullptr));
  if (transfer.result != S_OK && transfer.result != E_ABORT && !callback->Closing()) {
    transfer.failure = transfer.url + ": " + FailureThrough(ProxyFor(transfer.url), transfer);
  }
  return transfer;
}

TransferResult DownloadPieceWithRetries(const RetryPolicy& policy, const std::string& tail,
                                        const Piece& piece, CCallback* callback,
                                        const std::function<void(const std::string&)>& note,
                                        std::string* bytes) {
  TransferResult transfer =
      TryEachBase(policy, tail, nullptr, callback, note, piece.from + piece.size,
                  [&](const std::string& url) { return DownloadPiece(url, piece, callback, bytes); });
  if (transfer.result != S_OK && transfer.result != E_ABORT && !callback->Closing()) {
    transfer.failure = transfer.url + ": " + FailureThrough(ProxyFor(transfer.url), transfer);
  }
  return transfer;
}

TransferResult DownloadKept(const RetryPolicy& policy, const std::string& name,
                            const char* partPath, CCallback* callback,
                            const std::function<void(const std::string&)>& note, uint64_t limit,
                            KeptAsk ask) {
  KeptCopy kept;
  const bool found = ask != KeptAsk::kAfresh && FindKept(name, &kept);
  if (found && ask == KeptAsk::kTail) kept.tailFrom = LastLineOf(kept, limit);
  TransferResult transfer =
      TryEachBase(policy, name, partPath, callback, note, limit,
                  FileAttempt(policy, name, partPath, callback, 0, limit, found ? &kept : nullptr));
  if (transfer.result == S_OK) {
    // An unchanged file's copy stands as it is.
    if (transfer.status != 304) Keep(name, partPath, transfer.validator);
  } else if (transfer.result != E_ABORT && !callback->Closing()) {
    transfer.failure = transfer.url + ": " + FailureThrough(ProxyFor(transfer.url), transfer);
  }
  return transfer;
}

TransferResult FetchWhole(const RetryPolicy& policy, const std::string& name,
                          const std::string& query, uint64_t limit, CCallback* callback,
                          const std::function<void(const std::string&)>& note, std::string* bytes,
                          KeptAsk ask) {
  const std::string path = kTempFolder + name;
  TransferResult transfer =
      query.empty() ? DownloadKept(policy, name, path.c_str(), callback, note, limit, ask)
                    : DownloadWithRetries(policy, name + query, path.c_str(), callback, note, 0, limit);
  if (transfer.result == S_OK && !ReadWholeFile(path.c_str(), limit, bytes)) {
    transfer.result = INET_E_DOWNLOAD_FAILURE;
  }
  DeleteFileA(path.c_str());
  return transfer;
}
