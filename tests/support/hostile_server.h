// tests/fixtures/hostile_server.py started and stopped by a test: a server
// that trickles headers and bodies, sends endless or oversized ones, or cuts
// them, by the first component of the path or by a ROOT/PATH.mode file
// beside a served file; every request it took is in its log.
#ifndef ORVANEL_TESTS_SUPPORT_HOSTILE_SERVER_H_
#define ORVANEL_TESTS_SUPPORT_HOSTILE_SERVER_H_

#include <sys/types.h>

#include <string>
#include <vector>

class HostileServer {
 public:
  // Serves root (a folder the test fills) once Start returns true.
  explicit HostileServer(const std::string& root);
  ~HostileServer();

  bool Start();
  std::string BaseUrl() const;  // "http://127.0.0.1:PORT"
  // Makes root/path (below the root) misbehave as mode says ("endless",
  // "drip-headers", "delay/500", ...).
  void Misbehave(const std::string& path, const std::string& mode) const;
  // The requests so far, a "PATH RANGE" line each.
  std::vector<std::string> Requests() const;
  // Waits (10 s at most) until a request for a path containing part came.
  bool WaitForRequest(const std::string& part) const;

 private:
  std::string root_;
  std::string log_;
  int port_ = 0;
  pid_t pid_ = -1;
  int input_ = -1;  // the server's stdin: it ends when this closes
};

#endif  // ORVANEL_TESTS_SUPPORT_HOSTILE_SERVER_H_
