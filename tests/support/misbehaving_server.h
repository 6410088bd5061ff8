// A small HTTP server on 127.0.0.1 that fails on purpose, for the transfer
// faults nginx will not produce:
//   /drop/NAME     promises 100000 bytes, sends 1000, closes the connection
//   /status/CODE   answers with that status and a short error page
//   /stall/NAME    sends 10 bytes, then nothing for 30 s
//   /slow/NAME     sends 100 KiB in 1 KiB steps, 20 ms apart
//   /endless/NAME  a chunked body that never ends, 1 KiB a millisecond
//   /flaky/NAME    503 (Retry-After: 0) to its first two requests, then
//                  "flaky" whole
//   /later/CODE/N/SECONDS/NAME  CODE (503 or 429) to its first N requests,
//                  with Retry-After: SECONDS unless SECONDS is "-"; then
//                  "later" whole
//   /cutonce/NAME  to its first request promises 100000 bytes and closes
//                  after 40000; then all 100000 ('k')
//   /moved/PATH    a 301 to /PATH whose own page is 500 bytes long
//   /away/SCHEME   a 302 to SCHEME://127.0.0.1/x
//   /agent         the request's User-Agent as the body
//   /count/NAME    20 KiB in four steps 10 ms apart, counting how many such
//                  requests are in flight at once (MaxInFlight); with
//                  HoldCountUntil(N), each waits (5 s at most, else
//                  GateTimedOut) until N have been in flight together
//   a path given to ServeResumable  as nginx serves a file (an ETag, Range
//                  with If-Range), but its first answers break off or
//                  refuse as the Resumable says
//   anything else  served from the files given with Serve
#ifndef ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_
#define ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}

// A file served with ranges, and how its first answers fail.
struct Resumable {
  std::string body;
  std::string etag = "\"v1\"";
  int cuts = 0;          // the first answers that break off ...
  size_t cutAt = 0;      // ... once they have sent this many bytes of body
  int refusals = 0;      // then answers that are a 500 (a failure, not "busy")
  bool ranges = true;    // false: a Range is ignored (a 200 with the whole)
  size_t slowAfter = SIZE_MAX;  // past this offset, 1 KiB every 20 ms
};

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
  // Replaces what a path serves (the counts of its answers go on).
  void ServeResumable(const std::string& path, const Resumable& file);
  // The Range header of each request for a path ("" for none), in order.
  std::vector<std::string> RangesAsked(const std::string& path);
  // The bytes of body sent for a path.
  long long BytesSent(const std::string& path);

 private:
  void AddFaultRoutes();
  void AddOtherRoutes();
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
  std::map<std::string, Resumable> resumables_;
  std::map<std::string, std::vector<std::string>> ranges_;
  std::map<std::string, long long> sent_;
  int CountRequest(const std::string& path);
  // Whether the request is for a resumable file; if so, res is its answer.
  bool AnswerResumable(const httplib::Request& req, httplib::Response& res);
};

#endif  // ORVANEL_TESTS_SUPPORT_MISBEHAVING_SERVER_H_
