// Transfers that survive bad networks: a transient failure (no answer, a
// reset or cut body, HTTP 408, 429 or 5xx) is retried after 1 s, 2 s, 4 s
// (or what the server's Retry-After asks, up to 30 s), and when the retries
// on one mirror are spent the transfer moves on to the next. A 4xx, a
// refused redirect and a cancelled transfer are not retried. With retries,
// a transfer that breaks off is resumed (resume.h), and an attempt that
// kept more of the file starts the count of retries again.
#ifndef ORVANEL_UPDATE_RETRY_H_
#define ORVANEL_UPDATE_RETRY_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "update/download_file.h"

// Whether a failed transfer may succeed if tried again.
bool TransientFailure(HRESULT result, const CCallback& callback);

// Downloads base + "/" + tail into partPath as Download does, retrying and
// moving through the mirrors by the policy. Each retry or change of mirror
// is a log line, handed to note before it happens. stop is polled while a
// retry waits, so that closing the launcher cuts the wait short.
// expectedSize: the file's signed size, 0 when unknown (resume.h); its
// body is cut there, and one of unknown size at limit, and fails.
HRESULT DownloadWithRetries(const RetryPolicy& policy, const std::string& tail,
                            const char* partPath, CCallback* callback,
                            const std::function<bool()>& stop,
                            const std::function<void(const std::string&)>& note,
                            uint64_t expectedSize, uint64_t limit = kMaxFileBytes);

// A ';'-separated list, each item without the spaces around it; empty
// items dropped.
std::vector<std::string> SplitList(const std::string& list);

#endif  // ORVANEL_UPDATE_RETRY_H_
