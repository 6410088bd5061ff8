// The container of a patch for a file past zstd's window: a header of text
// lines that says how the new file is cut into segments and which regions
// of the old file each segment's reference is made of, then each segment's
// zstd frame (delta/segment.h), one after the other.
//
//   orvanel-segments 1
//   size NEW_SIZE
//   segment OFFSET SIZE SHA256 FRAME_SIZE OLD:LENGTH OLD:LENGTH ...
//   ...
//   end
//
// The segments follow each other from 0 and cover the new file exactly;
// each is checked by its SHA-256 as soon as it is decoded, so that a
// transfer or a decode cut short keeps the segments before it. The header
// comes from the network: it is read strictly, and every size a decoder
// would allocate for is bounded.
#ifndef ORVANEL_DELTA_SEGMENTED_PATCH_H_
#define ORVANEL_DELTA_SEGMENTED_PATCH_H_

#include <cstdint>
#include <string>
#include <vector>

#include "delta/block_match.h"
#include "trust/crypto.h"

// The most a segment may hold, and the most its reference may: together
// they bound what decoding one segment needs, whatever the file's size.
const uint64_t kMaxSegmentBytes = 256ull << 20;
const uint64_t kMaxReferenceBytes = 512ull << 20;
// The most regions one reference may be made of, and the longest header.
const size_t kMaxRegions = 64;
const uint64_t kMaxSegmentHeader = 16ull << 20;
// The header's first line: what tells a segmented patch from a zstd frame.
extern const char kSegmentMagic[];  // "orvanel-segments 1"

struct SegmentEntry {
  uint64_t offset = 0;  // in the new file
  uint64_t size = 0;
  Sha256Digest sha256{};  // of the new bytes
  uint64_t frameOffset = 0;  // in the container, from its start
  uint64_t frameSize = 0;
  std::vector<Region> regions;  // of the old file: the reference, in order
};

struct SegmentedPatch {
  uint64_t size = 0;  // the new file's
  std::vector<SegmentEntry> segments;
};

// The header of patch (frame offsets are not written: the frames follow
// the header in order).
std::string SegmentHeader(const SegmentedPatch& patch);

// Reads the header at the start of a container of containerSize bytes, for
// an old file of oldSize bytes, setting each segment's frame offset; false,
// with why, on anything else: a line out of form, segments that do not
// follow each other or do not cover the file, a segment or a reference past
// its bound, a region past the old file, frames that do not fill the
// container exactly.
bool ParseSegmentHeader(const std::string& text, uint64_t oldSize, uint64_t containerSize,
                        SegmentedPatch* patch, std::string* why);

#endif  // ORVANEL_DELTA_SEGMENTED_PATCH_H_
