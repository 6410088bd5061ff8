// InternetQueryOptionA's system proxy settings, made from the variables
// libcurl follows, so that what the system is told is what its transfers
// do: http_proxy (lower case only, as curl reads it), https_proxy,
// all_proxy (for every scheme) and no_proxy (the bypass list), without the
// credentials a proxy URL may carry, as Windows keeps those apart.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/kernel.h"
#include "platform/linux/wininet.h"

namespace {

std::string Variable(const char* lower, const char* upper) {
  const char* value = getenv(lower);
  if ((value == nullptr || *value == 0) && upper != nullptr) value = getenv(upper);
  return value != nullptr ? value : "";
}

// The proxy's scheme, host and port: the host follows the last '@', so a
// password holding '/', '@' or ':' is never kept.
std::string Bare(const std::string& proxy) {
  size_t start = proxy.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t at = proxy.rfind('@');
  size_t host = at != std::string::npos && at >= start ? at + 1 : start;
  size_t end = proxy.find_first_of("/?#", host);
  if (end == std::string::npos) end = proxy.size();
  return proxy.substr(0, start) + proxy.substr(host, end - host);
}

}  // namespace

BOOL WINAPI InternetQueryOptionA(HINTERNET handle, DWORD option, LPVOID buffer, LPDWORD length) {
  if (handle != nullptr || option != INTERNET_OPTION_PROXY || length == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string list;
  const std::string http = Variable("http_proxy", nullptr);
  const std::string https = Variable("https_proxy", "HTTPS_PROXY");
  const std::string all = Variable("all_proxy", "ALL_PROXY");
  if (!http.empty()) list += "http=" + Bare(http) + ";";
  if (!https.empty()) list += "https=" + Bare(https) + ";";
  if (!all.empty()) list += Bare(all) + ";";
  if (!list.empty()) list.pop_back();
  std::string bypass = Variable("no_proxy", "NO_PROXY");
  for (char& c : bypass) {
    if (c == ',') c = ';';
  }
  const DWORD needed =
      static_cast<DWORD>(sizeof(INTERNET_PROXY_INFO) + list.size() + 1 + bypass.size() + 1);
  if (buffer == nullptr || *length < needed) {
    *length = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* info = static_cast<INTERNET_PROXY_INFO*>(buffer);
  char* strings = static_cast<char*>(buffer) + sizeof(INTERNET_PROXY_INFO);
  memcpy(strings, list.c_str(), list.size() + 1);
  memcpy(strings + list.size() + 1, bypass.c_str(), bypass.size() + 1);
  info->dwAccessType = list.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY;
  info->lpszProxy = strings;
  info->lpszProxyBypass = strings + list.size() + 1;
  *length = needed;
  return TRUE;
}
