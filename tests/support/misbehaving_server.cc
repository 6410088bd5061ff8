#include "support/misbehaving_server.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/nginx_server.h"

MisbehavingServer::MisbehavingServer() : server_(std::make_unique<httplib::Server>()) {}

MisbehavingServer::~MisbehavingServer() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Set under the lock so that a gate waiter checking its predicate cannot miss the wake-up that
    // follows.
    stopping_ = true;
  }
  gateMoved_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

int MisbehavingServer::CountRequest(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return ++requests_[path];
}

int MisbehavingServer::RequestsFor(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return requests_[path];
}

void MisbehavingServer::Serve(const std::string& path, const std::string& body) {
  std::lock_guard<std::mutex> hold(lock_);
  files_[path] = body;
}

void MisbehavingServer::ServeResumable(const std::string& path, const Resumable& file) {
  std::lock_guard<std::mutex> hold(lock_);
  resumables_[path] = file;
}

std::vector<std::string> MisbehavingServer::RangesAsked(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return ranges_[path];
}

long long MisbehavingServer::BytesSent(const std::string& path) {
  std::lock_guard<std::mutex> hold(lock_);
  return sent_[path];
}

bool MisbehavingServer::AnswerResumable(const httplib::Request& req, httplib::Response& res) {
  const std::string& path = req.path;
  const std::string range = req.get_header_value("Range");
  const std::string ifRange = req.get_header_value("If-Range");
  Resumable file;
  bool cut = false, refuse = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto found = resumables_.find(path);
    // Paths not set up as resumable return false, so the catch-all route falls back to plain
    // files.
    if (found == resumables_.end()) return false;
    // The Range header is logged for every request, as an empty string when none was sent.
    ranges_[path].push_back(range);
    Resumable& served = found->second;
    // Cuts are used up before refusals. With one of each, the first request is cut, the second
    // gets a 500, and the third is served whole.
    if (served.cuts > 0) {
      --served.cuts;
      cut = true;
    } else if (served.refusals > 0) {
      --served.refusals;
      refuse = true;
    }
    // A copy, so the provider below streams a fixed snapshot even if the test changes the file.
    file = served;
  }
  // httplib cuts every answer to the range asked, error pages too, unless
  // it forgets the range: only a 206 keeps it.
  auto answerWhole = [&req] { const_cast<httplib::Request&>(req).ranges.clear(); };
  if (refuse) {
    answerWhole();
    res.status = 500;
    res.set_content("failing", "text/plain");
    return true;
  }
  res.set_header("ETag", file.etag);
  auto body = std::make_shared<std::string>(file.body);
  // httplib itself cuts a 206's body to the asked range from the whole; a
  // 200 is the whole. If-Range with another validator asks for the whole.
  bool partial = file.ranges && range.compare(0, 6, "bytes=") == 0 &&
                 (ifRange.empty() || ifRange == file.etag);
  // For "bytes=4096-" this parses 4096; the end of the range is not read.
  const size_t from = partial ? strtoull(range.c_str() + 6, nullptr, 10) : 0;
  // A start at or past the end is answered with 416 and the body's full size.
  if (partial && from >= body->size()) {
    answerWhole();
    res.status = 416;
    res.set_header("Content-Range", "bytes */" + std::to_string(body->size()));
    return true;
  }
  if (!partial) answerWhole();
  res.status = partial ? 206 : 200;
  // cutAt counts from the start of the range. With from 4096 and cutAt 1000, the connection breaks
  // once the offset reaches 5096.
  size_t cutAt = cut ? from + file.cutAt : body->size();
  const size_t slowAfter = file.slowAfter;
  res.set_content_provider(body->size(), "application/octet-stream",
                           [this, body, cutAt, slowAfter, path](size_t offset, size_t length,
                                                                httplib::DataSink& sink) {
                             if (offset >= cutAt || stopping_) return false;  // the connection breaks
                             // Offsets index the whole body. Parts are at most 16 KiB; from
                             // slowAfter on, they are at most 1 KiB, one every 20 ms.
                             size_t count = std::min({length, cutAt - offset, size_t{16384}});
                             if (offset >= slowAfter) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               count = std::min(count, size_t{1024});
                             }
                             sink.write(body->data() + offset, count);
                             std::lock_guard<std::mutex> hold(lock_);
                             // Counts the bytes handed to the sink, so a test can total what was
                             // sent across resumed requests.
                             sent_[path] += static_cast<long long>(count);
                             return true;
                           });
  return true;
}

