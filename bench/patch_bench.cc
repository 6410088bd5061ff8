// The engine's own patch calls, alone, for bench/deltas.sh to time beside
// the zstd, xdelta3 and bsdiff tools:
//   patch_bench encode BASE TARGET PATCH LEVEL   what the publisher makes
//   patch_bench decode PATCH BASE OUTPUT SIZE    what the launcher applies
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delta/zstd_file.h"

int main(int argc, char** argv) {
  if (argc != 6 || (strcmp(argv[1], "encode") != 0 && strcmp(argv[1], "decode") != 0)) {
    fprintf(stderr,
            "usage: patch_bench encode BASE TARGET PATCH LEVEL\n"
            "       patch_bench decode PATCH BASE OUTPUT SIZE\n");
    return 2;
  }
  std::string why;
  bool ok = strcmp(argv[1], "encode") == 0
                ? EncodeFile(argv[2], argv[3], argv[4], atoi(argv[5]), &why)
                : DecodePatch(argv[2], argv[3], argv[4], strtoull(argv[5], nullptr, 10), &why);
  if (!ok) fprintf(stderr, "%s\n", why.c_str());
  return ok ? 0 : 1;
}
