#include "delta/stream_decode.h"

#include <zstd.h>

#include <vector>

namespace {

// As for every frame the launcher decodes: one that asks for a window past
// 2 GiB is refused rather than allocated.
const int kWindowLogMax = 31;

}  // namespace

struct StreamDecoder::Context {
  Context() : decoder(ZSTD_createDCtx()), out(ZSTD_DStreamOutSize()) {
    if (decoder != nullptr &&
        ZSTD_isError(ZSTD_DCtx_setParameter(decoder, ZSTD_d_windowLogMax, kWindowLogMax))) {
      ZSTD_freeDCtx(decoder);
      decoder = nullptr;
    }
  }
  ~Context() { ZSTD_freeDCtx(decoder); }
  ZSTD_DCtx* decoder;
  std::vector<char> out;
};

StreamDecoder::StreamDecoder(HANDLE file, const std::string& name, uint64_t written,
                             uint64_t maxBytes)
    : context_(new Context), file_(file), name_(name), written_(written), maxBytes_(maxBytes) {}

StreamDecoder::~StreamDecoder() = default;

bool StreamDecoder::Feed(const std::string& bytes,
                         const std::function<void(size_t read)>& frameEnded, std::string* why) {
  ZSTD_DCtx* decoder = context_->decoder;
  if (decoder == nullptr) {
    *why = "no memory for the decoder";
    return false;
  }
  ZSTD_inBuffer source = {bytes.data(), bytes.size(), 0};
  // A full output buffer may leave more in the decoder: it is asked again,
  // with the input all read, until it has given all it holds (once a frame
  // has ended it holds nothing, and a call would start the next frame).
  for (bool full = false; source.pos < source.size || full;) {
    ZSTD_outBuffer target = {context_->out.data(), context_->out.size(), 0};
    pending_ = ZSTD_decompressStream(decoder, &target, &source);
    full = !ZSTD_isError(pending_) && pending_ != 0 && target.pos == target.size;
    if (ZSTD_isError(pending_)) {
      *why = std::string("not a zstd frame it can decode (") + ZSTD_getErrorName(pending_) + ")";
      return false;
    }
    written_ += target.pos;
    if (written_ > maxBytes_) {
      *why = "it decodes to more than " + std::to_string(maxBytes_) + " bytes";
      return false;
    }
    DWORD put = 0;
    if (target.pos > 0 &&
        (!WriteFile(file_, context_->out.data(), static_cast<DWORD>(target.pos), &put, nullptr) ||
         put != target.pos)) {
      *why = name_ + " took no more bytes";
      return false;
    }
    // A frame's end, all it made written: a decode can go on from here.
    if (pending_ == 0 && frameEnded) frameEnded(source.pos);
  }
  return true;
}
