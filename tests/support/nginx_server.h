// A real nginx on 127.0.0.1 serving a folder, started and stopped by a test:
// its own configuration, a free port, every file it writes in a folder of
// its own. nginx's access log records the connection of each request, so a
// test can count how many connections its transfers took.
#ifndef ORVANEL_TESTS_SUPPORT_NGINX_SERVER_H_
#define ORVANEL_TESTS_SUPPORT_NGINX_SERVER_H_

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/urlmon.h"
#include "platform/linux/wininet.h"

class NginxServer {
 public:
  // Serves root at http://127.0.0.1:port/ once Start returns true.
  explicit NginxServer(const std::string& root);
  ~NginxServer();

  // Serves HTTPS instead, with this certificate and key (PEM files); before
  // Start.
  void UseTls(const std::string& certificate, const std::string& key) {
    certificate_ = certificate;
    key_ = key;
  }
  // Offers HTTP/2 (with UseTls: as browsers and libcurl ask for it, by
  // ALPN); before Start.
  void UseHttp2() { http2_ = true; }
  // Lines for the server block (locations that misbehave); before Start.
  void AddConfig(const std::string& lines) { extra_ += lines + "\n"; }
  // Lines for the http block (limit_conn_zone); before Start.
  void AddHttpConfig(const std::string& lines) { http_ += lines + "\n"; }
  bool Start();
  int port() const { return port_; }
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT", or https
  // Distinct connections in the access log so far.
  int ConnectionCount() const;
  // The requests so far whose target (path and query) starts with prefix.
  int RequestCount(const std::string& prefix) const;
  // Each request so far: its target, status, and the bytes it took on the
  // wire each way (headers and body).
  struct Logged {
    std::string connection;  // nginx's serial number of the connection
    std::string target;
    std::string protocol;    // "HTTP/1.1", "HTTP/2.0"
    int status = 0;
    long long bytesSent = 0;      // the answer
    long long bytesReceived = 0;  // the request
  };
  std::vector<Logged> Requests() const;
  // Waits (5 s at most) until count requests whose target starts with
  // prefix have a 2xx in the access log: nginx logs a request after its
  // last byte has gone, so a client may have it all before the line.
  bool WaitForServed(const std::string& prefix, int count) const;

 private:
  std::string root_;
  std::string dir_;
  std::string certificate_, key_;
  std::string extra_;
  std::string http_;
  bool http2_ = false;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that nothing listens on right now.
int FreePort();

// Waits up to 10 s until something accepts connections on the port.
bool WaitForPort(int port);

// URL rewriting rules: the first whose prefix matches applies.
class UrlRules {
 public:
  void Add(const std::string& from, const std::string& to) { rules_.push_back({from, to}); }
  std::string Apply(const std::string& url) const;

 private:
  std::vector<std::pair<std::string, std::string>> rules_;
};

// WinINet's requests sent as the rules say (the conditional and resumed
// requests, which do not go through urlmon).
class RedirectingWininet : public platform::WininetApiWrapper {
 public:
  explicit RedirectingWininet(const UrlRules* rules) : rules_(rules) {}
  HINTERNET OpenUrl(HINTERNET session, const char* url, const char* headers,
                    DWORD headersLength) override;

 private:
  const UrlRules* rules_;
};

// Sends URLs under one base to another, so that the launcher, built with its
// fixed base URL, fetches from the test's server. The first rule whose
// prefix matches applies; other URLs go out unchanged. The transfers urlmon
// makes go where the rules say once this is installed (ScopedUrlmonApi); the
// WinINet requests do while this object lives.
class RedirectingUrlmon : public platform::UrlmonApiWrapper {
 public:
  RedirectingUrlmon() = default;
  RedirectingUrlmon(const std::string& from, const std::string& to) { Add(from, to); }
  void Add(const std::string& from, const std::string& to) { rules_.Add(from, to); }
  HRESULT DownloadToFile(const char* url, const char* path,
                         IBindStatusCallback* callback) override;

 private:
  UrlRules rules_;
  RedirectingWininet wininet_{&rules_};
  platform::ScopedWininetApi scopedWininet_{&wininet_};
};

#endif  // ORVANEL_TESTS_SUPPORT_NGINX_SERVER_H_