// Answers that break: a dropped connection, an error status, a stall, a
// slow or endless body.
void MisbehavingServer::AddFaultRoutes() {
  using httplib::DataSink;
  using httplib::Request;
  using httplib::Response;
  server_->Get(R"(/drop/.*)", [](const Request&, Response& res) {
    res.set_content_provider(100000, "application/octet-stream",
                             [](size_t offset, size_t, DataSink& sink) {
                               if (offset >= 1000) return false;  // the connection goes
                               std::string part(1000, 'd');
                               sink.write(part.data(), part.size());
                               return true;
                             });
  });
  // Any numeric status works: "/status/503" answers 503 with a small HTML page, counted by path.
  server_->Get(R"(/status/(\d+))", [this](const Request& req, Response& res) {
    CountRequest(req.path);
    res.status = std::stoi(req.matches[1]);
    res.set_content("<html>error page</html>", "text/html");
  });
  server_->Get(R"(/stall/.*)", [this](const Request&, Response& res) {
    res.set_content_provider(1000, "application/octet-stream",
                             [this](size_t offset, size_t, DataSink& sink) {
                               // The first call sends ten bytes. The next holds the connection for
                               // up to 30 seconds (300 sleeps of 100 ms) unless stopping, then
                               // breaks it.
                               if (offset == 0) {
                                 sink.write("0123456789", 10);
                                 return true;
                               }
                               for (int i = 0; i < 300 && !stopping_; ++i) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               }
                               return false;
                             });
  });
  server_->Get(R"(/slow/.*)", [this](const Request&, Response& res) {
    // 100 KiB, one 1 KiB part per 20 ms or more: about two seconds in all.
    res.set_content_provider(100 * 1024, "application/octet-stream",
                             [this](size_t, size_t, DataSink& sink) {
                               if (stopping_) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(20));
                               std::string part(1024, 's');
                               sink.write(part.data(), part.size());
                               return true;
                             });
  });
  server_->Get(R"(/endless/.*)", [this](const Request&, Response& res) {
    // No length is announced. Parts keep coming until stopping_ is set or a write fails.
    res.set_chunked_content_provider("application/octet-stream", [this](size_t, DataSink& sink) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::string part(1024, 'e');
      return !stopping_ && sink.write(part.data(), part.size());
    });
  });
}

