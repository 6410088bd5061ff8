// A small HTTP server on 127.0.0.1 that fails on purpose, for the transfer
// faults nginx will not produce:
//   /drop/NAME     promises 100000 bytes, sends 1000, closes the connection
//   /status/CODE   answers with that status and a short error page
//   /stall/NAME    sends 10 bytes, then nothing for 30 s
//   /slow/NAME     sends 100 KiB in 1 KiB steps, 20 ms apart
//   /endless/NAME  a chunked body that never ends, 1 KiB a millisecond
//   /flaky/NAME    503 (Retry-After: 0) to its first two requests, then
//                  "flaky" whole
//   /cutonce/NAME  to its first request promises 100000 bytes and closes
//                  after 40000; then all 100000 ('k')
//   /moved/PATH    a 301 to /PATH whose own page is 500 bytes long
//   /away/SCHEME   a 302 to SCHEME://127.0.0.1/x
//   /agent         the request's User-Agent as the body
//   /count/NAME    20 KiB in four steps 10 ms apart, counting how many such
//                  requests are in flight at once (MaxInFlight); with
//                  HoldCountUntil(N), each waits (5 s at most, else
//                  GateTimedOut) until N have been in flight together
//   anything else  served from the files given with Serve
#ifndef ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_
#define ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

class MisbehavingServer {
 public:
  MisbehavingServer();
  ~MisbehavingServer();

  bool Start();
  std::string BaseUrl() const;
  void Serve(const std::string& path, const std::string& body);
  // The most /count/ requests that were in flight at once.
  int MaxInFlight() const { return maxInFlight_.load(); }
  void HoldCountUntil(int inFlight) { countGate_ = inFlight; }
  bool GateTimedOut() const { return gateTimedOut_.load(); }
  // How many requests a path has had.
  int RequestsFor(const std::string& path);

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
  std::atomic<int> countGate_{0};
  std::atomic<bool> gateTimedOut_{false};
  std::condition_variable gateMoved_;
  std::mutex lock_;
  std::map<std::string, std::string> files_;
  std::map<std::string, int> requests_;
  int CountRequest(const std::string& path);
};

#endif  // ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_
