// The WinINet functions the system calls, each forwarding to the installed
// backend (wininet.h: the default on libcurl, or a test's wrapper).
#include "platform/linux/wininet.h"

using platform::WininetApi;

// Agent, access type, proxy, bypass list and flags are not passed on: the backend's Open takes no
// arguments, so a session is set up the same way whatever the caller asks for.
HINTERNET WINAPI InternetOpenA(LPCSTR, DWORD, LPCSTR, LPCSTR, DWORD) {
  return WininetApi::Current()->Open();
}
// The flags and the context value are dropped here, so the backend never sees them.
HINTERNET WINAPI InternetOpenUrlA(HINTERNET session, LPCSTR url, LPCSTR headers,
                                  DWORD headersLength, DWORD, DWORD_PTR) {
  return WininetApi::Current()->OpenUrl(session, url, headers, headersLength);
}
// The index argument is not forwarded.
BOOL WINAPI HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer,
                           LPDWORD bufferLength, LPDWORD) {
  return WininetApi::Current()->QueryInfo(request, infoLevel, buffer, bufferLength);
}
BOOL WINAPI InternetReadFile(HINTERNET request, LPVOID buffer, DWORD toRead, LPDWORD read) {
  return WininetApi::Current()->ReadFile(request, buffer, toRead, read);
}
// Only the handle and the out count reach the backend; flags and context are discarded.
BOOL WINAPI InternetQueryDataAvailable(HINTERNET request, LPDWORD available, DWORD, DWORD_PTR) {
  return WininetApi::Current()->QueryDataAvailable(request, available);
}
BOOL WINAPI InternetCloseHandle(HINTERNET handle) {
  return WininetApi::Current()->CloseHandle(handle);
}
BOOL WINAPI InternetSetOptionA(HINTERNET handle, DWORD option, LPVOID buffer, DWORD length) {
  return WininetApi::Current()->SetOption(handle, option, buffer, length);
}
