// The publisher's patches and compressed copies: patch.deltas, the signed
// list of what the server offers besides its whole files, and the blobs it
// names (blobs/SHA256.zst).
#ifndef ORVANEL_TOOLS_PUBLISH_DELTAS_H_
#define ORVANEL_TOOLS_PUBLISH_DELTAS_H_

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "publish/plan.h"
#include "trust/minisign.h"

namespace publish {

struct DeltaSettings {
  int level = 3;  // zstd's
  uint64_t segmentBytes = 0;  // a patch's segments (0: only past 768 MiB, of 32 MiB)
  std::ostream* progress = nullptr;  // lines on the segments of long files
};

// For each planned file of the version folderName: a zstd patch from its
// previous copy on the server (when it has one, and the patch is smaller
// than the compressed copy) and the whole file compressed (when clearly
// smaller than the file), stored as blobs/SHA256.zst, and their lines
// appended to signedList (patch.deltas as it was signed), which is then
// written and signed with key as patch.deltas.minisig. "" or why not.
std::string WriteDeltas(const std::filesystem::path& server, const std::filesystem::path& build,
                        const std::string& folderName, const std::vector<PlannedFile>& planned,
                        const DeltaSettings& settings, const MinisignSecretKey& key,
                        int expiresInDays,
                        const std::string& signedList);

// Takes the version folderName's lines out of signedList (patch.deltas as
// it was signed), signed again with key, and removes the blobs no line
// names any more. "" or why not; a server without a list stays as it is.
std::string RetractDeltas(const std::filesystem::path& server, const std::string& folderName,
                          const MinisignSecretKey& key, int expiresInDays,
                          const std::string& signedList);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_DELTAS_H_
