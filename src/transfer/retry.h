// Transfers that survive bad networks and busy servers.
//
// A transient failure (no answer, a reset or cut body, HTTP 408 or 5xx) is
// retried after about 1 s, 2 s, 4 s (each wait a random part of its upper
// half, or what the server's Retry-After asks, up to 30 s), and when the
// retries on one mirror are spent the transfer moves on to the next. A 4xx,
// a refused redirect and a cancelled transfer are not retried. With
// retries, a transfer that breaks off is resumed (resume.h), and an attempt
// that kept more of the file starts the count of retries again, and is
// retried at once when it kept at least 64 KiB more: the waits are for
// attempts that made no progress.
//
// A busy server (server_load.h: a 503 or 429, or a refusal from a server
// that answered lately) is no failure: with retries it is asked again after
// BusyDelayMs for as long as the policy's busy budget lasts, and then the
// transfer moves on to the next mirror as after a failure (the mirrors are
// for servers that fail, and may be down). Every request waits for room
// in the update's window first.
#ifndef ORVANEL_TRANSFER_RETRY_H_
#define ORVANEL_TRANSFER_RETRY_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/piece.h"
#include "transfer/server_load.h"
#include "transfer/transfer_result.h"

// Where a transfer fetches from and how hard it tries: the base URL and its
// mirrors (the first is the one logged), and how often a transient failure
// is retried on each.
struct RetryPolicy {
  std::vector<std::string> bases;
  int retries = 0;            // 0: one attempt per transfer, as the plain walk
  DWORD firstDelayMs = 1000;  // doubled at each retry
  StallRules stall;
  // The base that last served a transfer: the next ones start there, so
  // that a mirror that is down costs its retries once, not per file.
  std::shared_ptr<std::atomic<size_t>> working = std::make_shared<std::atomic<size_t>>(0);
  // The player's cap over every transfer of the update, or nullptr.
  std::shared_ptr<RateLimit> rate;
  // The window every request of the update waits for, and what the update
  // learnt of its servers' load.
  std::shared_ptr<ServerLoad> load = std::make_shared<ServerLoad>();
  // How long busy servers are asked again without an answer served.
  DWORD busyBudgetMs = kBusyBudgetMs;
};

// Downloads base + "/" + tail into partPath as Download does, retrying and
// moving through the mirrors by the policy. Each retry or change of mirror
// is a log line, handed to note before it happens. The callback's Closing
// is asked while a retry waits, so that closing the launcher cuts the wait
// short.
// expectedSize: the file's signed size, 0 when unknown (resume.h); its
// body is cut there, and one of unknown size at limit, and fails. The
// result is the last attempt's, with its failure line when it failed for
// good.
TransferResult DownloadWithRetries(const RetryPolicy& policy, const std::string& tail,
                                   const char* partPath, CCallback* callback,
                                   const std::function<void(const std::string&)>& note,
                                   uint64_t expectedSize, uint64_t limit = kMaxFileBytes);

// DownloadWithRetries for a piece of a file (piece.h): the bytes
// [from, from + size) of base + "/" + tail, read into bytes, with the same
// retries and mirrors. A server that answers with the whole file instead
// is no transient failure: the caller takes the file whole.
TransferResult DownloadPieceWithRetries(const RetryPolicy& policy, const std::string& tail,
                                        const Piece& piece, CCallback* callback,
                                        const std::function<void(const std::string&)>& note,
                                        std::string* bytes);

// How a file every start reads is asked for against the copy kept of it.
enum class KeptAsk {
  kIfChanged,  // only if it changed since the copy; then whole
  kTail,       // only if it changed; then from the copy's last line on
  kAfresh,     // whole, whatever is kept: a tail made no good file
};

// DownloadWithRetries for a file every start reads (patch.ini, the signed
// lists) at base/name: asked for as ask says (kept_copy.h), and kept again
// once it came. Its body is cut at limit. A result made of the copy's head
// and the server's tail says so (tail): the caller checks the whole and,
// when the check fails, asks again with kAfresh.
TransferResult DownloadKept(const RetryPolicy& policy, const std::string& name,
                            const char* partPath, CCallback* callback,
                            const std::function<void(const std::string&)>& note, uint64_t limit,
                            KeptAsk ask = KeptAsk::kIfChanged);

// A small file the update reads rather than installs (the signed lists):
// base/name + query into temp\name, read whole into bytes, and removed
// again either way. Its body is cut at limit. Without a query it is asked
// for as DownloadKept asks; with one (past the caches) in full.
TransferResult FetchWhole(const RetryPolicy& policy, const std::string& name,
                          const std::string& query, uint64_t limit, CCallback* callback,
                          const std::function<void(const std::string&)>& note, std::string* bytes,
                          KeptAsk ask = KeptAsk::kIfChanged);

// A ';'-separated list, each item without the spaces around it; empty
// items dropped.
std::vector<std::string> SplitList(const std::string& list);

#endif  // ORVANEL_TRANSFER_RETRY_H_
