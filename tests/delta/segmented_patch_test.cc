// The header of a segmented patch, written and read back, and refused for
// everything a hostile server could put in it.
#include "delta/segmented_patch.h"

#include <gtest/gtest.h>

#include <string>

#include "trust/file_index.h"

namespace {

// Covers the 300 bytes in two segments: bytes 0 to 200 made against old regions 0:100 and 500:150,
// then bytes 200 to 300 made against nothing. Their frames are 40 and 25 bytes.
SegmentedPatch TwoSegments() {
  SegmentedPatch patch;
  patch.size = 300;
  SegmentEntry first;
  first.offset = 0;
  first.size = 200;
  first.sha256 = Sha256Of("first");
  first.frameSize = 40;
  first.regions = {{0, 100}, {500, 150}};
  SegmentEntry second;
  second.offset = 200;
  second.size = 100;
  second.sha256 = Sha256Of("second");
  second.frameSize = 25;
  patch.segments = {first, second};
  return patch;
}

TEST(SegmentedPatchTest, AHeaderReadsBackWithItsFramesPlaced) {
  const std::string header = SegmentHeader(TwoSegments());
  SegmentedPatch read;
  std::string why;
  // The second argument bounds the regions; the container must be exactly the header plus both
  // frames, 40 + 25 = 65.
  ASSERT_TRUE(ParseSegmentHeader(header, 1000, header.size() + 65, &read, &why)) << why;
  ASSERT_EQ(read.segments.size(), 2u);
  EXPECT_EQ(read.size, 300u);
  // Frames are placed right after the header, one after another: the second starts 40 bytes after
  // the first.
  EXPECT_EQ(read.segments[0].frameOffset, header.size());
  EXPECT_EQ(read.segments[1].frameOffset, header.size() + 40);
  EXPECT_EQ(read.segments[0].regions.size(), 2u);
  EXPECT_EQ(read.segments[0].regions[1].offset, 500u);
  EXPECT_TRUE(read.segments[1].regions.empty()) << "new bytes, made against nothing";
  EXPECT_EQ(read.segments[1].sha256, Sha256Of("second"));
  // Writing back what was read reproduces the header text exactly.
  EXPECT_EQ(SegmentHeader(read), header);
}

TEST(SegmentedPatchTest, EverythingElseIsRefused) {
  const std::string good = SegmentHeader(TwoSegments());
  const std::string hash = HexOf(Sha256Of("x"));
  auto replaced = [&good](const std::string& from, const std::string& to) {
    std::string text = good;
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    uint64_t container;  // 0: the header's size and the frames'
  };
  // Each case breaks one rule: size 301 or 299 against segments summing to 300, a second segment
  // starting at 201 (a gap) or 199 (an overlap), or region 900:101 ending at 1001, past the bound
  // of 1000.
  const Case cases[] = {
      {"AnotherMagic", replaced("orvanel-segments 1", "orvanel-segments 2"), 0},
      {"NoEnd", good.substr(0, good.size() - 4), 0},
      {"SizeWithLeadingZero", replaced("size 300", "size 0300"), 0},
      {"SegmentsShort", replaced("size 300", "size 301"), 0},
      {"SegmentsPast", replaced("size 300", "size 299"), 0},
      {"AGap", replaced("segment 200 100", "segment 201 99"), 0},
      {"AnOverlap", replaced("segment 200 100", "segment 199 101"), 0},
      {"AnEmptySegment", replaced("segment 200 100 ", "segment 200 0 "), 0},
      {"ARegionPastTheOldFile", replaced("500:150", "900:101"), 0},
      {"AnEmptyRegion", replaced("500:150", "500:0"), 0},
      {"ARegionWithoutLength", replaced("500:150", "500"), 0},
      {"TwoSpaces", replaced("0:100 500", "0:100  500"), 0},
      {"AnUnknownLine", replaced("end\n", "extra 1\nend\n"), 0},
      {"AShortHash", replaced(HexOf(Sha256Of("second")), hash.substr(1)), 0},
      {"NoFrame", replaced(" 25\n", " 0\n"), 0},
      {"FramesShort", good, good.size() + 64},
      {"FramesPast", good, good.size() + 66},
      {"CRLF", replaced("size 300\n", "size 300\r\n"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentedPatch read;
    std::string why;
    // With no container given, the text is read as if exactly 65 bytes of frames followed it;
    // FramesShort and FramesPast miss that by one byte either way.
    const uint64_t container = c.container != 0 ? c.container : c.text.size() + 65;
    EXPECT_FALSE(ParseSegmentHeader(c.text, 1000, container, &read, &why));
    // Every refusal gives a reason.
    EXPECT_FALSE(why.empty());
  }
}

TEST(SegmentedPatchTest, TheBoundsHold) {
  SegmentedPatch big;
  // One segment, one byte past its bound, with a one-byte frame, so the container of header plus
  // one fits.
  big.size = kMaxSegmentBytes + 1;
  SegmentEntry entry;
  entry.size = big.size;
  entry.frameSize = 1;
  big.segments = {entry};
  std::string header = SegmentHeader(big);
  SegmentedPatch read;
  std::string why;
  EXPECT_FALSE(ParseSegmentHeader(header, 1, header.size() + 1, &read, &why));
  EXPECT_EQ(why, "a segment past its bound");

  SegmentedPatch wide;
  wide.size = 10;
  entry.size = 10;
  // kMaxRegions + 1 one-byte regions, one more than the bound allows.
  for (size_t i = 0; i <= kMaxRegions; ++i) entry.regions.push_back({i, 1});
  wide.segments = {entry};
  header = SegmentHeader(wide);
  EXPECT_FALSE(ParseSegmentHeader(header, 1000, header.size() + 1, &read, &why));
  // Each region fits an old file of kMaxReferenceBytes, so only their total, kMaxReferenceBytes +
  // 1, breaks the bound.
  entry.regions = {{0, kMaxReferenceBytes}, {0, 1}};
  wide.segments = {entry};
  header = SegmentHeader(wide);
  EXPECT_FALSE(ParseSegmentHeader(header, kMaxReferenceBytes, header.size() + 1, &read, &why));
  EXPECT_EQ(why, "a reference past its bound");
}

}  // namespace
