// A temporary's resume record, "<temporary>.resume": the transfer's tail,
// the server's validator (its ETag, else its Last-Modified), the whole
// size, and how many of the bytes are on disk for sure. It never vouches
// for more than was flushed, and it is text anyone can edit: it is read
// strictly.
#ifndef ORVANEL_TRANSFER_RESUME_RECORD_H_
#define ORVANEL_TRANSFER_RESUME_RECORD_H_

#include <string>

#include "platform/win32.h"

struct ResumeRecord {
  std::string tail;
  std::string validator;
  unsigned long long total = 0;
  unsigned long long kept = 0;  // flushed before the record was written
};

std::string RecordPathOf(const char* partPath);
// The size of a file, 0 when it has none to be had.
unsigned long long SizeOf(const char* path);

// Writes the record beside its temporary (listing the temporary in
// kResumeList the first time). Not flushed itself: the bytes it vouches
// for already are, and a record lost to a power cut only costs the resume.
bool WriteRecord(const char* partPath, const ResumeRecord& record);
// False for anything but a whole record that vouches for part of a file.
bool ReadRecord(const char* partPath, ResumeRecord* record);
// The version and size a 200's headers give the file: its ETag (else its
// Last-Modified) and its Content-Length; false when either is missing.
bool TakeValidator(LPCWSTR headers, ResumeRecord* record);
// Flushes what the temporary holds and vouches for it in the record.
bool Checkpoint(const char* partPath, ResumeRecord* record);

#endif  // ORVANEL_TRANSFER_RESUME_RECORD_H_
