// Patches in segments, made by the publisher and applied as a launcher
// does: small for the changes a release makes (insertions, content moved
// far away or copied), whole for any change, refused against anything but
// their own base, and a decode stopped between segments goes on from there.
#include "publish/segments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "delta/segmented_decode.h"
#include "support/noise.h"
#include "support/scratch_dir.h"

namespace {

// A 1 MiB file plus a few bytes is 17 segments of this size: 16 full ones and one short one.
const uint64_t kSegment = 64 * 1024;

// Makes the patch from old to updated in patch.seg.
void Encode(const std::string& old, const std::string& updated, size_t* segments = nullptr) {
  WriteFile("old", old);
  WriteFile("new", updated);
  size_t done = 0, count = 0;
  // EncodeSegments returns an empty string on success and a reason otherwise; its callback reports
  // the segments done and the segment count.
  const std::string why = publish::EncodeSegments("old", "new", "patch.seg", 3, kSegment,
                                                  [&](size_t d, size_t c) {
                                                    done = d;
                                                    count = c;
                                                  });
  ASSERT_EQ(why, "");
  EXPECT_EQ(done, count) << "progress ends at the count";
  if (segments != nullptr) *segments = count;
}

TEST(SegmentsTest, EachKindOfChangeComesSmallAndDecodesWhole) {
  ScratchDir dir;
  const std::string old = Noise(1 << 20, 1);
  std::string shifted = old;
  // Inserting at descending offsets keeps each offset pointing into the original content, because
  // an insertion shifts only what follows it.
  for (size_t at : {900000u, 500000u, 70000u}) shifted.insert(at, Noise(1000, at));
  // This offset is counted in the already shifted string.
  shifted.replace(300000, 4096, Noise(4096, 2));
  // AllNew may take all of its 1 MiB plus 8 KiB, since fresh noise has nothing to copy from the
  // base; the other limits show that moved or copied content is referenced, not sent again.
  struct Case {
    const char* name;
    std::string updated;
    size_t most;  // bytes the patch may take
  } cases[] = {
      {"InsertionsAndAChangedBlock", shifted, 16 * 1024},
      {"HalvesSwapped", old.substr(512 << 10) + old.substr(0, 512 << 10), 4 * 1024},
      {"AQuarterCopiedInFront", old.substr(0, 256 << 10) + old, 4 * 1024},
      {"CutShort", old.substr(0, 300000), 2 * 1024},
      {"AllNew", Noise(1 << 20, 3), (1 << 20) + 8 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encode(old, c.updated);
    EXPECT_LE(ReadFile("patch.seg").size(), c.most);
    ASSERT_TRUE(IsSegmentedPatch("patch.seg"));
    std::string why;
    ASSERT_TRUE(DecodeSegmented("patch.seg", "old", "out", c.updated.size(), 0, SegmentHooks(),
                                &why))
        << why;
    EXPECT_TRUE(ReadFile("out") == c.updated);
  }
}

TEST(SegmentsTest, ADecodeStoppedBetweenSegmentsGoesOnFromThere) {
  ScratchDir dir;
  const std::string old = Noise(1 << 20, 1);
  std::string updated = old.substr(0, 1000) + "inserted" + old.substr(1000);
  size_t segments = 0;
  Encode(old, updated, &segments);
  ASSERT_EQ(segments, 17u);
  std::vector<uint64_t> decoded;
  SegmentHooks hooks;
  // stop is asked between segments and is true after three; decoded gets the bytes written so far,
  // 3 * kSegment after the third.
  hooks.stop = [&] { return decoded.size() == 3; };
  hooks.decoded = [&](uint64_t bytes) { decoded.push_back(bytes); };
  std::string why = "unchanged";
  // why starts non-empty, so the check below shows that a stopped decode clears it.
  ASSERT_FALSE(DecodeSegmented("patch.seg", "old", "out", updated.size(), 0, hooks, &why));
  EXPECT_EQ(why, "") << "a stop is no refusal";
  ASSERT_EQ(decoded.size(), 3u);
  EXPECT_EQ(decoded.back(), 3 * kSegment);
  EXPECT_TRUE(ReadFile("out").substr(0, 3 * kSegment) == updated.substr(0, 3 * kSegment));
  // Where a segment starts, the decode goes on from there; anywhere else
  // it starts again.
  struct Case {
    uint64_t kept;
    size_t decodes;
  } cases[] = {{3 * kSegment, 14}, {3 * kSegment + 1, 17}, {100 * kSegment, 17}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    decoded.clear();
    hooks.stop = nullptr;
    ASSERT_TRUE(DecodeSegmented("patch.seg", "old", "out", updated.size(), c.kept, hooks, &why))
        << why;
    EXPECT_EQ(decoded.size(), c.decodes);
    EXPECT_TRUE(ReadFile("out") == updated);
  }
}

TEST(SegmentsTest, APatchIsRefusedForAnythingButItsOwnBaseAndFile) {
  ScratchDir dir;
  const std::string old = Noise(512 << 10, 1);
  std::string updated = old;
  updated.replace(200000, 4096, Noise(4096, 2));
  Encode(old, updated);
  const std::string patch = ReadFile("patch.seg");
  std::string flipped = patch;
  flipped[flipped.size() - 10] ^= 1;
  std::string otherOld = old;
  // A base wrong in one byte must be refused.
  otherOld[100000] ^= 1;
  struct Case {
    const char* name;
    std::string patch, old;
    uint64_t size;
  } cases[] = {
      {"AnotherBase", patch, otherOld, updated.size()},
      {"AFrameChanged", flipped, old, updated.size()},
      {"CutShort", patch.substr(0, patch.size() - 1), old, updated.size()},
      {"AnotherSize", patch, old, updated.size() + 1},
      {"NoHeader", patch.substr(30), old, updated.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile("case.seg", c.patch);
    WriteFile("case.old", c.old);
    std::string why;
    EXPECT_FALSE(DecodeSegmented("case.seg", "case.old", "out", c.size, 0, SegmentHooks(), &why));
    EXPECT_NE(why, "");
  }
  EXPECT_FALSE(IsSegmentedPatch("old")) << "noise is no segmented patch";
}

TEST(SegmentsTest, OnlyFilesPastOneFramesBoundOrALoweredSegmentComeInSegments) {
  // With 0 as the last argument, a 300 MiB file stays whole and a 400 MiB file comes in segments.
  EXPECT_FALSE(publish::WantsSegments(300 << 20, 300 << 20, 0));
  EXPECT_TRUE(publish::WantsSegments(400 << 20, 400 << 20, 0));
  // 3ull keeps the shift in 64 bits, because 3 << 30 overflows int.
  EXPECT_TRUE(publish::WantsSegments(0, 3ull << 30, 0));
  EXPECT_TRUE(publish::WantsSegments(10, 100 << 10, 64 << 10));
  // A file exactly one lowered segment long stays whole.
  EXPECT_FALSE(publish::WantsSegments(10, 64 << 10, 64 << 10));
}

}  // namespace
