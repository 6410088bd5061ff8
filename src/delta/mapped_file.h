// A whole file seen as memory, through the system's file mapping: what a
// patch is decoded from and into, so that memory stays small whatever the
// files' sizes.
#ifndef ORVANEL_DELTA_MAPPED_FILE_H_
#define ORVANEL_DELTA_MAPPED_FILE_H_

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // An existing file, to read. An empty file maps to no bytes.
  bool OpenToRead(const char* path);
  // A new file of exactly size bytes (made anew: nothing standing at the
  // name is written through), to write.
  bool CreateToWrite(const char* path, uint64_t size);
  // Starts the changed pages on their way to the file; FlushFileBuffers on
  // the file, afterwards, is what makes them durable (the update's
  // flushers do it for every file before it is moved into place).
  bool Flush();

  const uint8_t* data() const { return view_; }
  uint8_t* data() { return view_; }
  size_t size() const { return size_; }

 private:
  bool Map(DWORD protect, DWORD access);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE mapping_ = nullptr;
  uint8_t* view_ = nullptr;
  size_t size_ = 0;
};

#endif  // ORVANEL_DELTA_MAPPED_FILE_H_
