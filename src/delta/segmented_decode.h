// A segmented patch (delta/segmented_patch.h) applied to the installed
// file, one segment at a time: its frame and its reference are read from
// the two files, decoded into a buffer, checked by the segment's SHA-256
// and written in place. What one segment needs is bounded
// (kMaxSegmentBytes, kMaxReferenceBytes and its frame), whatever the
// file's size, and a decode cut short keeps the segments before the cut.
#ifndef ORVANEL_DELTA_SEGMENTED_DECODE_H_
#define ORVANEL_DELTA_SEGMENTED_DECODE_H_

#include <cstdint>
#include <functional>
#include <string>

#include "delta/segmented_patch.h"

// Whether the file at path starts as a segmented patch does: its blob is
// not one zstd frame.
bool IsSegmentedPatch(const char* path);

struct SegmentHooks {
  // Asked before each segment; true ends the decode where it stands.
  std::function<bool()> stop;
  // Told, after each segment is checked and durable in output, how many of
  // output's bytes now are.
  std::function<void(uint64_t decoded)> decoded;
};

// Where a segment's frame comes from: a container on disk, or the pieces
// of a blob as they arrive. False, with why (nothing: the launcher is
// closing), when it cannot be had.
using FrameSource =
    std::function<bool(const SegmentEntry& entry, std::string* frame, std::string* why)>;

// Decodes patch (its header, read) against old into output, which must
// come to exactly outputSize bytes, each segment's frame from frames; kept,
// hooks and the result as for DecodeSegmented.
bool DecodeSegmentedWith(const SegmentedPatch& patch, const char* old, const char* output,
                         uint64_t outputSize, uint64_t kept, const SegmentHooks& hooks,
                         const FrameSource& frames, std::string* why);

// Decodes the segmented patch in container against old into output, which
// must come to exactly outputSize bytes. kept: how many of output's first
// bytes an earlier decode of the same container left checked and durable;
// the decode goes on from there when it is where a segment starts and
// output holds that much, else from the start, output made anew. True when
// output is whole. Otherwise why says what was refused (nothing when hooks
// stopped it), and output holds the segments decoded so far.
bool DecodeSegmented(const char* container, const char* old, const char* output,
                     uint64_t outputSize, uint64_t kept, const SegmentHooks& hooks,
                     std::string* why);

#endif  // ORVANEL_DELTA_SEGMENTED_DECODE_H_
