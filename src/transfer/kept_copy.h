// The last good copy of a file every start reads (patch.ini and the signed
// lists), kept in temp\kept\ with the validator the server gave it (its
// ETag, else its Last-Modified). The next start asks for the file only if
// it changed (If-None-Match, If-Modified-Since): an up-to-date start then
// moves a few hundred bytes a file instead of the whole history. What a
// 304 hands back is checked as any fetch is (the signed index, the
// signature), and a server without validators is asked for the whole file
// as before.
//
// A file that grows at its end (patch.ini, the signed lists: the publisher
// appends a release) can be asked for from its kept copy's last line on
// (Range): the copy's head and the server's tail make the new file. Only a
// caller that checks the whole (its signature, its signed hash) asks so,
// and asks again for the whole file when the check fails: a retract
// rewrites the end, and a head and a tail of two files make neither.
#ifndef ORVANEL_TRANSFER_KEPT_COPY_H_
#define ORVANEL_TRANSFER_KEPT_COPY_H_

#include <cstdint>
#include <string>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/transfer_result.h"

struct KeptCopy {
  std::string path;       // temp\kept\NAME
  std::string validator;  // as the server gave it
  // Where the asked-for tail starts: the copy's last line; 0 asks for the
  // whole file.
  uint64_t tailFrom = 0;
};

// The kept copy of name (a file's name below the base URL), when there is
// one with a validator.
bool FindKept(const std::string& name, KeptCopy* kept);

// Keeps partPath's bytes as the copy of name under validator; with no
// validator, forgets any copy of name.
void Keep(const std::string& name, const char* partPath, const std::string& validator);

// Where the last line of the kept copy (of at most limit bytes) starts; 0
// when it holds one line only or cannot be read.
uint64_t LastLineOf(const KeptCopy& kept, uint64_t limit);

// One conditional request for url: a 304 puts the kept copy (of at most
// limit bytes) at partPath, a 200 its body, a 206 to the tail asked for
// (kept.tailFrom) the copy's head and the tail; all S_OK, with the status.
// False when the answer is none of these (a redirect, a refusal, a range
// the file no longer has, an error): the caller then asks as it would
// without a copy, and result is untouched.
bool DownloadIfChanged(const std::string& url, const KeptCopy& kept, const char* partPath,
                       uint64_t limit, CCallback* callback, TransferResult* result);

#endif  // ORVANEL_TRANSFER_KEPT_COPY_H_
