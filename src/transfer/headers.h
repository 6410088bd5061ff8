// Reading an HTTP answer's header lines (CR LF separated, as urlmon and
// WinINet hand them over).
#ifndef ORVANEL_TRANSFER_HEADERS_H_
#define ORVANEL_TRANSFER_HEADERS_H_

#include <string>

#include "platform/win32.h"

// The value of the first header of that name (lower case, with its colon)
// among response headers, without the spaces around it; "" when there is
// none.
std::string HeaderValue(LPCWSTR headers, const char* lowerName);

// The seconds of a "Retry-After: N" among response headers, or -1 when
// there is none or it is a date.
int RetryAfterOf(LPCWSTR headers);

#endif  // ORVANEL_TRANSFER_HEADERS_H_
