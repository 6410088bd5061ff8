/*
 * Applies a segmented patch one segment at a time into an output file that is kept at its final
 * size. DecodeSegmented reads and parses the header from a container, then hands
 * DecodeSegmentedWith a frame source that reads from that container. For each segment, the frame
 * and the reference's old regions are read into buffers reused across segments. The segment is
 * then decoded, checked by SHA-256, written at its offset and flushed, and only then is the
 * decoded hook told.
 */
#include "delta/segmented_decode.h"

#include <cstring>

#include "delta/segment.h"
#include "delta/segmented_patch.h"
#include "platform/win32.h"
#include "trust/crypto.h"

namespace {

// One file, opened for the decode and closed with it.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool Open(const char* path, DWORD access, DWORD disposition) {
    // Only a reader shares the file, and only with other readers; a writer opens it alone.
    handle_ = CreateFileA(path, access, access == GENERIC_READ ? FILE_SHARE_READ : 0, nullptr,
                          disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_ != INVALID_HANDLE_VALUE;
  }
  uint64_t Size() const {
    DWORD high = 0;
    const DWORD low = GetFileSize(handle_, &high);
    return (static_cast<uint64_t>(high) << 32) | low;
  }
  bool Seek(uint64_t offset) {
    LARGE_INTEGER at;
    at.QuadPart = static_cast<long long>(offset);
    return SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) != 0;
  }
  // Appends size bytes at offset to bytes.
  bool ReadAt(uint64_t offset, uint64_t size, std::string* bytes) {
    const size_t start = bytes->size();
    bytes->resize(start + size);
    if (!Seek(offset)) return false;
    for (uint64_t done = 0; done < size;) {
      // ReadFile takes a DWORD count, so reads go at most 1 GiB at a time. A read of 0 bytes means
      // the file ended before size bytes, and fails.
      const DWORD chunk = static_cast<DWORD>(size - done < (1u << 30) ? size - done : 1u << 30);
      DWORD read = 0;
      if (!ReadFile(handle_, &(*bytes)[start + done], chunk, &read, nullptr) || read == 0) {
        return false;
      }
      done += read;
    }
    return true;
  }
  bool WriteAt(uint64_t offset, const std::string& bytes) {
    if (!Seek(offset)) return false;
    for (size_t done = 0; done < bytes.size();) {
      const size_t left = bytes.size() - done;
      const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : 1u << 30);
      DWORD written = 0;
      if (!WriteFile(handle_, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
        return false;
      }
      done += written;
    }
    return true;
  }
  // The file comes to exactly size bytes, its room reserved.
  bool Resize(uint64_t size) { return Seek(size) && SetEndOfFile(handle_); }
  bool Flush() { return FlushFileBuffers(handle_) != 0; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The header, read a piece at a time up to its "end" line (or its bound).
bool ReadHeader(File* container, uint64_t containerSize, std::string* text) {
  // The header is read in 64 KiB pieces, so the text may run past the end line into the frames;
  // the parser stops at that line and ignores the rest.
  const uint64_t kPiece = 64 << 10;
  text->clear();
  while (text->size() < containerSize && text->size() < kMaxSegmentHeader) {
    const uint64_t left = containerSize - text->size();
    if (!container->ReadAt(text->size(), left < kPiece ? left : kPiece, text)) return false;
    if (text->find("\nend\n") != std::string::npos) return true;
  }
  return true;  // the parser says what is missing
}

// Where a decode can go on from: kept, when a segment starts there.
uint64_t ResumableAt(const SegmentedPatch& patch, uint64_t kept) {
  // For segments at 0, 256 MiB and 512 MiB, a kept of 256 MiB stands as it is. A kept of 300 MiB
  // gives 0, and so does the file's whole size, since no segment starts there.
  for (const SegmentEntry& entry : patch.segments) {
    if (entry.offset == kept) return kept;
  }
  return 0;
}

// The size of the file at path, 0 when it cannot be had.
uint64_t SizeOfFile(const char* path) {
  File file;
  return file.Open(path, GENERIC_READ, OPEN_EXISTING) ? file.Size() : 0;
}

}  // namespace

bool IsSegmentedPatch(const char* path) {
  File file;
  std::string start;
  const size_t length = strlen(kSegmentMagic) + 1;
  return file.Open(path, GENERIC_READ, OPEN_EXISTING) && file.Size() >= length &&
         file.ReadAt(0, length, &start) && start == std::string(kSegmentMagic) + "\n";
}

