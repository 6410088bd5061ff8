// What the worker is built with, and the retry policy those settings make.
#ifndef ORVANEL_UPDATE_SETTINGS_H_
#define ORVANEL_UPDATE_SETTINGS_H_

#include <string>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/retry.h"

// What the worker is built with.
struct UpdateSettings {
  std::string baseUrls;    // ';'-separated: the base URL, then its mirrors
  std::string publicKeys;  // ';'-separated minisign keys; empty: not signed
  int retries = 0;
  DWORD firstRetryDelayMs = 1000;
  StallRules stall;
};

// This executable's own, compiled in with its base URL (base_url.cc).
UpdateSettings BuiltInSettings();

// The policy of those settings: their bases (at least one) and retries.
RetryPolicy PolicyOf(const UpdateSettings& settings);

#endif  // ORVANEL_UPDATE_SETTINGS_H_
