// What patch.deltas offers, fetched: the signed list itself, and a file of
// a signed update through what it offers for it, before its whole
// transfer: a patch whose base is the installed file, else the
// compressed copy. Each blob comes through the retries, mirrors and resume
// of any transfer, bounded at its signed size, and must have its signed
// SHA-256 before it is decoded into the file's temporary. Any failure is
// no failure of the update: the caller fetches the whole file.
#ifndef ORVANEL_DELTA_FETCH_H_
#define ORVANEL_DELTA_FETCH_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "transfer/callback.h"
#include "transfer/retry.h"
#include "delta/delta_list.h"

extern const char kDeltasName[];           // "patch.deltas"
extern const char kDeltasSignatureName[];  // "patch.deltas.minisig"

// patch.deltas and its signature, fetched quietly as the index is, checked
// with one of the keys (a ';'-separated list) and read; empty (and no
// failure) when the server has none, or one that is not the publisher's.
DeltaList FetchDeltaList(const RetryPolicy& policy, const char* keys, CCallback* callback);

// Where a blob for the installed file localPath is fetched to before it is
// decoded: temp\blobs\ and a name made of the SHA-256 of the file's
// PathKey and the blob's hash. No installed file's temporary can be named
// so (the folder and name are the launcher's own), and two files of the
// read-ahead never share one (the read-ahead runs one path at a time), so
// no other transfer writes it. The update lists it among its temporaries.
std::string BlobPartPathOf(const std::string& localPath, const Sha256Digest& blob);

// True when partPath holds the file decoded from one of offers (of
// fileSize bytes), with patched telling whether a patch made it; false,
// with nothing left behind, when none applies or each that did failed.
// note hears the lines of retries and mirrors.
bool FetchThroughOffers(const RetryPolicy& policy, CCallback* callback,
                        const std::vector<DeltaEntry>& offers, const std::string& localPath,
                        const std::string& partPath, uint64_t fileSize,
                        const std::function<void(const std::string&)>& note, bool* patched);

#endif  // ORVANEL_DELTA_FETCH_H_
