// Files compressed with zstd, as an update server may offer them beside the
// whole file: decoded from one file into another as a stream, so that
// memory stays small whatever the file's size, and cut at a bound, so that
// a hostile frame cannot fill the disk.
#ifndef ORVANEL_DELTA_ZSTD_FILE_H_
#define ORVANEL_DELTA_ZSTD_FILE_H_

#include <cstdint>
#include <string>

// Decodes the zstd frame in input into output, made anew. True when the
// frame is whole and decodes to at most maxBytes; otherwise output is gone
// and why says what was refused: a frame that is cut short, corrupt, or
// that decodes past maxBytes, or a file that cannot be read or written.
bool DecodeFile(const char* input, const char* output, uint64_t maxBytes, std::string* why);

// Decodes the zstd patch in patch, made against reference (zstd
// --patch-from), into output, made anew, which must come to exactly
// outputSize bytes. The three files are mapped, never read into memory.
// True when it did; otherwise output is gone and why says what was
// refused.
bool DecodePatch(const char* patch, const char* reference, const char* output,
                 uint64_t outputSize, std::string* why);

// The publisher's side: writes into output (made anew) a zstd patch from
// base to target, as zstd --patch-from makes one (long-distance matching,
// the window over both files, the frame's checksum), at level; or, with
// base nullptr, target compressed whole. False, with why and no output,
// when it cannot: a file that cannot be read, or a patch whose window over
// both files would pass 2^windowLogMax bytes (zstd's own limit, 2 GiB: a
// file past it is offered compressed whole instead).
const int kPatchWindowLogMax = 31;
// A compressed copy past this size is made of frames of this much of the
// file each (delta/stream_decode.h).
const uint64_t kCopyFrameBytes = 32ull << 20;
bool EncodeFile(const char* base, const char* target, const char* output, int level,
                std::string* why, int windowLogMax = kPatchWindowLogMax);

// The same frame as EncodeFile of a whole file (no base), of bytes held in
// memory, into frame: for the many small files of a version, which are
// mostly not worth a compressed copy and so need never touch the disk.
bool CompressBytes(const std::string& bytes, int level, std::string* frame, std::string* why);

#endif  // ORVANEL_DELTA_ZSTD_FILE_H_
