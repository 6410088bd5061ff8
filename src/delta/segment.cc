/*
 * Builds a segment's reference from old-file regions, then compresses or decodes one segment
 * against it. Each call makes its own zstd context, which is freed on every return. The reference
 * is used as a zstd prefix, so the encoder and the decoder must be given the same bytes, and the
 * frame's checksum catches a decode against other bytes.
 */
#include "delta/segment.h"

#include <zstd.h>

#include <cstring>
#include <memory>

namespace {

// As for a whole file's patch: a frame that asks for a window past 2 GiB
// is refused rather than allocated.
const int kWindowLogMax = 31;

struct CContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

}  // namespace

std::string ReferenceOf(const uint8_t* old, uint64_t oldSize, const std::vector<Region>& regions) {
  std::string reference;
  for (const Region& region : regions) {
    // Subtracting rather than adding keeps offset plus size from wrapping. The first region past
    // the old file's end makes the whole reference empty, dropping the regions already appended.
    if (region.offset > oldSize || region.size > oldSize - region.offset) return std::string();
    reference.append(reinterpret_cast<const char*>(old + region.offset), region.size);
  }
  return reference;
}

bool EncodeAgainst(const std::string& reference, const uint8_t* bytes, uint64_t size, int level,
                   std::string* frame, std::string* why) {
  const uint64_t window = reference.size() + size;
  // The window must reach back over the whole reference from the segment's last byte. A 100 MiB
  // reference and a 256 MiB segment come to 356 MiB, so the log climbs from 10 to 29 (512 MiB).
  // The header's bounds of 256 MiB and 512 MiB come to at most 768 MiB, which is log 30.
  int windowLog = 10;
  while (windowLog < 63 && (1ull << windowLog) < window) ++windowLog;
  if (windowLog > kWindowLogMax) {
    *why = "a segment and its reference pass a window of 2 GiB";
    return false;
  }
  std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
  ZSTD_CCtx* c = context.get();
  if (c == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(c, size)) ||
      (!reference.empty() &&
       ZSTD_isError(ZSTD_CCtx_refPrefix(c, reference.data(), reference.size())))) {
    *why = "no memory for the encoder";
    return false;
  }
  // compressBound leaves room for the worst case, so the single call never runs out of space; the
  // frame is then cut to what was made.
  frame->resize(ZSTD_compressBound(size));
  const size_t made = ZSTD_compress2(c, &(*frame)[0], frame->size(), bytes, size);
  if (ZSTD_isError(made)) {
    *why = ZSTD_getErrorName(made);
    return false;
  }
  frame->resize(made);
  return true;
}

bool DecodeAgainst(const std::string& reference, const std::string& frame, uint8_t* out,
                   uint64_t size, std::string* why) {
  std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
  ZSTD_DCtx* d = context.get();
  // This is the same limit as the encoder's, so any frame that EncodeAgainst accepts decodes here.
  if (d == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(d, ZSTD_d_windowLogMax, kWindowLogMax)) ||
      (!reference.empty() &&
       ZSTD_isError(ZSTD_DCtx_refPrefix(d, reference.data(), reference.size())))) {
    *why = "no memory for the decoder";
    return false;
  }
  // Straight into out: the decoder cannot write past size bytes.
  const size_t made = ZSTD_decompressDCtx(d, out, size, frame.data(), frame.size());
  if (ZSTD_isError(made)) {
    *why = std::string("the segment does not decode against its reference (") +
           ZSTD_getErrorName(made) + ")";
    return false;
  }
  // A frame that ends early decodes without error to fewer bytes, and is refused here.
  if (made != size) {
    *why = "the segment decodes to " + std::to_string(made) + " bytes, not " + std::to_string(size);
    return false;
  }
  return true;
}
