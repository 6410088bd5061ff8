// Told of a transfer as it goes, beside the progress sink: the resume of a
// cut transfer (resume.cc) keeps what it needs this way.
#ifndef ORVANEL_TRANSFER_TRANSFER_OBSERVER_H_
#define ORVANEL_TRANSFER_TRANSFER_OBSERVER_H_

#include "platform/win32.h"

class TransferObserver {
 public:
  virtual ~TransferObserver() = default;
  // The final response's status and header lines (CR LF separated).
  virtual void Answered(DWORD status, LPCWSTR headers) = 0;
  // progress bytes of the body have arrived.
  virtual void Arrived(ULONG progress) = 0;
};

#endif  // ORVANEL_TRANSFER_TRANSFER_OBSERVER_H_
