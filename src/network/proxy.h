// The proxy a transfer goes through, as the system's own settings say: on
// Windows the Internet Options that urlmon and WinINet follow, on Linux
// the http_proxy, https_proxy, all_proxy and no_proxy that libcurl follows.
// The transfers themselves need nothing from here; a failure that names
// its proxy does ("through the proxy http://proxy:3128: ...").
#ifndef ORVANEL_NETWORK_PROXY_H_
#define ORVANEL_NETWORK_PROXY_H_

#include <string>

// The proxy for url, without credentials ("http://proxy.lan:3128"), or ""
// when the transfer goes direct.
std::string ProxyFor(const std::string& url);

// The same from the system's lists, for testing on strings: list as
// Windows keeps it ("host:port", "http=host:port;https=host:port", an
// entry without "scheme=" for every scheme), bypass its ';'-separated
// hosts ("<local>", "*.lan", "example.com", which also covers its
// subdomains, as no_proxy does; "*" covers every host).
std::string ProxyFromLists(const std::string& url, const std::string& list,
                           const std::string& bypass);

// A proxy URL as its scheme, host and port only, so that credentials,
// whatever they hold, are never shown ("http://player:s3/cr3t@proxy:3128/"
// is "http://proxy:3128").
std::string WithoutCredentials(const std::string& proxy);

#endif  // ORVANEL_NETWORK_PROXY_H_
