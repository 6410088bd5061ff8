/*
 * Writes and parses the text header of a segmented patch. ParseSegmentHeader goes line by line:
 * the magic, then the size, then segment lines until end. Each segment line is checked by
 * ParseSegment against the running total of covered bytes, so the segments follow one another from
 * 0. Both totals are checked at each line and again at the end, after which frame offsets are set
 * from the header's length.
 */
#include "delta/segmented_patch.h"

#include <zstd.h>

#include "trust/file_index.h"

const char kSegmentMagic[] = "orvanel-segments 1";

namespace {

// The words of a line, split at single spaces; an empty word (two spaces,
// a space at an end) makes the line out of form.
bool WordsOf(const std::string& line, std::vector<std::string>* words) {
  // "size 12" gives two words, size and 12. "size  12", " size" or an empty line each gives an
  // empty word, and so false.
  words->clear();
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    words->push_back(line.substr(start, space == std::string::npos ? std::string::npos
                                                                    : space - start));
    if (words->back().empty()) return false;
    if (space == std::string::npos) return true;
    start = space + 1;
  }
}

bool ParseRegion(const std::string& word, uint64_t oldSize, Region* region) {
  const size_t colon = word.find(':');
  // A region is written as offset:length. Its length must be at least 1 and lie wholly within the
  // old file, and the subtraction cannot wrap once offset is no more than oldSize.
  return colon != std::string::npos && ParseDecimalSize(word.substr(0, colon), &region->offset) &&
         ParseDecimalSize(word.substr(colon + 1), &region->size) && region->size > 0 &&
         region->offset <= oldSize && region->size <= oldSize - region->offset;
}

// One "segment" line's words after the first, for the segment that starts
// at offset; "" or what is wrong with it.
std::string ParseSegment(const std::vector<std::string>& words, uint64_t offset, uint64_t oldSize,
                         SegmentEntry* entry) {
  // Five words come before the regions: segment, offset, size, digest and frame size. Once that
  // count is checked, the subtraction cannot wrap.
  if (words.size() < 5 || words.size() - 5 > kMaxRegions) return "a segment line out of form";
  if (!ParseDecimalSize(words[1], &entry->offset) || !ParseDecimalSize(words[2], &entry->size) ||
      !ParseHexDigest(words[3], &entry->sha256) || !ParseDecimalSize(words[4], &entry->frameSize)) {
    return "a segment line out of form";
  }
  // offset is the number of bytes covered by the segments before, so any gap or overlap is
  // refused.
  if (entry->offset != offset) return "a segment that does not follow the one before";
  if (entry->size == 0 || entry->size > kMaxSegmentBytes) return "a segment past its bound";
  // A frame never needs to be longer than its bytes stored raw: a longer one
  // would only make the decoder read more.
  if (entry->frameSize == 0) return "a segment without a frame";
  if (entry->frameSize > ZSTD_compressBound(entry->size)) return "a frame past its bound";
  uint64_t reference = 0;
  for (size_t i = 5; i < words.size(); ++i) {
    Region region;
    if (!ParseRegion(words[i], oldSize, &region)) return "a region outside the old file";
    reference += region.size;
    entry->regions.push_back(region);
  }
  // The sum bounds what ReferenceOf and the decoder gather for this segment.
  if (reference > kMaxReferenceBytes) return "a reference past its bound";
  return "";
}

}  // namespace

std::string SegmentHeader(const SegmentedPatch& patch) {
  std::string text = std::string(kSegmentMagic) + "\nsize " + std::to_string(patch.size) + "\n";
  for (const SegmentEntry& entry : patch.segments) {
    text += "segment " + std::to_string(entry.offset) + " " + std::to_string(entry.size) + " " +
            HexOf(entry.sha256) + " " + std::to_string(entry.frameSize);
    for (const Region& region : entry.regions) {
      text += " " + std::to_string(region.offset) + ":" + std::to_string(region.size);
    }
    text += "\n";
  }
  return text + "end\n";
}

bool ParseSegmentHeader(const std::string& text, uint64_t oldSize, uint64_t containerSize,
                        SegmentedPatch* patch, std::string* why) {
  *patch = SegmentedPatch();
  std::vector<std::string> words;
  size_t start = 0;
  uint64_t covered = 0, frames = 0;
  for (int line = 0;; ++line) {
    const size_t end = text.find('\n', start);
    // The bound applies to where each line ends, so a header that reaches kMaxSegmentHeader bytes
    // without an end fails even when more text was read.
    if (end == std::string::npos || end >= kMaxSegmentHeader) {
      *why = "a header without its end";
      return false;
    }
    const std::string row = text.substr(start, end - start);
    start = end + 1;
    if (line == 0) {
      if (row != kSegmentMagic) {
        *why = "not a segmented patch";
        return false;
      }
      continue;
    }
    if (!WordsOf(row, &words)) {
      *why = "a line out of form";
      return false;
    }
    if (line == 1) {
      if (words.size() != 2 || words[0] != "size" || !ParseDecimalSize(words[1], &patch->size)) {
        *why = "no size line";
        return false;
      }
      continue;
    }
    // Lines after end are not read, and start then holds the header's length, however much of the
    // frames the text also holds.
    if (words.size() == 1 && words[0] == "end") break;
    SegmentEntry entry;
    *why = words[0] == "segment" ? ParseSegment(words, covered, oldSize, &entry)
                                 : "a line out of form";
    if (!why->empty()) return false;
    covered += entry.size;
    frames += entry.frameSize;
    // Frames past containerSize are refused as soon as they pass it, before the header's end is
    // known.
    if (covered > patch->size || frames > containerSize) {
      *why = covered > patch->size ? "segments past the file's size" : "frames past the container";
      return false;
    }
    patch->segments.push_back(entry);
  }
  if (covered != patch->size) {
    *why = "segments that do not cover the file";
    return false;
  }
  // A 120-byte header with frames of 300 and 500 bytes needs a container of exactly 920 bytes, and
  // gives frame offsets of 120 and 420.
  if (start + frames != containerSize) {
    *why = "frames that do not fill the container";
    return false;
  }
  uint64_t at = start;
  for (SegmentEntry& entry : patch->segments) {
    entry.frameOffset = at;
    at += entry.frameSize;
  }
  return true;
}
