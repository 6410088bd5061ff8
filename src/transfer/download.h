// One transfer through urlmon: a URL into a temporary, watched, bounded and
// checked, since urlmon calls an error page or a cut body a success.
#ifndef ORVANEL_TRANSFER_DOWNLOAD_H_
#define ORVANEL_TRANSFER_DOWNLOAD_H_

#include "platform/win32.h"
#include "transfer/callback.h"
#include "transfer/transfer_result.h"

// Downloads url into the temporary partPath. S_OK only when the complete
// resource arrived with a status below 300; otherwise the temporary is gone
// (unless keepPartial: then whatever urlmon left stays, for a resume) and
// the result says why (INET_E_DOWNLOAD_FAILURE where urlmon called a
// failure a success).
TransferResult Download(const char* url, const char* partPath, CCallback* callback,
                        bool keepPartial = false);

#endif  // ORVANEL_TRANSFER_DOWNLOAD_H_
