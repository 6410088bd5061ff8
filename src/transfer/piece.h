// A piece of a file, asked for by its range: the bytes [from, from + size)
// of a file of total bytes, read into memory. A large blob comes a piece
// at a time, each used and let go before the next, so that it never
// stands whole on the disk beside what it makes.
#ifndef ORVANEL_TRANSFER_PIECE_H_
#define ORVANEL_TRANSFER_PIECE_H_

#include <cstdint>
#include <string>

#include "transfer/callback.h"
#include "transfer/transfer_result.h"

struct Piece {
  uint64_t from = 0;
  uint64_t size = 0;
  uint64_t total = 0;  // the whole file's
};

// Asks url for the piece ("Range: bytes=FROM-LAST", through WinINet) and
// reads its body into bytes. Only a 206 of exactly that range of a file of
// total bytes is the piece. A 200 (a server that takes no ranges, with the
// whole file) is refused unread, as a body too long: it is not retried,
// and the caller takes the file whole. The callback hears the body as the
// file's bytes from FROM on, so that its bound (set by the caller), the
// rate cap and the progress count the file; closing cuts the body within a
// tenth of a second.
TransferResult DownloadPiece(const std::string& url, const Piece& piece, CCallback* callback,
                             std::string* bytes);

#endif  // ORVANEL_TRANSFER_PIECE_H_
