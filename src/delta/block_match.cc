#include "delta/block_match.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace {

// A polynomial hash modulo 2^64 over a window of bytes, rolled one byte at
// a time: out goes the oldest byte times base^(n-1), in comes the next.
const uint64_t kBase = 0x100000001b3ull;
// Blocks that share a hash with this many others are left out: a file of
// zeros has one hash for all of its blocks, and no shift to learn from it.
const size_t kMostAlike = 8;

// The bytes the regions cover together.
uint64_t UnionSize(std::vector<Region> regions) {
  std::sort(regions.begin(), regions.end(),
            [](const Region& a, const Region& b) { return a.offset < b.offset; });
  uint64_t total = 0, end = 0;
  for (const Region& region : regions) {
    const uint64_t from = std::max(region.offset, end);
    const uint64_t to = region.offset + region.size;
    if (to > from) total += to - from;
    end = std::max(end, to);
  }
  return total;
}

}  // namespace

uint64_t BlockIndex::HashOf(const uint8_t* bytes, uint32_t size) {
  uint64_t hash = 0;
  for (uint32_t i = 0; i < size; ++i) hash = hash * kBase + bytes[i] + 1;
  return hash;
}

BlockIndex::BlockIndex(const uint8_t* old, uint64_t size, uint32_t blockSize,
                       const std::function<void(uint64_t)>& indexed)
    : old_(old), size_(size), blockSize_(blockSize), dropFactor_(1) {
  for (uint32_t i = 1; i < blockSize; ++i) dropFactor_ *= kBase;
  const uint64_t count = blockSize == 0 ? 0 : size / blockSize;
  blocks_.reserve(count);
  for (uint64_t block = 0; block < count; ++block) {
    blocks_.emplace_back(HashOf(old + block * blockSize, blockSize), block * blockSize);
    const uint64_t end = (block + 1) * blockSize;
    if (indexed && (end % (64u << 20) < blockSize || block + 1 == count)) indexed(end);
  }
  std::sort(blocks_.begin(), blocks_.end());
  // About eight bits a block, at least 2^16: most positions of a stretch
  // that match no block are told so by one bit.
  int bits = 16;
  while (bits < 30 && (1ull << bits) < count * 8) ++bits;
  filterShift_ = 64 - bits;
  filter_.assign((1ull << bits) / 64, 0);
  for (const auto& [hash, offset] : blocks_) {
    const uint64_t bit = hash >> filterShift_;
    filter_[bit / 64] |= 1ull << (bit % 64);
  }
}

std::vector<Region> BlockIndex::RegionsFor(const uint8_t* stretch, uint64_t size, uint64_t margin,
                                           uint64_t budget) const {
  std::map<int64_t, uint64_t> votes;  // shift -> blocks found at it
  const uint32_t n = blockSize_;
  if (n == 0 || size < n || blocks_.empty()) return {};
  uint64_t hash = HashOf(stretch, n);
  for (uint64_t at = 0; at + n <= size;) {
    bool found = false;
    if (MayHold(hash)) {
      auto first = std::lower_bound(blocks_.begin(), blocks_.end(), std::make_pair(hash, uint64_t{0}));
      auto last = first;
      while (last != blocks_.end() && last->first == hash) ++last;
      if (first != last && static_cast<size_t>(last - first) <= kMostAlike) {
        for (auto block = first; block != last; ++block) {
          if (memcmp(old_ + block->second, stretch + at, n) == 0) {
            ++votes[static_cast<int64_t>(block->second) - static_cast<int64_t>(at)];
            found = true;
          }
        }
      }
    }
    // After a block is found the next one is likely right after it.
    const uint64_t next = found ? at + n : at + 1;
    if (next + n > size) break;
    if (found) {
      hash = HashOf(stretch + next, n);
    } else {
      hash = (hash - (stretch[at] + 1ull) * dropFactor_) * kBase + stretch[at + n] + 1;
    }
    at = next;
  }
  // The shifts most blocks share first; each as the old region the whole
  // stretch would cover there.
  std::vector<std::pair<uint64_t, int64_t>> ranked;
  for (const auto& [shift, count] : votes) ranked.emplace_back(count, shift);
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  std::vector<Region> regions;
  for (const auto& [count, shift] : ranked) {
    const int64_t from = std::max<int64_t>(0, shift - static_cast<int64_t>(margin));
    const int64_t to = std::min<int64_t>(static_cast<int64_t>(size_),
                                         shift + static_cast<int64_t>(size + margin));
    if (to <= from) continue;
    regions.push_back(Region{static_cast<uint64_t>(from), static_cast<uint64_t>(to - from)});
    // Too much beside the better ones: left out (a smaller one may fit).
    if (UnionSize(regions) > budget) regions.pop_back();
  }
  // Sorted by offset, overlaps merged.
  std::sort(regions.begin(), regions.end(),
            [](const Region& a, const Region& b) { return a.offset < b.offset; });
  std::vector<Region> merged;
  for (const Region& region : regions) {
    if (!merged.empty() && region.offset <= merged.back().offset + merged.back().size) {
      const uint64_t end = std::max(merged.back().offset + merged.back().size,
                                    region.offset + region.size);
      merged.back().size = end - merged.back().offset;
    } else {
      merged.push_back(region);
    }
  }
  return merged;
}
