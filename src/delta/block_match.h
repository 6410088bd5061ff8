// Where a new file's content lies in an old one, for patches of files past
// zstd's window: the old file's blocks indexed by a rolling hash, and for a
// stretch of the new file the old regions its content most likely comes
// from. An insertion shifts content by its length; a move puts it far away;
// a copy puts the same old block under two places of the new file. Each
// shows as a shift (old offset minus new offset) that many blocks share.
#ifndef ORVANEL_DELTA_BLOCK_MATCH_H_
#define ORVANEL_DELTA_BLOCK_MATCH_H_

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

struct Region {
  uint64_t offset;
  uint64_t size;
};

class BlockIndex {
 public:
  // Indexes each whole block of blockSize bytes of old, at offsets that are
  // multiples of blockSize. old must outlive the index. indexed, when
  // given, hears every so often how many of old's first bytes are indexed
  // (a caller that maps a large file lets those pages go).
  BlockIndex(const uint8_t* old, uint64_t size, uint32_t blockSize,
             const std::function<void(uint64_t)>& indexed = nullptr);

  // The old file's regions a stretch of the new file most likely copies:
  // for each shift at which blocks of the stretch were found, the old bytes
  // the whole stretch would cover at that shift, widened by margin on each
  // side; the shifts most blocks share first, at most budget bytes in all,
  // overlaps merged, sorted by offset. Empty when no block was found.
  std::vector<Region> RegionsFor(const uint8_t* stretch, uint64_t size, uint64_t margin,
                                 uint64_t budget) const;

  // The rolling hash of size bytes (exposed for its test).
  static uint64_t HashOf(const uint8_t* bytes, uint32_t size);

 private:
  // Whether a block with this hash may be in the old file.
  bool MayHold(uint64_t hash) const {
    const uint64_t bit = hash >> filterShift_;
    return (filter_[bit / 64] >> (bit % 64)) & 1;
  }

  const uint8_t* old_;
  uint64_t size_;
  uint32_t blockSize_;
  uint64_t dropFactor_;  // the hash's base to the power blockSize - 1
  std::vector<std::pair<uint64_t, uint64_t>> blocks_;  // (hash, offset), by hash
  std::vector<uint64_t> filter_;  // a bit for each hash's top bits
  int filterShift_;
};

#endif  // ORVANEL_DELTA_BLOCK_MATCH_H_
