/*
 * Turns a TransferResult into words and decisions. Cause takes the first reason that applies, in
 * this order: a cut by the transfer's own rule, then an HTTP status of 300 or more, then how the
 * connection ended, then whether any answer came at all. Transient and RefusedBeforeAnswer sort
 * the same fields for a retry, and FailureThrough wraps Cause with the proxy the transfer went
 * through.
 */
#include "transfer/transfer_result.h"

#include <cstdio>

namespace {

// Formats with %g, so 30000 gives "30 s" and 1500 gives "1.5 s".
std::string Seconds(DWORD milliseconds) {
  char text[32];
  snprintf(text, sizeof text, "%g s", milliseconds / 1000.0);
  return text;
}

}  // namespace

std::string TransferResult::Cause() const {
  if (cut == kTooLong) return "its body passed its bound of " + std::to_string(bound) + " bytes";
  if (cut == kStalled) {
    // The answered flag picks the stage of the stall; with the default rules a body stall reads
    // "it stalled: under 1024 bytes a second for 30 s".
    return answered ? "it stalled: under " + std::to_string(rules.floorBytesPerSecond) +
                          " bytes a second for " + Seconds(rules.floorWindowMs)
                    : "timed out: no answer within " + Seconds(rules.headersMs);
  }
  if (cut == kRedirectRefused) {
    return "a redirect to a URL that is neither https nor plain http from http";
  }
  // A status of 300 or more outranks the connection's end, so a 404 reads "HTTP 404" whatever the
  // connection field holds.
  if (status >= 300) return "HTTP " + std::to_string(status);
  switch (connection) {
    case INET_E_CANNOT_CONNECT: return "cannot connect (connection refused, or no route)";
    case INET_E_RESOURCE_NOT_FOUND: return "the server's name was not found";
    case INET_E_CONNECTION_TIMEOUT: return "timed out";
    default: break;
  }
  // A status under 300 means headers came, so the body must have been cut short.
  if (status == 0) return "no answer";
  return "the connection broke before the body's end";
}

bool TransferResult::Transient() const {
  if (result == S_OK || result == E_ABORT || cut == kRedirectRefused) return false;
  if (cut == kTooLong) return false;  // it would be just as long again
  if (status == 0) return true;       // no answer: refused, reset, timed out
  // For example, 404 gives false and 503 gives true, while 408 and 429 count as transient despite
  // being under 500.
  if (status == 408 || status == 429 || status >= 500) return true;
  if (status >= 400) return false;
  // Reached by a failed result whose status is under 400, such as 200 or 3xx.
  return true;  // an answer whose body was cut short
}

bool TransferResult::RefusedBeforeAnswer() const {
  // Any answer, any status or any rule cut rules this out; the connection's default S_OK still
  // counts as refused.
  if (result == S_OK || result == E_ABORT || answered || status != 0 || cut != kNotCut) {
    return false;
  }
  return connection != INET_E_RESOURCE_NOT_FOUND && connection != INET_E_CONNECTION_TIMEOUT;
}

std::string FailureThrough(const std::string& proxy, const TransferResult& transfer) {
  if (proxy.empty()) return transfer.Cause();
  // Checked before any reach error, so a 407 always names the proxy's credentials.
  if (transfer.status == 407) {
    return "the proxy " + proxy + " asks for credentials, or refused the ones given (HTTP 407)";
  }
  const HRESULT stop = transfer.connection;
  // Blame falls on the proxy only when no status came and the connection failed to reach, resolve
  // or answer in time.
  if (transfer.status == 0 &&
      (stop == INET_E_CANNOT_CONNECT || stop == INET_E_RESOURCE_NOT_FOUND ||
       stop == INET_E_CONNECTION_TIMEOUT)) {
    return "cannot reach the proxy " + proxy + " (" + transfer.Cause() + ")";
  }
  return transfer.Cause() + ", through the proxy " + proxy;
}
