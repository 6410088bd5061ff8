#include "update/settings.h"

#include "config/launcher_ini.h"

namespace {

// The parts of a capped rate the stall floor stays under: more than the
// read-ahead's parallel transfers.
const uint64_t kCappedTransfersFloorShare = 32;

}  // namespace

UpdateSettings BuiltInSettings() {
  return {kUpdateBaseUrl, kUpdatePublicKeys, kUpdateRetries, 1000, StallRules()};
}

UpdateSettings PlayerSettings(std::string* problem) {
  UpdateSettings settings = BuiltInSettings();
  LauncherIni ini;
  ReadLauncherIni(kLauncherIniPath, &ini, problem);
  settings.maxBytesPerSecond = ini.maxDownloadRate;
  return settings;
}

RetryPolicy PolicyOf(const UpdateSettings& settings) {
  RetryPolicy policy;
  policy.bases = SplitList(settings.baseUrls);
  policy.retries = settings.retries;
  policy.firstDelayMs = settings.firstRetryDelayMs;
  policy.stall = settings.stall;
  policy.busyBudgetMs = settings.busyBudgetMs;
  if (policy.bases.empty()) policy.bases.push_back("");
  if (settings.maxBytesPerSecond > 0) {
    policy.rate = std::make_shared<RateLimit>(settings.maxBytesPerSecond);
    // A transfer waiting on the cap is not stalled: the floor stays below
    // what the cap leaves each of the read-ahead's transfers.
    const uint64_t share = settings.maxBytesPerSecond / kCappedTransfersFloorShare;
    if (share < policy.stall.floorBytesPerSecond) {
      policy.stall.floorBytesPerSecond = static_cast<DWORD>(share);
    }
  }
  return policy;
}
