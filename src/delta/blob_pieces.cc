#include "delta/blob_pieces.h"

#include <algorithm>

namespace {

// The first piece: enough for the header of a patch of some hundreds of
// segments; a longer header is read again whole, up to its bound.
const uint64_t kHeadBytes = 64u << 10;
// The least a piece asks for, the header's piece apart: small segments'
// frames come many to a request, and what is carried stays this small.
const uint64_t kLeastPieceBytes = 4u << 20;

}  // namespace

bool BlobPieces::Read(uint64_t from, uint64_t size, std::string* bytes, std::string* why) {
  bytes->clear();
  if (from >= carriedFrom_ && from < carriedFrom_ + carried_.size()) {
    const uint64_t skip = from - carriedFrom_;
    bytes->assign(carried_, skip, std::min<uint64_t>(size, carried_.size() - skip));
    if (bytes->size() == size) {  // all of it carried: the rest stays for the next read
      carried_.erase(0, skip + size);
      carriedFrom_ = from + size;
      return true;
    }
  }
  carried_.clear();
  const uint64_t at = from + bytes->size();
  Piece piece;
  piece.from = at;
  piece.total = offer_.size;
  const uint64_t wanted = size - bytes->size();
  piece.size = std::min(offer_.size - at, from == 0 ? wanted : std::max(wanted, kLeastPieceBytes));
  std::string got;
  const TransferResult result =
      DownloadPieceWithRetries(policy_, BlobPathOf(offer_.blob), piece, callback_, note_, &got);
  if (result.result != S_OK) {
    refusedRanges_ = result.cut == TransferResult::kTooLong && result.status == 200;
    *why = callback_->Closing() ? "" : "cannot be fetched: " + result.Cause();
    return false;
  }
  bytes->append(got, 0, wanted);
  carriedFrom_ = at + wanted;
  carried_ = got.substr(wanted);
  return true;
}

BlobPieces::Head BlobPieces::ReadHeader(uint64_t oldSize, SegmentedPatch* patch, std::string* why) {
  std::string head;
  if (!Read(0, std::min(offer_.size, kHeadBytes), &head, why)) {
    return refusedRanges_ ? kNotSegmented : kFailed;
  }
  const std::string magic = std::string(kSegmentMagic) + "\n";
  if (head.compare(0, magic.size(), magic) != 0) return kNotSegmented;
  // A header longer than the first piece is read again, whole.
  if (head.find("\nend\n") == std::string::npos && head.size() < offer_.size &&
      !Read(0, std::min(offer_.size, kMaxSegmentHeader), &head, why)) {
    return kFailed;
  }
  if (!ParseSegmentHeader(head, oldSize, offer_.size, patch, why)) return kFailed;
  // What came past the header is the first frames'.
  const uint64_t frames = patch->segments.empty() ? offer_.size : patch->segments[0].frameOffset;
  carriedFrom_ = frames;
  carried_ = head.size() > frames ? head.substr(frames) : std::string();
  return kRead;
}
