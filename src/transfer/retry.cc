#include "transfer/retry.h"

#include <cstdio>

#include "network/proxy.h"
#include "transfer/resume.h"
#include "transfer/download.h"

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

bool TransientFailure(HRESULT result, const CCallback& callback) {
  if (result == S_OK || result == E_ABORT || callback.RedirectRefused()) return false;
  if (callback.BodyTooLong()) return false;  // it would be just as long again
  DWORD status = callback.ResponseStatus();
  if (status == 0) return true;  // no answer: refused, reset, timed out
  if (status == 408 || status == 429 || status >= 500) return true;
  if (status >= 400) return false;
  return true;  // an answer whose body was cut short
}

namespace {

// Each base in turn, each with its retries; url: the last one asked.
HRESULT TryEachBase(const RetryPolicy& policy, const std::string& tail, const char* partPath,
                    CCallback* callback,
                    const std::function<void(const std::string&)>& note, uint64_t expectedSize,
                    uint64_t limit, std::string* lastUrl) {
  HRESULT result = INET_E_DOWNLOAD_FAILURE;
  callback->SetBounds(expectedSize > 0 ? expectedSize : limit, policy.stall);
  callback->SetRateLimit(policy.rate.get());
  const size_t count = policy.bases.size();
  const size_t first = policy.working->load(std::memory_order_relaxed) % count;
  for (size_t tried = 0; tried < count; ++tried) {
    const size_t mirror = (first + tried) % count;
    const std::string url = policy.bases[mirror] + "/" + tail;
    *lastUrl = url;
    // Any base but the first, or the first again after the one that last
    // worked: the log says where the transfer goes.
    if (mirror > 0 || tried > 0) note("(!) Trying the mirror " + url + ".");
    unsigned long long kept = policy.retries > 0 ? ResumableBytes(partPath) : 0;
    bool progressed = false;  // the last attempt kept more of the file
    for (int attempt = 0; attempt <= policy.retries; ++attempt) {
      if (attempt > 0) {
        // The server's Retry-After counts up to a bound: a server cannot
        // hold a player for ever.
        int retryAfter = callback->RetryAfterSeconds();
        DWORD delay = policy.firstDelayMs << (attempt - 1);
        if (retryAfter >= 0) {
          delay = retryAfter > kMaxRetryAfterSeconds ? kMaxRetryAfterSeconds * 1000
                                                     : static_cast<DWORD>(retryAfter) * 1000;
        }
        char line[2200];
        snprintf(line, sizeof line, "(!) Retrying %s (%d of %d).", url.c_str(), attempt,
                 policy.retries);
        note(line);
        // A link that drops now and then is back at once: the waits are
        // for a server that is down or asks for them.
        if (!progressed) Wait(delay, *callback);
        if (callback->Closing()) return E_ABORT;
      }
      // With retries, what arrived before a break is continued, not fetched
      // again.
      unsigned long long now = 0;  // what the attempt kept of the file
      result = policy.retries > 0
                   ? DownloadResumable(url, tail, partPath, callback, expectedSize, &now)
                   : Download(url.c_str(), partPath, callback);
      if (result == S_OK) policy.working->store(mirror, std::memory_order_relaxed);
      if (result == S_OK || callback->Closing()) return result;
      if (!TransientFailure(result, *callback)) break;  // no use on this mirror
      // An attempt that moved the file on counts as no failure: the retries
      // are for failures in a row, so a link that drops every few minutes
      // still brings a large file home. Each such attempt keeps more of a
      // finite file, so this ends.
      progressed = now >= kept + kQuickRetryProgress;
      if (now > kept) {
        kept = now;
        attempt = 0;
      }
    }
    if (result == E_ABORT || callback->RedirectRefused() || callback->BodyTooLong()) return result;
  }
  return result;
}

}  // namespace

TransferOutcome DownloadWithRetries(const RetryPolicy& policy, const std::string& tail,
                                    const char* partPath, CCallback* callback,
                                    const std::function<void(const std::string&)>& note,
                                    uint64_t expectedSize, uint64_t limit) {
  std::string url;
  TransferOutcome outcome;
  outcome.result =
      TryEachBase(policy, tail, partPath, callback, note, expectedSize, limit, &url);
  if (outcome.result != S_OK && outcome.result != E_ABORT && !callback->Closing()) {
    outcome.failure = url + ": " + FailureThrough(ProxyFor(url), *callback);
  }
  return outcome;
}

std::string FailureThrough(const std::string& proxy, const CCallback& callback) {
  if (proxy.empty()) return callback.FailureCause();
  if (callback.ResponseStatus() == 407) {
    return "the proxy " + proxy + " asks for credentials, or refused the ones given (HTTP 407)";
  }
  const HRESULT stop = callback.StopResult();
  if (callback.ResponseStatus() == 0 &&
      (stop == INET_E_CANNOT_CONNECT || stop == INET_E_RESOURCE_NOT_FOUND ||
       stop == INET_E_CONNECTION_TIMEOUT)) {
    return "cannot reach the proxy " + proxy + " (" + callback.FailureCause() + ")";
  }
  return callback.FailureCause() + ", through the proxy " + proxy;
}
