// Drives the update engine once against a server and prints the wall time,
// the files, the outcome, the bytes moved and the files that came as
// patches:
//   update_bench SERVER_BASE_URL [RETRIES [PUBLIC_KEY [RATE]]]
// Run in an installation folder whose System.ini is older than the manifest.
// The launcher's fixed base URL is sent to SERVER_BASE_URL; with RETRIES,
// the engine is built for SERVER_BASE_URL itself with that many retries
// (and so resumes), and with PUBLIC_KEY ("" for none) it checks signatures
// (and takes patches and compressed copies). With RATE (500K, 4M) the
// update is capped there, and the rate of each whole 10 s goes to stderr.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "config/launcher_ini.h"

#include "config/installed_version.h"
#include "support/nginx_server.h"
#include "update/settings.h"
#include "update/download_file.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    fprintf(stderr, "usage: update_bench SERVER_BASE_URL [RETRIES [PUBLIC_KEY [RATE]]]\n");
    return 2;
  }
  if (!LoadInstalledVersion()) {
    fprintf(stderr, "no System.ini here\n");
    return 1;
  }
  RedirectingUrlmon redirect(kUpdateBaseUrl, argv[1]);
  platform::ScopedUrlmonApi scoped(&redirect);
  UpdateSettings settings = BuiltInSettings();
  if (argc >= 3) {
    settings = UpdateSettings{argv[1], argc >= 4 ? argv[3] : "", atoi(argv[2]), 1000, StallRules()};
  }
  if (argc == 5 && !ParseRate(argv[4], &settings.maxBytesPerSecond)) {
    fprintf(stderr, "update_bench: %s is not a rate\n", argv[4]);
    return 2;
  }
  auto start = std::chrono::steady_clock::now();
  auto download = std::make_unique<CDownloadFile>(settings);
  // The bytes so far, every 10 ms, for the rate of each 10 s.
  std::vector<std::pair<double, uint64_t>> samples;
  while (download->workerEnded.load() == 0) {
    samples.emplace_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
        download->progress.bytesArrived.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  download->WaitForWorker();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (settings.maxBytesPerSecond > 0) {
    // From the first byte, each whole 10 s against the cap.
    size_t at = 0;
    while (at < samples.size() && samples[at].second == 0) ++at;
    for (size_t next = at; next < samples.size(); ++next) {
      if (samples[next].first - samples[at].first < 10.0) continue;
      double rate = (samples[next].second - samples[at].second) /
                    (samples[next].first - samples[at].first);
      fprintf(stderr, "%.3f\n", rate / static_cast<double>(settings.maxBytesPerSecond));
      at = next;
    }
  }
  bool complete = download->upToDate.load() == 1;
  int files = download->filesDone.load();
  unsigned long long moved = download->progress.bytesArrived.load();
  int patched = download->progress.filesPatched.load();
  download.reset();
  printf("%.3f %d %s %llu %d\n", seconds, files, complete ? "complete" : "FAILED", moved, patched);
  return complete ? 0 : 1;
}
