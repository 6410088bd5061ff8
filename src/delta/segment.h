// One segment of a patch for a file past zstd's window: a stretch of the
// new file compressed against a reference made of the old file's regions
// its content comes from (BlockIndex), in a zstd frame of its own that
// carries its checksum. A file is cut into such segments so that the
// window each needs (reference and segment together) stays small, whatever
// the file's size.
#ifndef ORVANEL_DELTA_SEGMENT_H_
#define ORVANEL_DELTA_SEGMENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "delta/block_match.h"

// The reference of a segment: its old regions, one after the other. The
// regions must lie within the old file.
std::string ReferenceOf(const uint8_t* old, uint64_t oldSize, const std::vector<Region>& regions);

// Compresses size bytes against reference at level (long-distance matching,
// a window over both, the frame's checksum); false, with why, when the two
// together pass 2 GiB or the encoder fails.
bool EncodeAgainst(const std::string& reference, const uint8_t* bytes, uint64_t size, int level,
                   std::string* frame, std::string* why);

// Decodes frame against reference into out, which must come to exactly
// size bytes; false, with why, for anything else: a frame that is corrupt,
// made against another reference (its checksum), asks for a window past
// 2 GiB, or decodes to another size. out is size bytes long.
bool DecodeAgainst(const std::string& reference, const std::string& frame, uint8_t* out,
                   uint64_t size, std::string* why);

#endif  // ORVANEL_DELTA_SEGMENT_H_
