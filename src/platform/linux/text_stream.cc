// The C runtime's fopen_s on POSIX. Its text mode behaves as on Windows: a
// line feed written reaches the disk as CR LF, a CR LF read arrives as a line
// feed, and a Ctrl-Z read ends the file.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/kernel_posix.h"

namespace platform {
namespace {

// fopen_s's text mode: CR LF on disk, LF in memory, and a Ctrl-Z read ends
// the file, as the Windows C runtime has it.
struct TextStream {
  int fd;
  char raw[4096];
  size_t rawPos;
  size_t rawEnd;
  bool endMarked;  // a Ctrl-Z came: nothing more is read
};

const int kCtrlZ = 0x1A;

// The next byte of the file, or -1 at its end or on an error; peek leaves it.
int RawByte(TextStream* s, bool peek) {
  if (s->rawPos == s->rawEnd) {
    ssize_t got;
    do {
      got = read(s->fd, s->raw, sizeof s->raw);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return -1;
    s->rawPos = 0;
    s->rawEnd = static_cast<size_t>(got);
  }
  unsigned char c = static_cast<unsigned char>(s->raw[s->rawPos]);
  if (!peek) ++s->rawPos;
  return c;
}

ssize_t TextRead(void* cookie, char* out, size_t size) {
  TextStream* s = static_cast<TextStream*>(cookie);
  size_t produced = 0;
  while (produced < size && !s->endMarked) {
    int c = RawByte(s, false);
    if (c < 0) break;
    if (c == kCtrlZ) {
      s->endMarked = true;
      break;
    }
    if (c == '\r' && RawByte(s, true) == '\n') c = RawByte(s, false);
    out[produced++] = static_cast<char>(c);
  }
  return static_cast<ssize_t>(produced);
}

ssize_t TextWrite(void* cookie, const char* data, size_t size) {
  TextStream* s = static_cast<TextStream*>(cookie);
  std::string disk;
  disk.reserve(size + size / 8 + 1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') disk += '\r';
    disk += data[i];
  }
  // One write call for the whole buffer, so that appends of two writers stay
  // whole lines.
  size_t done = 0;
  while (done < disk.size()) {
    ssize_t n = write(s->fd, disk.data() + done, disk.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return done == 0 ? -1 : 0;
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int TextClose(void* cookie) {
  TextStream* s = static_cast<TextStream*>(cookie);
  int result = close(s->fd);
  delete s;
  return result;
}

}  // namespace

errno_t PosixKernel::OpenStream(FILE** stream, const char* path, const char* mode) {
  if (stream == nullptr || path == nullptr || mode == nullptr) return EINVAL;
  *stream = nullptr;
  bool binary = strchr(mode, 'b') != nullptr;
  bool update = strchr(mode, '+') != nullptr;
  std::string cMode;
  for (const char* m = mode; *m != '\0'; ++m) {
    if (*m != 't') cMode += *m;
  }
  int flags = O_CLOEXEC;
  switch (mode[0]) {
    case 'r': flags |= update ? O_RDWR : O_RDONLY; break;
    case 'w': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
    case 'a': flags |= (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
    default: return EINVAL;
  }
  if (mode[0] != 'r' || update) {
    if (IsReadOnlyFile(NativePath(path))) return EACCES;
  }
  int fd = open(NativePath(path).c_str(), flags, 0666);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    close(fd);  // a folder is no file, as on Windows
    return EACCES;
  }
  if (binary) {
    *stream = fdopen(fd, cMode.c_str());
    if (*stream == nullptr) {
      int error = errno;
      close(fd);
      return error;
    }
    return 0;
  }
  TextStream* cookie = new TextStream();
  cookie->fd = fd;
  cookie_io_functions_t io = {TextRead, TextWrite, nullptr, TextClose};
  *stream = fopencookie(cookie, cMode.c_str(), io);
  if (*stream == nullptr) {
    int error = errno;
    TextClose(cookie);
    return error;
  }
  return 0;
}

}  // namespace platform

errno_t fopen_s(FILE** stream, const char* path, const char* mode) {
  return platform::KernelApi::Current()->OpenStream(stream, path, mode);
}
