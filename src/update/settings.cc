#include "update/settings.h"

UpdateSettings BuiltInSettings() {
  return {kUpdateBaseUrl, kUpdatePublicKeys, kUpdateRetries, 1000, StallRules()};
}

RetryPolicy PolicyOf(const UpdateSettings& settings) {
  RetryPolicy policy{SplitList(settings.baseUrls), settings.retries, settings.firstRetryDelayMs,
                     settings.stall};
  if (policy.bases.empty()) policy.bases.push_back("");
  return policy;
}
