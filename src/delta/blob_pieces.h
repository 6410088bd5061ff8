// A large patch in segments fetched a piece at a time, each piece used and
// let go before the next: the header from the blob's first piece, then the
// segments' frames in order, so that the blob never stands whole on the
// disk beside the file it makes (its pieces never touch the disk at all).
// The pieces come through the retries and mirrors of any transfer; what
// they make is checked segment by segment and, once whole, as any file.
#ifndef ORVANEL_DELTA_BLOB_PIECES_H_
#define ORVANEL_DELTA_BLOB_PIECES_H_

#include <cstdint>
#include <functional>
#include <string>

#include "delta/delta_list.h"
#include "delta/segmented_patch.h"
#include "transfer/retry.h"

// A blob past this size comes in pieces: a patch in segments by its
// header and frames, a compressed copy in pieces of kCopyPieceBytes.
const uint64_t kPiecedBlobBytes = 1u << 20;
const uint64_t kCopyPieceBytes = 16u << 20;

class BlobPieces {
 public:
  BlobPieces(const RetryPolicy& policy, CCallback* callback, const DeltaEntry& offer,
             const std::function<void(const std::string&)>& note)
      : policy_(policy), callback_(callback), offer_(offer), note_(note) {}

  // The blob's bytes [from, from + size), in bytes. A piece asks for at
  // least a few MiB (the frames of small segments come many to a request),
  // and what came past what was asked serves the next read. False, with
  // why (nothing when the launcher is closing), when they cannot be had.
  bool Read(uint64_t from, uint64_t size, std::string* bytes, std::string* why);

  // The header of the patch the blob is, for an old file of oldSize bytes.
  // kNotSegmented: the blob is no patch in segments, or the server takes
  // no ranges (it answered with the whole blob): it is fetched whole.
  enum Head { kRead, kNotSegmented, kFailed };
  Head ReadHeader(uint64_t oldSize, SegmentedPatch* patch, std::string* why);

  // Whether the last read failed because the server answered with the
  // whole blob: it takes no ranges.
  bool refusedRanges() const { return refusedRanges_; }

 private:
  const RetryPolicy& policy_;
  CCallback* callback_;
  const DeltaEntry& offer_;
  const std::function<void(const std::string&)>& note_;
  uint64_t carriedFrom_ = 0;
  std::string carried_;  // bytes of the blob from carriedFrom_ on
  bool refusedRanges_ = false;
};

#endif  // ORVANEL_DELTA_BLOB_PIECES_H_
