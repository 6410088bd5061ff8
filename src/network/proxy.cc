/*
 * Picks the proxy for a URL from system-style lists: the URL's scheme and host are parsed, tested
 * against the bypass list, then matched to a "scheme=" entry or else the first entry without one.
 * ProxyFor reads the lists from WinINet's settings and hands them to ProxyFromLists; every answer
 * passes through WithoutCredentials, so only scheme, host and port come back.
 */
#include "network/proxy.h"

#include <vector>

#include "platform/win32.h"

namespace {

// ASCII letters only; other bytes pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Empty items are dropped: "a;;b" gives "a" and "b", and "" gives none.
std::vector<std::string> Split(const std::string& list, const char* separators) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find_first_of(separators, start);
    if (end == std::string::npos) end = list.size();
    if (end > start) items.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// "https://Host.example:8443/updates" gives "https" and "host.example".
bool SchemeAndHost(const std::string& url, std::string* scheme, std::string* host) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return false;
  *scheme = Lower(url.substr(0, colon));
  size_t start = colon + 3;
  size_t end = url.find_first_of(":/?#", start);
  *host = Lower(url.substr(start, end == std::string::npos ? std::string::npos : end - start));
  return !host->empty();
}

bool Bypassed(const std::string& host, const std::string& bypass) {
  for (std::string entry : Split(bypass, "; ,")) {
    entry = Lower(entry);
    if (entry == "*") return true;
    if (entry == "<local>") {
      // <local> covers dotless hosts such as "intranet".
      if (host.find('.') == std::string::npos) return true;
      continue;
    }
    // "*.lan" becomes ".lan", which covers "pc.lan" but not "lan" itself.
    if (entry.compare(0, 2, "*.") == 0) entry = entry.substr(1);
    if (entry[0] == '.') {
      if (host.size() > entry.size() &&
          host.compare(host.size() - entry.size(), entry.size(), entry) == 0) {
        return true;
      }
      continue;
    }
    // A plain entry covers itself and its subdomains: "example.com" matches "cdn.example.com" but
    // not "badexample.com".
    if (host == entry) return true;
    const std::string suffix = "." + entry;
    if (host.size() > suffix.size() &&
        host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string WithoutCredentials(const std::string& proxy) {
  // Whatever a password holds ('/', '@', ':', escapes), the host and port
  // follow the last '@'; a path after them is no part of a proxy's name.
  size_t start = proxy.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t at = proxy.rfind('@');
  size_t host = at != std::string::npos && at >= start ? at + 1 : start;
  size_t end = proxy.find_first_of("/?#", host);
  if (end == std::string::npos) end = proxy.size();
  return proxy.substr(0, start) + proxy.substr(host, end - host);
}

std::string ProxyFromLists(const std::string& url, const std::string& list,
                           const std::string& bypass) {
  std::string scheme, host;
  if (!SchemeAndHost(url, &scheme, &host) || Bypassed(host, bypass)) return "";
  std::string any;
  for (const std::string& entry : Split(list, "; ")) {
    size_t equals = entry.find('=');
    if (equals == std::string::npos) {
      // Only the first entry without a scheme is kept, and a matching "scheme=" entry later in the
      // list still wins over it.
      if (any.empty()) any = entry;
    } else if (Lower(entry.substr(0, equals)) == scheme) {
      return WithoutCredentials(entry.substr(equals + 1));
    }
  }
  // With no match, any is "", which WithoutCredentials returns as "", meaning direct.
  return WithoutCredentials(any);
}

std::string ProxyFor(const std::string& url) {
  DWORD size = 0;
  // This call only learns the size needed; a size below the struct means there are no settings.
  InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, nullptr, &size);
  if (size < sizeof(INTERNET_PROXY_INFO)) return "";
  std::vector<char> buffer(size);
  if (!InternetQueryOptionA(nullptr, INTERNET_OPTION_PROXY, buffer.data(), &size)) return "";
  const INTERNET_PROXY_INFO* info = reinterpret_cast<const INTERNET_PROXY_INFO*>(buffer.data());
  if (info->dwAccessType != INTERNET_OPEN_TYPE_PROXY || info->lpszProxy == nullptr) return "";
  return ProxyFromLists(url, info->lpszProxy,
                        info->lpszProxyBypass != nullptr ? info->lpszProxyBypass : "");
}
