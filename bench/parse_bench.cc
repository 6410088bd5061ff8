// Parses a manifest file as the worker does, for a player before every
// version, and prints the seconds the parse took, the versions and files it
// kept, and the process's peak resident memory in KiB:
//   parse_bench MANIFEST
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/text_file.h"
#include "manifest/manifest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: parse_bench MANIFEST\n");
    return 2;
  }
  std::vector<char> text;
  if (ReadTextFile(argv[1], kMaxManifestSize, &text) != TextFileResult::kRead) {
    fprintf(stderr, "parse_bench: %s cannot be read (or passes %lu bytes)\n", argv[1],
            kMaxManifestSize);
    return 1;
  }
  int32_t versionCount = 0;
  std::atomic<int32_t> filesTotal{0};
  std::vector<VersionRecord> records;
  const Version beforeEverything{{INT16_MIN, INT16_MIN, INT16_MIN, INT16_MIN}};
  auto start = std::chrono::steady_clock::now();
  ManifestParse parse = ParseManifestText(text.data(), beforeEverything,
                                          {versionCount, filesTotal, records});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  printf("%.3f %d %d %ld %s\n", seconds, versionCount, filesTotal.load(), usage.ru_maxrss,
         parse.complete ? "complete" : "ERROR");
  return parse.complete ? 0 : 1;
}
