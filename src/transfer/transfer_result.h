// What one transfer came to, as a value: the transfer functions return it
// (Download, DownloadResumable, DownloadWithRetries), and whoever decides
// what comes next (a retry, another mirror, a failure line) reads it
// instead of the progress sink's state.
#ifndef ORVANEL_TRANSFER_TRANSFER_RESULT_H_
#define ORVANEL_TRANSFER_TRANSFER_RESULT_H_

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "transfer/transfer_rules.h"

struct TransferResult {
  // Why a transfer was cut where it stood, by a rule of its own.
  enum Cut { kNotCut, kTooLong, kStalled, kRedirectRefused };

  HRESULT result = INET_E_DOWNLOAD_FAILURE;  // S_OK, E_ABORT (stopped) or why not
  std::string url;                // the last URL asked
  DWORD status = 0;               // the final answer's HTTP status, 0 for none
  HRESULT connection = S_OK;      // how the connection ended (INET_E_CANNOT_CONNECT, ...)
  bool answered = false;          // the headers ended
  Cut cut = kNotCut;
  int retryAfter = -1;            // the seconds the server's Retry-After asked for
  unsigned long long kept = 0;    // after a failure: the bytes of the file kept for a resume
  std::string validator;          // the server's ETag, else Last-Modified, "" for none
  bool tail = false;              // a kept copy's head with the server's tail (kept_copy.h)
  // The rules it was held to, for its cause.
  uint64_t bound = UINT64_MAX;
  StallRules rules;
  // After DownloadWithRetries failed for good: its URL and why
  // ("http://host/updates/patch.ini: HTTP 404"), through which proxy, for a
  // person to read; "" when it succeeded or was stopped.
  std::string failure;

  // Why it failed, in a few words ("HTTP 404", "connection refused", ...).
  std::string Cause() const;
  // Whether it may succeed if tried again.
  bool Transient() const;
  // Whether the server said "later": 503 or 429.
  bool SaysLater() const { return status == 503 || status == 429; }
  // Whether the connection was refused or dropped before any answer (not
  // timed out, not a name that was not found): a busy server's way, or a
  // server that is down.
  bool RefusedBeforeAnswer() const;
  // Whether no other mirror would do better: it was stopped, or a rule of
  // its own (a bound, a redirect) cut it.
  bool Final() const {
    return result == E_ABORT || cut == kTooLong || cut == kRedirectRefused;
  }
};

// The failure of a transfer that went through proxy ("" for none), for a
// person to read: a proxy that asks for credentials (HTTP 407) or cannot
// be reached is the cause.
std::string FailureThrough(const std::string& proxy, const TransferResult& transfer);

#endif  // ORVANEL_TRANSFER_TRANSFER_RESULT_H_
