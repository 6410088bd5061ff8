#include "platform/linux/curl_streams.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

class Streams {
 public:
  Streams() : multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    thread_ = std::thread([this] { Run(); });
  }
  ~Streams() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    thread_.join();
    curl_multi_cleanup(multi_);
  }

  CURLcode Perform(CURL* easy) {
    Job job{easy};
    {
      std::lock_guard<std::mutex> hold(lock_);
      incoming_.push_back(&job);
    }
    curl_multi_wakeup(multi_);
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [&job] { return job.done; });
    return job.result;
  }

 private:
  struct Job {
    CURL* easy;
    CURLcode result = CURLE_OK;
    bool done = false;
    std::string origin = {};
  };

  // "https://host:port" of the easy handle's URL.
  static std::string OriginOf(CURL* easy) {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string origin = url != nullptr ? url : "";
    const size_t host = origin.find("://");
    const size_t path = host == std::string::npos ? host : origin.find('/', host + 3);
    return path == std::string::npos ? origin : origin.substr(0, path);
  }

  // Takes the handles handed over; false once stopping with none running.
  bool TakeIncoming(int running) {
    std::lock_guard<std::mutex> hold(lock_);
    for (Job* job : incoming_) {
      curl_easy_setopt(job->easy, CURLOPT_PRIVATE, job);
      // A transfer to a server that may multiplex waits for a connection
      // to it to tell, rather than opening one of its own; one to a server
      // known to speak HTTP/1.1 only opens a connection when none is free,
      // as waiting would queue it behind the busy ones.
      job->origin = OriginOf(job->easy);
      curl_easy_setopt(job->easy, CURLOPT_PIPEWAIT, oneAtATime_.count(job->origin) != 0 ? 0L : 1L);
      if (curl_multi_add_handle(multi_, job->easy) != CURLM_OK) {
        job->result = CURLE_OUT_OF_MEMORY;
        job->done = true;
        done_.notify_all();
      }
    }
    const bool more = !incoming_.empty() || running > 0 || !stopping_;
    incoming_.clear();
    return more;
  }

  void Finish(CURLMsg* message) {
    Job* job = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &job);
    const CURLcode result = message->data.result;
    long version = 0;
    curl_easy_getinfo(message->easy_handle, CURLINFO_HTTP_VERSION, &version);
    if (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1) {
      oneAtATime_.insert(job->origin);
    } else if (version != 0) {
      oneAtATime_.erase(job->origin);
    }
    curl_multi_remove_handle(multi_, message->easy_handle);
    std::lock_guard<std::mutex> hold(lock_);
    job->result = result;
    job->done = true;
    done_.notify_all();
  }

  void Run() {
    int running = 0;
    while (TakeIncoming(running)) {
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) Finish(message);
      }
      // Awake at least ten times a second: a transfer's abort is heard at its
      // next progress report, which comes only while the handle is performed.
      curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
  }

  CURLM* multi_;
  std::mutex lock_;
  std::condition_variable done_;
  std::vector<Job*> incoming_;
  // Origins whose last answer came over HTTP/1.x: one transfer per
  // connection. Only the streams' thread reads and writes it.
  std::set<std::string> oneAtATime_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

CURLcode PerformAsStream(CURL* easy) {
  static Streams streams;
  return streams.Perform(easy);
}

}  // namespace platform
