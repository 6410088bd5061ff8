// The publisher's patches for files past zstd's window: the new file cut
// into segments, each compressed against the regions of the old file its
// content lies in (delta/segmented_patch.h), on both cores, in memory that
// stays bounded whatever the files' sizes.
#ifndef ORVANEL_TOOLS_PUBLISH_SEGMENTS_H_
#define ORVANEL_TOOLS_PUBLISH_SEGMENTS_H_

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace publish {

// A segment's size when none is asked for: its reference and its frame fit
// well within a launcher's 512 MiB, and a kill loses at most that much.
const uint64_t kDefaultSegmentBytes = 32ull << 20;

// One frame's encoder takes about 2.2 times its window (both files), and
// zstd's window stops at 2 GiB: past this the patch comes in segments, so
// that the publisher stays within 2 GiB of memory. The segments' frames
// cost some tens of bytes each over one frame's.
const uint64_t kOneFrameBytes = 768ull << 20;

// Whether a patch from a file of baseSize bytes to one of targetSize comes
// in segments: when the two pass kOneFrameBytes, or, with segmentBytes
// given (a lowered size, for tests), when the new file is longer than one
// segment.
bool WantsSegments(uint64_t baseSize, uint64_t targetSize, uint64_t segmentBytes);

// Writes into output (made anew) the segmented patch from base to target,
// segments of segmentBytes (0: the default) at level; progress hears how
// many segments are done of how many. "" or why not (no output then).
std::string EncodeSegments(const std::filesystem::path& base, const std::filesystem::path& target,
                           const std::filesystem::path& output, int level, uint64_t segmentBytes,
                           const std::function<void(size_t done, size_t count)>& progress);

}  // namespace publish

#endif  // ORVANEL_TOOLS_PUBLISH_SEGMENTS_H_
