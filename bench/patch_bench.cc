// The engine's own patch calls, alone, for bench/deltas.sh to time beside
// the zstd, xdelta3 and bsdiff tools:
//   patch_bench encode BASE TARGET PATCH LEVEL   what the publisher makes
//   patch_bench decode PATCH BASE OUTPUT SIZE    what the launcher applies
//   patch_bench segments BASE TARGET PATCH LEVEL KIB
//                                                 a patch in segments (0 KiB:
//                                                 the publisher's default)
// decode takes either kind.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "delta/segmented_decode.h"
#include "delta/zstd_file.h"
#include "publish/segments.h"

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (!((command == "encode" || command == "decode") && argc == 6) &&
      !(command == "segments" && argc == 7)) {
    fprintf(stderr,
            "usage: patch_bench encode BASE TARGET PATCH LEVEL\n"
            "       patch_bench segments BASE TARGET PATCH LEVEL KIB\n"
            "       patch_bench decode PATCH BASE OUTPUT SIZE\n");
    return 2;
  }
  std::string why;
  bool ok = false;
  if (command == "encode") {
    ok = EncodeFile(argv[2], argv[3], argv[4], atoi(argv[5]), &why);
  } else if (command == "segments") {
    why = publish::EncodeSegments(argv[2], argv[3], argv[4], atoi(argv[5]),
                                  strtoull(argv[6], nullptr, 10) << 10, nullptr);
    ok = why.empty();
  } else if (IsSegmentedPatch(argv[2])) {
    ok = DecodeSegmented(argv[2], argv[3], argv[4], strtoull(argv[5], nullptr, 10), 0,
                         SegmentHooks(), &why);
  } else {
    ok = DecodePatch(argv[2], argv[3], argv[4], strtoull(argv[5], nullptr, 10), &why);
  }
  if (!ok) fprintf(stderr, "%s\n", why.c_str());
  return ok ? 0 : 1;
}
