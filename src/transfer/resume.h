// Resuming a transfer cut short. What arrived stays in the temporary, with
// "<temporary>.resume" beside it: the transfer's tail, the server's
// validator (its ETag, else its Last-Modified), the whole size, and how many
// of the bytes are on disk for sure. The next attempt, in this run or after
// the launcher was closed, killed or the machine lost power, asks only for
// the rest ("Range: bytes=N-" with If-Range, through WinINet: urlmon cannot
// ask for a range): a 206 from where it stopped continues the file; a 200
// (the file changed, or the server takes no ranges) starts it again on the
// same answer; a 416 or a range that does not fit starts it again.
//
// The record never vouches for more than was flushed: it is written only
// after the temporary was, at a cut and every kCheckpointBytes of a long
// transfer, and the continuation cuts the temporary back to what it
// vouches for. A record is first written once a transfer has carried
// kCheckpointBytes or was cut, so small files cost no extra write.
#ifndef ORVANEL_TRANSFER_RESUME_H_
#define ORVANEL_TRANSFER_RESUME_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/transfer_result.h"

const ULONG kCheckpointBytes = 8 * 1024 * 1024;

// Downloads url (base + "/" + tail) into partPath as Download does,
// continuing what an earlier attempt of the same tail left there, and
// leaving what arrives for the next attempt when this one breaks off.
// expectedSize: the signed size, 0 when unknown; a file of kCheckpointBytes
// or more is fetched through WinINet from its first byte (urlmon keeps a
// transfer in its cache until it ends, so nothing of it could be resumed
// after a kill). The callback's Closing is asked beside a WinINet
// transfer, which it cuts short within a tenth of a second, as it does one
// that stalls. The result's kept: after a failure, the bytes of the file
// its temporary keeps for the next attempt (0: it starts from the first
// byte).
TransferResult DownloadResumable(const std::string& url, const std::string& tail,
                                 const char* partPath, CCallback* callback,
                                 uint64_t expectedSize);

// The bytes of partPath a record vouches for, 0 when there is none.
unsigned long long ResumableBytes(const char* partPath);

// Lists the temporaries an update is about to make (temp\temporaries.txt),
// before it makes them: a kill in the middle leaves none for good.
void ListTemporaries(const std::vector<std::string>& partPaths);

// Once an update has ended up to date, every temporary still kept for a
// resume (and its record), and every listed one, belongs to nothing: they
// go, and only they.
void RemoveStaleResumes();

// Removes a temporary's resume record: what it holds must not be used.
void ForgetResume(const char* partPath);

#endif  // ORVANEL_TRANSFER_RESUME_H_