// Answers that fail once or send elsewhere, the counting gate, and the
// files served.
void MisbehavingServer::AddOtherRoutes() {
  using httplib::DataSink;
  using httplib::Request;
  using httplib::Response;
  server_->Get(R"(/flaky/.*)", [this](const Request& req, Response& res) {
    // Counted per path: the first two requests get 503 with Retry-After 0, and the third gets the
    // body.
    if (CountRequest(req.path) <= 2) {
      res.status = 503;
      res.set_header("Retry-After", "0");
      res.set_content("<html>busy</html>", "text/html");
      return;
    }
    res.set_content("flaky", "application/octet-stream");
  });
  // The path holds the status, the count and the Retry-After value. "/later/429/2/5/x" answers 429
  // with Retry-After 5 twice, then the body; "-" sends no header.
  server_->Get(R"(/later/(\d+)/(\d+)/([-\d]+)/.*)", [this](const Request& req, Response& res) {
    if (CountRequest(req.path) <= std::stoi(req.matches[2])) {
      res.status = std::stoi(req.matches[1]);
      if (req.matches[3] != "-") res.set_header("Retry-After", req.matches[3].str());
      res.set_content("<html>later</html>", "text/html");
      return;
    }
    res.set_content("later", "application/octet-stream");
  });
  server_->Get(R"(/cutonce/.*)", [this](const Request& req, Response& res) {
    bool cut = CountRequest(req.path) == 1;
    res.set_content_provider(100000, "application/octet-stream",
                             [cut](size_t offset, size_t, DataSink& sink) {
                               // For the first request to a path, the connection breaks after four
                               // 10000-byte parts of 100000; every later request gets the whole
                               // body.
                               if (cut && offset >= 40000) return false;  // the connection breaks
                               std::string part(10000, 'k');
                               sink.write(part.data(), part.size());
                               return true;
                             });
  });
  server_->Get(R"(/moved/(.*))", [](const Request& req, Response& res) {
    res.status = 301;
    // Redirects to the rest of the path on this server, with a 500-byte body.
    res.set_header("Location", "/" + req.matches[1].str());
    res.set_content(std::string(500, 'r'), "text/html");
  });
  server_->Get(R"(/away/(.*))", [](const Request& req, Response& res) {
    res.status = 302;
    res.set_header("Location", req.matches[1].str() + "://127.0.0.1/x");
    res.set_content("<html>elsewhere</html>", "text/html");
  });
  server_->Get(R"(/count/.*)", [this](const Request&, Response& res) {
    // The gate holds each request until the peak number in flight has reached countGate_. After 5
    // seconds it gives up and sets gateTimedOut_. Notifying first lets requests already waiting
    // recheck the new peak.
    int now = ++inFlight_;
    {
      std::unique_lock<std::mutex> hold(lock_);
      if (now > maxInFlight_) maxInFlight_ = now;
      gateMoved_.notify_all();
      if (!gateMoved_.wait_for(hold, std::chrono::seconds(5),
                               [this] { return maxInFlight_ >= countGate_ || stopping_; })) {
        gateTimedOut_ = true;
      }
    }
    res.set_content_provider(20 * 1024, "application/octet-stream",
                             [this](size_t offset, size_t, DataSink& sink) {
                               if (stopping_) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               std::string part(5 * 1024, 'c');
                               sink.write(part.data(), part.size());
                               // A request leaves the in-flight count when its last 5 KiB part is
                               // handed over, at offset 15360 of 20480.
                               if (offset + part.size() >= 20 * 1024) --inFlight_;
                               return true;
                             });
  });
  server_->Get("/agent", [](const Request& req, Response& res) {
    res.set_content(req.get_header_value("User-Agent"), "text/plain");
  });
  // Registered last as the catch-all, so the more specific routes above match first. It tries
  // resumable files, then plain files, and otherwise answers 404 with no body.
  server_->Get(R"(/.*)", [this](const Request& req, Response& res) {
    if (AnswerResumable(req, res)) return;
    std::lock_guard<std::mutex> hold(lock_);
    auto found = files_.find(req.path);
    if (found == files_.end()) {
      res.status = 404;
      return;
    }
    res.set_content(found->second, "application/octet-stream");
  });
}

bool MisbehavingServer::Start() {
  AddFaultRoutes();
  AddOtherRoutes();
  // More workers than the launcher has transfers in flight, so that the
  // server never limits how many run at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(48); };
  // A stop waits for each idle kept-alive connection to time out (the test
  // thread's transfers keep theirs open): a second, not httplib's five.
  server_->set_keep_alive_timeout(1);
  // Binds a free port and returns it; a value that is not positive means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the accept loop runs would be lost: wait for the loop.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Succeeds only once the server is running and WaitForPort also returns true.
  return server_->is_running() && WaitForPort(port_);
}

std::string MisbehavingServer::BaseUrl() const {
  // port_ stays 0 until Start binds.
  return "http://127.0.0.1:" + std::to_string(port_);
}
