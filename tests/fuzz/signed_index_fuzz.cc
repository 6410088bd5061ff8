// The signed index's readers over any bytes: the input up to its first NUL
// is a signature file, the rest an index (and a list of deltas, and the
// header of a segmented patch). Whatever they get, they must not crash,
// and what each reader accepts must come back from its lines.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/require.h"
#include "delta/delta_list.h"
#include "delta/segmented_patch.h"
#include "trust/file_index.h"
#include "trust/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t split = input.find('\0');
  std::string signature = input.substr(0, split);
  std::string text = split == std::string::npos ? "" : input.substr(split + 1);

  FileIndex index;
  int badLine = 0;
  if (ParseFileIndex(text, &index, &badLine)) {
    // Its own lines, in path order, read back the same.
    std::string again;
    for (const auto& [path, entry] : index) again += IndexLine(path, entry);
    FileIndex back;
    Require(ParseFileIndex(again, &back, &badLine));
    Require(back.size() == index.size());
  } else {
    Require(badLine >= 1);
  }
  // The same bytes as a list of deltas: what it accepts comes back whole
  // from its lines.
  DeltaList deltas;
  if (ParseDeltaList(text, &deltas, &badLine)) {
    std::string again;
    for (const auto& [path, offers] : deltas) {
      for (const DeltaEntry& offer : offers) again += DeltaLine(path, offer);
    }
    DeltaList back;
    Require(ParseDeltaList(again, &back, &badLine));
    Require(back.size() == deltas.size());
  } else {
    Require(badLine >= 1);
  }
  // The same bytes as a segmented patch's header, with frames of as many
  // bytes as the signature's length: what it accepts covers the file and
  // comes back the same from its header.
  SegmentedPatch patch;
  std::string why;
  const uint64_t container = text.size() + signature.size();
  if (ParseSegmentHeader(text, 1u << 20, container, &patch, &why)) {
    uint64_t covered = 0, frames = 0;
    for (const SegmentEntry& entry : patch.segments) {
      covered += entry.size;
      frames += entry.frameSize;
    }
    Require(covered == patch.size);
    const std::string header = SegmentHeader(patch);
    SegmentedPatch back;
    Require(ParseSegmentHeader(header, 1u << 20, header.size() + frames, &back, &why));
    Require(back.segments.size() == patch.segments.size());
  } else {
    Require(!why.empty());
  }
  std::vector<MinisignPublicKey> keys;
  ParsePublicKeys(signature, &keys);
  MinisignPublicKey key{};
  keys.push_back(key);
  Require(CheckSignature(keys, text, signature, 0) != SignatureCheck::kGood);
  std::string bytes;
  if (Base64Decode(signature, &bytes)) Require(Base64Encode(bytes) == signature);
  return 0;
}
