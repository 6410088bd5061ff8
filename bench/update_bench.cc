// Drives the update engine once against a server and prints the wall time,
// the files, the outcome, the bytes moved and the files that came as
// patches:
//   update_bench SERVER_BASE_URL [RETRIES [PUBLIC_KEY]]
// Run in an installation folder whose System.ini is older than the manifest.
// The launcher's fixed base URL is sent to SERVER_BASE_URL; with RETRIES,
// the engine is built for SERVER_BASE_URL itself with that many retries
// (and so resumes), and with PUBLIC_KEY it checks signatures (and takes
// patches and compressed copies).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "config/installed_version.h"
#include "support/nginx_server.h"
#include "update/settings.h"
#include "update/download_file.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    fprintf(stderr, "usage: update_bench SERVER_BASE_URL [RETRIES [PUBLIC_KEY]]\n");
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
    settings = UpdateSettings{argv[1], argc == 4 ? argv[3] : "", atoi(argv[2]), 1000, StallRules()};
  }
  auto start = std::chrono::steady_clock::now();
  auto download = std::make_unique<CDownloadFile>(settings);
  download->WaitForWorker();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool complete = download->upToDate.load() == 1;
  int files = download->filesDone.load();
  unsigned long long moved = download->callback.bytesArrived.load();
  int patched = download->callback.filesPatched.load();
  download.reset();
  printf("%.3f %d %s %llu %d\n", seconds, files, complete ? "complete" : "FAILED", moved, patched);
  return complete ? 0 : 1;
}
