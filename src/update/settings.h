// What the worker is built with: the update server's base URL (the manifest
// is at "<base>/patch.ini", mirrors follow it, separated by ';'), the
// publisher's keys and the retries, fixed when each executable is built
// (base_url.cc, compiled from a generated header); and the retry policy
// those settings make.
#ifndef ORVANEL_UPDATE_SETTINGS_H_
#define ORVANEL_UPDATE_SETTINGS_H_

#include <string>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/retry.h"

// This executable's own (-DORVANEL_UPDATE_BASE_URL=...).
extern const char kUpdateBaseUrl[];
// The publisher's minisign public keys, ';'-separated, fixed with the base
// URL (-DORVANEL_UPDATE_PUBLIC_KEYS=...); empty: updates are not signed.
extern const char kUpdatePublicKeys[];
// How often a transient failure of a transfer is retried on each mirror
// (-DORVANEL_UPDATE_RETRIES=...); 0: never, as the plain walk.
extern const int kUpdateRetries;

// What the worker is built with.
struct UpdateSettings {
  std::string baseUrls;    // ';'-separated: the base URL, then its mirrors
  std::string publicKeys;  // ';'-separated minisign keys; empty: not signed
  int retries = 0;
  DWORD firstRetryDelayMs = 1000;
  StallRules stall;
  uint64_t maxBytesPerSecond = 0;  // over every transfer; 0: no cap
  DWORD busyBudgetMs = kBusyBudgetMs;  // how long busy servers are asked again
};

// This executable's own, compiled in with its base URL (base_url.cc).
UpdateSettings BuiltInSettings();

// The built-in settings with the player's Launcher.ini (its rate cap). A
// Launcher.ini that cannot be used is left out, and problem says why.
UpdateSettings PlayerSettings(std::string* problem);

// The policy of those settings: their bases (at least one) and retries.
RetryPolicy PolicyOf(const UpdateSettings& settings);

#endif  // ORVANEL_UPDATE_SETTINGS_H_
