// The old regions a stretch of a new file copies, found on small files of
// noise: shifted by an insertion, moved far away, copied twice, nowhere, and
// more than the budget allows.
#include "delta/block_match.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/noise.h"

namespace {

const uint32_t kBlock = 64;

// Whether old[offset, offset + size) lies within one of the regions.
bool Covered(const std::vector<Region>& regions, uint64_t offset, uint64_t size) {
  for (const Region& region : regions) {
    if (region.offset <= offset && offset + size <= region.offset + region.size) return true;
  }
  return false;
}

TEST(BlockIndexTest, TheRollingHashIsTheHashOfTheWindow) {
  const std::string bytes = Noise(300, 1);
  // Rolled from the start, the hash at every position is the window's own.
  BlockIndex index(Bytes(bytes), bytes.size(), kBlock);
  std::vector<Region> regions = index.RegionsFor(Bytes(bytes) + 37, 200, 0, 1 << 20);
  ASSERT_EQ(regions.size(), 1u) << "found at its own place, 37 bytes in";
  EXPECT_EQ(regions[0].offset, 37u);
  EXPECT_EQ(regions[0].size, 200u);
}

TEST(BlockIndexTest, RegionsOfShiftedMovedAndCopiedContent) {
  const std::string old = Noise(64 * 1024, 2);
  BlockIndex index(Bytes(old), old.size(), kBlock);
  struct Case {
    const char* name;
    std::string stretch;
    std::vector<std::pair<uint64_t, uint64_t>> covers;  // old ranges the regions must cover
    size_t regions;
  };
  const Case cases[] = {
      // 1,000 bytes later in the new file than in the old (an insertion
      // before it): the region is the old place, less the insertion.
      {"Shifted", old.substr(20000, 8000), {{20000, 8000}}, 1},
      // Content from the far end, a move.
      {"Moved", old.substr(60000, 4000), {{60000, 4000}}, 1},
      // Two halves from two places, the second copied from early on.
      {"Copied", old.substr(30000, 3000) + old.substr(1000, 3000), {{30000, 3000}, {1000, 3000}}, 2},
      // New bytes, found nowhere.
      {"New", Noise(8000, 3), {}, 0},
      // An edit inside: 3,000 old bytes, 50 new ones, 3,000 more.
      {"Edited", old.substr(10000, 3000) + Noise(50, 4) + old.substr(13050, 3000),
       {{10000, 6050}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Region> regions = index.RegionsFor(Bytes(c.stretch), c.stretch.size(), 256, 1 << 20);
    EXPECT_EQ(regions.size(), c.regions);
    for (const auto& [offset, size] : c.covers) EXPECT_TRUE(Covered(regions, offset, size)) << offset;
    for (size_t i = 1; i < regions.size(); ++i) {
      EXPECT_GT(regions[i].offset, regions[i - 1].offset + regions[i - 1].size) << "sorted, merged";
    }
  }
}

TEST(BlockIndexTest, TheBudgetKeepsTheMostMatched) {
  const std::string old = Noise(64 * 1024, 5);
  BlockIndex index(Bytes(old), old.size(), kBlock);
  // 3,000 bytes from one place, 1,000 from another: the first has more
  // blocks, and only one region of the stretch's size fits.
  const std::string stretch = old.substr(40000, 3000) + old.substr(5000, 1000);
  std::vector<Region> regions = index.RegionsFor(Bytes(stretch), stretch.size(), 0, 4000);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].offset, 40000u);
  EXPECT_EQ(regions[0].size, 4000u);
}

TEST(BlockIndexTest, BlocksAllAlikeTeachNothing) {
  const std::string zeros(16 * 1024, '\0');
  BlockIndex index(Bytes(zeros), zeros.size(), kBlock);
  EXPECT_TRUE(index.RegionsFor(Bytes(zeros), 4096, 0, 1 << 20).empty());
  BlockIndex empty(Bytes(zeros), 10, kBlock);  // not one whole block
  EXPECT_TRUE(empty.RegionsFor(Bytes(zeros), 4096, 0, 1 << 20).empty());
}

}  // namespace
