// Which proxy the system sends a transfer through, from its settings'
// lists on strings, and from libcurl's variables on Linux.
#include "network/proxy.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(ProxyFromLists, PicksTheSchemesProxyUnlessTheHostIsBypassed) {
  struct Case {
    const char* url;
    const char* list;
    const char* bypass;
    const char* proxy;
  } cases[] = {
      {"http://updates.example.com/updates", "", "", ""},
      {"http://updates.example.com/updates", "proxy:3128", "", "proxy:3128"},
      {"https://updates.example.com/u", "http=web:80;https=tls:443", "", "tls:443"},
      {"http://updates.example.com/u", "http=web:80;https=tls:443", "", "web:80"},
      {"HTTP://Updates.Example.com:8089/u", "https=tls:443 any:1", "", "any:1"},
      {"http://updates.example.com/u", "http=http://player:secret@proxy:3128", "",
       "http://proxy:3128"},
      {"http://updates.example.com/u", "proxy:3128", "example.com", ""},
      {"http://updates.example.com/u", "proxy:3128", "*.example.com", ""},
      {"http://updates.example.com/u", "proxy:3128", ".example.com", ""},
      {"http://example.com/u", "proxy:3128", "*.example.com", "proxy:3128"},
      {"http://updates.example.com/u", "proxy:3128", "ample.com;other.org", "proxy:3128"},
      {"http://updates/u", "proxy:3128", "<local>", ""},
      {"http://127.0.0.1:18089/u", "proxy:3128", "<local>", "proxy:3128"},
      {"http://127.0.0.1:18089/u", "proxy:3128", "localhost,127.0.0.1", ""},
      {"http://anything/u", "proxy:3128", "*", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProxyFromLists(c.url, c.list, c.bypass), c.proxy)
        << c.url << " with " << c.list << " bypassing " << c.bypass;
  }
}

TEST(WithoutCredentials, ShowsSchemeHostAndPortWhateverThePasswordHolds) {
  struct Case {
    const char* proxy;
    const char* shown;
  } cases[] = {
      {"http://player:secret@proxy:3128", "http://proxy:3128"},
      {"http://player:s3/cr3t@proxy:3128", "http://proxy:3128"},
      {"http://player:s3@cr3t@proxy:3128/", "http://proxy:3128"},
      {"http://pl:ay:er:se:cret@proxy:3128", "http://proxy:3128"},
      {"http://player:s%2Fcr%40t@proxy:3128", "http://proxy:3128"},
      {"http://player:a?b#c@proxy:3128", "http://proxy:3128"},
      {"player:s3/cr3t@proxy:3128", "proxy:3128"},
      {"http://[::1]:3128/path", "http://[::1]:3128"},
      {"proxy:3128", "proxy:3128"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithoutCredentials(c.proxy), c.shown) << c.proxy;
}

// On Linux the system's settings are libcurl's variables, read as curl
// reads them: http_proxy in lower case only, the rest in either.
TEST(ProxyFor, FollowsTheVariablesLibcurlFollows) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
    unsetenv(name);
  }
  EXPECT_EQ(ProxyFor("http://127.0.0.1/updates"), "");
  setenv("HTTP_PROXY", "http://ignored:1", 1);
  EXPECT_EQ(ProxyFor("http://127.0.0.1/updates"), "");
  setenv("http_proxy", "http://player:secret@127.0.0.1:3128", 1);
  setenv("HTTPS_PROXY", "http://127.0.0.1:3129", 1);
  EXPECT_EQ(ProxyFor("http://127.0.0.1/updates"), "http://127.0.0.1:3128");
  EXPECT_EQ(ProxyFor("https://127.0.0.1/updates"), "http://127.0.0.1:3129");
  setenv("no_proxy", "localhost,127.0.0.1", 1);
  EXPECT_EQ(ProxyFor("https://127.0.0.1/updates"), "");
  unsetenv("no_proxy");
  unsetenv("http_proxy");
  unsetenv("HTTPS_PROXY");
  setenv("all_proxy", "socks5://127.0.0.1:1080", 1);
  EXPECT_EQ(ProxyFor("https://127.0.0.1/updates"), "socks5://127.0.0.1:1080");
  unsetenv("all_proxy");
  unsetenv("HTTP_PROXY");
}

}  // namespace