bool DecodeSegmentedWith(const SegmentedPatch& patch, const char* oldPath, const char* outputPath,
                         uint64_t outputSize, uint64_t kept, const SegmentHooks& hooks,
                         const FrameSource& frames, std::string* why) {
  File old, output;
  if (!old.Open(oldPath, GENERIC_READ, OPEN_EXISTING)) {
    *why = "cannot be read";
    return false;
  }
  if (patch.size != outputSize) {
    *why = "makes a file of " + std::to_string(patch.size) + " bytes, not " +
           std::to_string(outputSize);
    return false;
  }
  // An earlier decode's segments are kept only where the file stands whole
  // at its size; otherwise the file is made anew, its room reserved.
  kept = ResumableAt(patch, kept);
  // OPEN_EXISTING keeps a missing output from being made here. An output of any other size is not
  // resumed, and is made anew below.
  const bool resumed = kept != 0 && output.Open(outputPath, GENERIC_WRITE, OPEN_EXISTING) &&
                       output.Size() == outputSize;
  if (!resumed) {
    kept = 0;
    output.Close();
    // CREATE_ALWAYS truncates whatever stands at the name, and Resize sets it to outputSize so
    // that each segment can be written in place.
    if (!output.Open(outputPath, GENERIC_WRITE, CREATE_ALWAYS) || !output.Resize(outputSize)) {
      *why = "cannot be written";
      return false;
    }
  }
  std::string frame, reference, bytes;
  for (const SegmentEntry& entry : patch.segments) {
    if (entry.offset < kept) continue;
    // why is cleared so that a caller can tell a stop from a refusal; the segments before the stop
    // stay written.
    if (hooks.stop && hooks.stop()) {
      why->clear();
      return false;
    }
    // Both buffers are cleared here because the frame source and ReadAt append to them.
    frame.clear();
    reference.clear();
    if (!frames(entry, &frame, why)) return false;
    // A frame of a different length from the header's counts as a read failure.
    bool read = frame.size() == entry.frameSize;
    for (const Region& region : entry.regions) {
      read = read && old.ReadAt(region.offset, region.size, &reference);
    }
    if (!read) {
      *why = "cannot be read";
      return false;
    }
    bytes.resize(entry.size);
    if (!DecodeAgainst(reference, frame, reinterpret_cast<uint8_t*>(&bytes[0]), entry.size, why)) {
      return false;
    }
    // The frame's own checksum only ties the frame to the bytes it makes; the header's digest ties
    // those bytes to the new file.
    if (Sha256Of(bytes) != entry.sha256) {
      *why = "makes a segment at " + std::to_string(entry.offset) + " that is not its own";
      return false;
    }
    // Each segment is flushed before the hook hears of it, so a kept value taken from the hook
    // never counts bytes that are not yet on disk.
    if (!output.WriteAt(entry.offset, bytes) || !output.Flush()) {
      *why = "cannot be written";
      return false;
    }
    // The count passed is this segment's end, which is the next segment's offset, so passing it
    // back as kept resumes at the next segment.
    if (hooks.decoded) hooks.decoded(entry.offset + entry.size);
  }
  return true;
}

bool DecodeSegmented(const char* containerPath, const char* oldPath, const char* outputPath,
                     uint64_t outputSize, uint64_t kept, const SegmentHooks& hooks,
                     std::string* why) {
  File container;
  std::string header;
  SegmentedPatch patch;
  if (!container.Open(containerPath, GENERIC_READ, OPEN_EXISTING) ||
      !ReadHeader(&container, container.Size(), &header)) {
    *why = "cannot be read";
    return false;
  }
  // An old file that cannot be opened counts as 0 bytes, so any region then fails the parse as
  // outside the old file.
  if (!ParseSegmentHeader(header, SizeOfFile(oldPath), container.Size(), &patch, why)) return false;
  // The lambda holds container by reference; it is only called inside DecodeSegmentedWith below,
  // while container still lives.
  FrameSource frames = [&container](const SegmentEntry& entry, std::string* frame,
                                    std::string* whyNot) {
    if (container.ReadAt(entry.frameOffset, entry.frameSize, frame)) return true;
    *whyNot = "cannot be read";
    return false;
  };
  return DecodeSegmentedWith(patch, oldPath, outputPath, outputSize, kept, hooks, frames, why);
}
