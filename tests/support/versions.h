// Small helpers of the update tests: a Version from four numbers, a URL
// under the launcher's base URL, and one run of the worker.
#ifndef ORVANEL_TESTS_SUPPORT_VERSIONS_H_
#define ORVANEL_TESTS_SUPPORT_VERSIONS_H_

#include <memory>
#include <string>

#include "base/version.h"
#include "update/settings.h"
#include "update/download_file.h"

inline Version V(int a, int b, int c, int d) {
  return Version{{static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(c),
                  static_cast<int16_t>(d)}};
}

inline std::string Url(const std::string& tail) {
  return std::string(kUpdateBaseUrl) + "/" + tail;
}

// Starts the update worker from an installed version and waits until it has
// ended; the object stays for a look at its fields. (On the heap: its tables
// take megabytes.)
// settings: what the worker is built with.
inline std::unique_ptr<CDownloadFile> RunWorkerWith(const Version& installed,
                                                    const UpdateSettings& settings) {
  SetInstalledVersion(installed);
  auto download = std::make_unique<CDownloadFile>(settings);
  download->WaitForWorker();
  return download;
}

// The plain walk at the product's base URL: no retries; keys, the
// publisher's keys the worker trusts (none by default).
inline std::unique_ptr<CDownloadFile> RunWorker(const Version& installed,
                                                const char* keys = kUpdatePublicKeys) {
  return RunWorkerWith(installed, UpdateSettings{kUpdateBaseUrl, keys, 0, 1000, StallRules()});
}

#endif  // ORVANEL_TESTS_SUPPORT_VERSIONS_H_
