// A segment of a new file made against the old regions it copies: small
// where the old file holds its content, whatever was inserted before it,
// and refused against any other reference or size.
#include "delta/segment.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/noise.h"

namespace {

TEST(SegmentTest, AShiftedStretchComesSmallAndWhole) {
  const std::string old = Noise(256 * 1024, 1);
  // 1,000 bytes inserted early; a 4 KiB block changed inside the stretch.
  std::string updated = old.substr(0, 5000) + Noise(1000, 2) + old.substr(5000);
  updated.replace(120000, 4096, Noise(4096, 3));
  const uint64_t from = 100000, size = 64 * 1024;
  BlockIndex index(Bytes(old), old.size(), 512);
  const std::vector<Region> regions =
      index.RegionsFor(Bytes(updated) + from, size, 4096, 2 * size);
  ASSERT_FALSE(regions.empty());
  const std::string reference = ReferenceOf(Bytes(old), old.size(), regions);
  std::string frame, why;
  ASSERT_TRUE(EncodeAgainst(reference, Bytes(updated) + from, size, 3, &frame, &why)) << why;
  EXPECT_LT(frame.size(), 6000u) << "the changed block and little else";

  std::string out(size, '\0');
  ASSERT_TRUE(DecodeAgainst(reference, frame, reinterpret_cast<uint8_t*>(&out[0]), size, &why))
      << why;
  EXPECT_TRUE(out == updated.substr(from, size));

  struct Case {
    const char* name;
    std::string reference;
    std::string frame;
    uint64_t size;
  };
  std::string flipped = frame;
  flipped[flipped.size() / 2] ^= 0x20;
  const Case refused[] = {
      {"AnotherReference", Noise(reference.size(), 4), frame, size},
      {"NoReference", "", frame, size},
      {"Shorter", reference, frame, size - 1},
      {"Longer", reference, frame, size + 1},
      {"Corrupt", reference, flipped, size},
      {"CutShort", reference, frame.substr(0, frame.size() - 10), size},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::string into(c.size, '\0');
    EXPECT_FALSE(DecodeAgainst(c.reference, c.frame, reinterpret_cast<uint8_t*>(&into[0]), c.size,
                               &why));
  }
}

TEST(SegmentTest, ARegionPastTheOldFileMakesNoReference) {
  const std::string old = Noise(1000, 5);
  EXPECT_EQ(ReferenceOf(Bytes(old), old.size(), {{100, 200}, {500, 500}}).size(), 700u);
  EXPECT_TRUE(ReferenceOf(Bytes(old), old.size(), {{100, 200}, {900, 101}}).empty());
  EXPECT_TRUE(ReferenceOf(Bytes(old), old.size(), {{UINT64_MAX, 2}}).empty());
}

}  // namespace
