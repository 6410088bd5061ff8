#include "publish/segments.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/in_order.h"
#include "delta/block_match.h"
#include "delta/segment.h"
#include "delta/segmented_patch.h"
#include "publish/common.h"
#include "publish/server_files.h"
#include "trust/crypto.h"

namespace fs = std::filesystem;

namespace publish {

namespace {

// A file mapped to read. Its pages are let go as soon as they have been
// used, so that what the process holds stays small however large the file.
class ReadMapping {
 public:
  explicit ReadMapping(const fs::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info;
    if (fd < 0 || fstat(fd, &info) != 0) {
      if (fd >= 0) close(fd);
      return;
    }
    size_ = static_cast<uint64_t>(info.st_size);
    void* view = size_ == 0 ? nullptr : mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (view == MAP_FAILED) return;
    data_ = static_cast<const uint8_t*>(view);
    ok_ = true;
  }
  ~ReadMapping() {
    if (data_ != nullptr) munmap(const_cast<uint8_t*>(data_), size_);
  }
  ReadMapping(const ReadMapping&) = delete;
  ReadMapping& operator=(const ReadMapping&) = delete;

  bool ok() const { return ok_; }
  const uint8_t* data() const { return data_; }
  uint64_t size() const { return size_; }
  // The pages of [offset, offset + size) are read again from the file
  // (through the page cache) when next touched.
  void Release(uint64_t offset, uint64_t size) const {
    if (data_ == nullptr || size == 0) return;
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    const uint64_t from = offset / page * page;
    const uint64_t to = std::min(size_, offset + size);
    madvise(const_cast<uint8_t*>(data_) + from, to - from, MADV_DONTNEED);
  }

 private:
  const uint8_t* data_ = nullptr;
  uint64_t size_ = 0;
  bool ok_ = false;
};

struct Shape {
  uint64_t segment;
  uint32_t block;
  uint64_t margin;  // on each side of a shifted segment
  uint64_t budget;  // the most reference a segment takes
};

// Blocks small enough to be found between the changes of a typical
// release, a margin for the insertions within a segment, and room for two
// more places (a move, a copy) beside the segment's own.
Shape ShapeOf(uint64_t segmentBytes) {
  Shape shape;
  shape.segment = segmentBytes;
  shape.block = static_cast<uint32_t>(std::clamp<uint64_t>(segmentBytes / 1024, 64, 4096));
  shape.margin = segmentBytes / 32;
  shape.budget = std::min<uint64_t>(3 * segmentBytes + 2 * shape.margin, kMaxReferenceBytes);
  return shape;
}

// Encodes segment i of target; "" or why not.
std::string EncodeSegment(const ReadMapping& old, const ReadMapping& target, const BlockIndex& index,
                          const Shape& shape, int level, SegmentEntry* entry, std::string* frame) {
  const uint8_t* stretch = target.data() + entry->offset;
  entry->regions = index.RegionsFor(stretch, entry->size, shape.margin, shape.budget);
  const std::string reference = ReferenceOf(old.data(), old.size(), entry->regions);
  Sha256 hash;
  hash.Update(stretch, entry->size);
  entry->sha256 = hash.Finish();
  std::string why;
  const bool ok = EncodeAgainst(reference, stretch, entry->size, level, frame, &why);
  entry->frameSize = frame->size();
  target.Release(entry->offset, entry->size);
  old.Release(0, old.size());
  return ok ? "" : why;
}

// Appends the file at from to out.
bool Append(const fs::path& from, std::FILE* out) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (size_t read; ok && (read = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
    ok = std::fwrite(buffer.data(), 1, read, out) == read;
  }
  ok = !std::ferror(in) && ok;
  std::fclose(in);
  return ok;
}

}  // namespace

bool WantsSegments(uint64_t baseSize, uint64_t targetSize, uint64_t segmentBytes) {
  if (segmentBytes != 0) return targetSize > segmentBytes;
  return baseSize + targetSize > kOneFrameBytes;
}

std::string EncodeSegments(const fs::path& base, const fs::path& target, const fs::path& output,
                           int level, uint64_t segmentBytes,
                           const std::function<void(size_t done, size_t count)>& progress) {
  const Shape shape = ShapeOf(segmentBytes != 0 ? segmentBytes : kDefaultSegmentBytes);
  const ReadMapping old(base), now(target);
  if (!old.ok() || !now.ok()) return (old.ok() ? target : base).string() + ": cannot be read";
  const BlockIndex index(old.data(), old.size(), shape.block,
                         [&old](uint64_t indexed) { old.Release(0, indexed); });
  SegmentedPatch patch;
  patch.size = now.size();
  for (uint64_t at = 0; at < now.size(); at += shape.segment) {
    SegmentEntry entry;
    entry.offset = at;
    entry.size = std::min(shape.segment, now.size() - at);
    patch.segments.push_back(entry);
  }
  const fs::path frames = output.string() + ".frames";
  std::FILE* framesFile = std::fopen(frames.c_str(), "wb");
  if (framesFile == nullptr) return Errno(frames.string());
  // Encoded on both cores, written in their order; at most a few frames
  // wait to be written.
  std::vector<std::string> encoded(patch.segments.size()), problems(patch.segments.size());
  std::string problem;
  const size_t threads = CoresUpTo(2);
  InOrderOnThreads(
      patch.segments.size(), threads, 2 * threads,
      [&](size_t i, size_t) {
        problems[i] = EncodeSegment(old, now, index, shape, level, &patch.segments[i], &encoded[i]);
      },
      [&](size_t i) {
        const std::string& frame = encoded[i];
        if (!problems[i].empty()) {
          problem = target.string() + ": " + problems[i];
        } else if (std::fwrite(frame.data(), 1, frame.size(), framesFile) != frame.size()) {
          problem = Errno(frames.string());
        }
        std::string().swap(encoded[i]);
        if (problem.empty() && progress) progress(i + 1, patch.segments.size());
        return problem.empty();
      });
  if (std::fclose(framesFile) != 0 && problem.empty()) problem = Errno(frames.string());
  if (problem.empty()) {
    const std::string header = SegmentHeader(patch);
    std::FILE* out = std::fopen(output.c_str(), "wb");
    bool ok = out != nullptr && std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
              Append(frames, out);
    ok = out != nullptr && std::fclose(out) == 0 && ok;
    if (!ok) problem = Errno(output.string());
  }
  std::error_code error;
  fs::remove(frames, error);
  if (!problem.empty()) fs::remove(output, error);
  return problem;
}

}  // namespace publish
