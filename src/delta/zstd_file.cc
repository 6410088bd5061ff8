#include "delta/zstd_file.h"

#include <zstd.h>

#include <memory>
#include <vector>

#include "delta/mapped_file.h"
#include "delta/stream_decode.h"
#include "platform/win32.h"

namespace {

// Windows' window limit for a frame: a frame that asks for more memory
// than 2 GiB of window is refused rather than allocated.
const int kWindowLogMax = 31;

// A file handle closed when it goes.
class File {
 public:
  File(const char* path, DWORD access, DWORD disposition)
      : handle_(CreateFileA(path, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~File() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

struct DContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

bool Decode(const char* input, const char* output, uint64_t maxBytes, std::string* why) {
  File in(input, GENERIC_READ, OPEN_EXISTING);
  if (!in.open()) {
    *why = std::string(input) + " cannot be read";
    return false;
  }
  DeleteFileA(output);  // made anew: nothing standing at the name is written through
  File out(output, GENERIC_WRITE, CREATE_NEW);
  if (!out.open()) {
    *why = std::string(output) + " cannot be made";
    return false;
  }
  StreamDecoder decoder(out.get(), output, 0, maxBytes);
  std::string piece;
  DWORD got = 0;
  for (;;) {
    piece.resize(ZSTD_DStreamInSize());
    if (!ReadFile(in.get(), &piece[0], static_cast<DWORD>(piece.size()), &got, nullptr) || got == 0) {
      break;
    }
    piece.resize(got);
    if (!decoder.Feed(piece, nullptr, why)) return false;
  }
  if (!decoder.AtFrameEnd()) {
    *why = "the frame is cut short";
    return false;
  }
  return true;
}

}  // namespace

bool DecodeFile(const char* input, const char* output, uint64_t maxBytes, std::string* why) {
  if (Decode(input, output, maxBytes, why)) return true;
  DeleteFileA(output);
  return false;
}

namespace {

bool Patch(const char* patch, const char* reference, const char* output, uint64_t outputSize,
           std::string* why) {
  MappedFile delta, base, result;
  if (!delta.OpenToRead(patch)) {
    *why = std::string(patch) + " cannot be read";
    return false;
  }
  if (!base.OpenToRead(reference)) {
    *why = std::string(reference) + " cannot be read";
    return false;
  }
  if (!result.CreateToWrite(output, outputSize)) {
    *why = std::string(output) + " cannot be made with " + std::to_string(outputSize) + " bytes";
    return false;
  }
  std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
  if (context == nullptr ||
      ZSTD_isError(ZSTD_DCtx_setParameter(context.get(), ZSTD_d_windowLogMax, kWindowLogMax)) ||
      ZSTD_isError(ZSTD_DCtx_refPrefix(context.get(), base.data(), base.size()))) {
    *why = "no memory for the decoder";
    return false;
  }
  // One call, straight into the mapped output: the decoder keeps no window
  // of its own, and cannot write past the file's size.
  size_t made = ZSTD_decompressDCtx(context.get(), result.data(), result.size(), delta.data(),
                                    delta.size());
  if (ZSTD_isError(made)) {
    *why = std::string("the patch does not decode against ") + reference + " (" +
           ZSTD_getErrorName(made) + ")";
    return false;
  }
  if (made != outputSize) {
    *why = "the patch decodes to " + std::to_string(made) + " bytes, not " +
           std::to_string(outputSize);
    return false;
  }
  if (!result.Flush()) {
    *why = std::string(output) + " could not be written";
    return false;
  }
  return true;
}

}  // namespace

bool DecodePatch(const char* patch, const char* reference, const char* output,
                 uint64_t outputSize, std::string* why) {
  bool patched = Patch(patch, reference, output, outputSize, why);
  if (!patched) DeleteFileA(output);  // the mappings are gone by now
  return patched;
}

namespace {

struct CContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};

// The window that covers n bytes: its log, at least zstd's least.
int WindowLogFor(uint64_t n) {
  int log = 10;
  while (log < 63 && (1ull << log) < n) ++log;
  return log;
}

// Compresses source into out as far as mode asks (the whole of it, with
// ZSTD_e_end the frame's end too); false, with why, when either fails.
bool Compress(ZSTD_CCtx* context, ZSTD_inBuffer* source, ZSTD_EndDirective mode, const File& out,
              const char* output, std::string* why) {
  // Not zero-filled: the publisher encodes each of 100,000 small files.
  const size_t bufferBytes = ZSTD_CStreamOutSize();
  std::unique_ptr<char[]> buffer(new char[bufferBytes]);
  for (bool finished = false; !finished;) {
    ZSTD_outBuffer sink = {buffer.get(), bufferBytes, 0};
    const size_t left = ZSTD_compressStream2(context, &sink, source, mode);
    DWORD put = 0;
    if (ZSTD_isError(left) ||
        (sink.pos > 0 && (!WriteFile(out.get(), buffer.get(), static_cast<DWORD>(sink.pos), &put,
                                     nullptr) ||
                          put != sink.pos))) {
      *why = ZSTD_isError(left) ? ZSTD_getErrorName(left) : std::string(output) + " took no more";
      return false;
    }
    finished = mode == ZSTD_e_end ? left == 0 : source->pos == source->size;
  }
  return true;
}

// A whole file, read a piece at a time: what the process holds stays small
// whatever the file's size (a mapping would count all of it). A file past
// kCopyFrameBytes is cut into frames of that much, one after the other (any
// zstd decoder reads them as one stream), so that a launcher decoding the
// copy as it arrives can go on from the last whole frame after a break.
bool EncodeWhole(ZSTD_CCtx* context, const char* target, const File& out, const char* output,
                 std::string* why) {
  File in(target, GENERIC_READ, OPEN_EXISTING);
  DWORD high = 0;
  const DWORD low = in.open() ? GetFileSize(in.get(), &high) : 0;
  uint64_t left = (static_cast<uint64_t>(high) << 32) | low;
  if (!in.open()) {
    *why = std::string(target) + " cannot be read";
    return false;
  }
  std::unique_ptr<char[]> piece(new char[ZSTD_CStreamInSize()]);
  do {
    const uint64_t frame = left < kCopyFrameBytes ? left : kCopyFrameBytes;
    if (ZSTD_isError(ZSTD_CCtx_reset(context, ZSTD_reset_session_only)) ||
        ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context, frame))) {
      *why = "no memory for the encoder";
      return false;
    }
    for (uint64_t inFrame = 0;;) {
      const uint64_t wanted = frame - inFrame < ZSTD_CStreamInSize() ? frame - inFrame
                                                                       : ZSTD_CStreamInSize();
      DWORD got = 0;
      if (wanted > 0 &&
          (!ReadFile(in.get(), piece.get(), static_cast<DWORD>(wanted), &got, nullptr) ||
           got != wanted)) {
        *why = std::string(target) + " cannot be read";
        return false;
      }
      inFrame += got;
      ZSTD_inBuffer source = {piece.get(), got, 0};
      const bool last = inFrame == frame;
      if (!Compress(context, &source, last ? ZSTD_e_end : ZSTD_e_continue, out, output, why)) {
        return false;
      }
      if (last) break;
    }
    left -= frame;
  } while (left > 0);
  return true;
}

bool Encode(const char* base, const char* target, const char* output, int level,
            std::string* why, int windowLogMax) {
  std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
  bool ok = context != nullptr &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) &&
            !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1));
  if (base == nullptr) {
    DeleteFileA(output);
    File out(output, GENERIC_WRITE, CREATE_NEW);
    if (!ok || !out.open()) {
      *why = ok ? std::string(output) + " cannot be made" : "no memory for the encoder";
      return false;
    }
    return EncodeWhole(context.get(), target, out, output, why);
  }
  MappedFile from, to;
  if (!from.OpenToRead(base)) {
    *why = std::string(base) + " cannot be read";
    return false;
  }
  if (!to.OpenToRead(target)) {
    *why = std::string(target) + " cannot be read";
    return false;
  }
  int windowLog = WindowLogFor(static_cast<uint64_t>(from.size()) + to.size());
  if (windowLog > windowLogMax) {
    *why = "a patch of files this large needs a window past " +
           std::to_string(1ull << windowLogMax) + " bytes";
    return false;
  }
  ok = ok && !ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), to.size())) &&
       !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1)) &&
       !ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, windowLog)) &&
       !ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), from.data(), from.size()));
  // With a worker thread (where the library has them) the long-distance
  // matcher sees the whole target ahead of the search, as the zstd tool's
  // does: at the high levels the patch is a third smaller.
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_nbWorkers, 1);
  DeleteFileA(output);
  File out(output, GENERIC_WRITE, CREATE_NEW);
  if (!ok || !out.open()) {
    *why = ok ? std::string(output) + " cannot be made" : "no memory for the encoder";
    return false;
  }
  ZSTD_inBuffer source = {to.data(), to.size(), 0};
  return Compress(context.get(), &source, ZSTD_e_end, out, output, why);
}

}  // namespace

bool CompressBytes(const std::string& bytes, int level, std::string* frame, std::string* why) {
  // One context a thread, reset for each file: making one anew costs more
  // than compressing a small file.
  static thread_local std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
  if (context == nullptr ||
      ZSTD_isError(ZSTD_CCtx_reset(context.get(), ZSTD_reset_session_and_parameters)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level)) ||
      ZSTD_isError(ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1)) ||
      ZSTD_isError(ZSTD_CCtx_setPledgedSrcSize(context.get(), bytes.size()))) {
    *why = "no memory for the encoder";
    return false;
  }
  frame->resize(ZSTD_compressBound(bytes.size()));
  size_t size = ZSTD_compress2(context.get(), &(*frame)[0], frame->size(), bytes.data(), bytes.size());
  if (ZSTD_isError(size)) {
    *why = ZSTD_getErrorName(size);
    return false;
  }
  frame->resize(size);
  return true;
}

bool EncodeFile(const char* base, const char* target, const char* output, int level,
                std::string* why, int windowLogMax) {
  bool encoded = Encode(base, target, output, level, why, windowLogMax);
  if (!encoded) DeleteFileA(output);
  return encoded;
}
