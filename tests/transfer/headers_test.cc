// Reading an answer's header lines as urlmon and WinINet hand them over.
#include <gtest/gtest.h>

#include "transfer/headers.h"

namespace {

TEST(HeaderValueTest, FindsTheFirstOfItsNameInAnyCase) {
  struct Case {
    const wchar_t* headers;
    const char* name;
    const char* value;
  } cases[] = {
      {L"HTTP/1.1 200 OK\r\nETag: \"abc\"\r\n", "etag:", "\"abc\""},
      {L"HTTP/1.1 200 OK\r\netag:  x  \r\nETag: y\r\n", "etag:", "x"},
      {L"HTTP/1.1 200 OK\r\nX-ETag: y\r\n", "etag:", ""},
      {L"HTTP/1.1 206\r\nContent-Range: bytes 5-9/10\r\n", "content-range:", "bytes 5-9/10"},
      {L"HTTP/1.1 200\r\nLast-Modified: caf\u00e9\r\n", "last-modified:", "caf?"},
      {nullptr, "etag:", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderValue(c.headers, c.name), c.value) << c.name;
}

// The seconds a server asks a retry to wait, from the response headers as
// urlmon hands them over; a date or none is -1.
TEST(RetryAfterTest, ReadsSecondsOnly) {
  struct Case {
    const wchar_t* headers;
    int seconds;
  } cases[] = {
      {L"HTTP/1.1 503 Service Unavailable\r\nRetry-After: 5\r\n", 5},
      {L"HTTP/1.1 429\r\nContent-Type: text/html\r\nretry-after:12\r\n", 12},
      {L"HTTP/1.1 503\r\nRetry-After: Wed, 21 Oct 2026 07:28:00 GMT\r\n", -1},
      {L"HTTP/1.1 503\r\nX-Retry-After: 5\r\n", -1},
      {L"HTTP/1.1 503\r\n", -1},
      {L"", -1},
      {nullptr, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(RetryAfterOf(c.headers), c.seconds);
}

}  // namespace
