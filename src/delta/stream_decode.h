// A zstd stream (one frame or several, one after the other) decoded into an
// open file as its bytes arrive, a piece at a time, and cut at a bound. It
// tells where each frame ends: there the file holds all that the frames
// so far make, and a decode cut short can go on from the next frame.
#ifndef ORVANEL_DELTA_STREAM_DECODE_H_
#define ORVANEL_DELTA_STREAM_DECODE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/win32.h"

class StreamDecoder {
 public:
  // Writes into file (open, at the point the output goes on from; name
  // says which in a refusal) at most maxBytes in all, counting written
  // bytes already there.
  StreamDecoder(HANDLE file, const std::string& name, uint64_t written, uint64_t maxBytes);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes bytes (the stream's next ones), calling frameEnded with how
  // many of them had been read when a frame ended. False, with why, for a
  // stream that is corrupt or makes more than maxBytes, or a file that
  // takes no more.
  bool Feed(const std::string& bytes, const std::function<void(size_t read)>& frameEnded,
            std::string* why);
  // Whether the bytes so far end where a frame ends.
  bool AtFrameEnd() const { return pending_ == 0; }
  uint64_t written() const { return written_; }

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  HANDLE file_;
  std::string name_;
  uint64_t written_;
  uint64_t maxBytes_;
  size_t pending_ = 1;  // the decoder's hint: 0 where a frame ended (none yet)
};

#endif  // ORVANEL_DELTA_STREAM_DECODE_H_
