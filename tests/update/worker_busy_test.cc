// The update worker against a busy nginx: limit_conn lets two connections
// in at a time and answers the rest 503 or 429, with or without
// Retry-After, as an origin protects itself on a release day. Every file
// arrives, the log is the one a free server gives with the busy lines
// added, and the read-ahead presses the server less once it is busy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "support/log_lines.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/versions.h"

namespace {

const int kFiles = 16;
const size_t kFileBytes = 96 * 1024;

class BusyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir("server", 0755);
    mkdir("server/updates", 0755);
    mkdir("server/updates/1.0.0.7", 0755);
    std::string manifest = "patch = 1, 0, 0, 7\n";
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "f" + std::to_string(i);
      manifest += "file = " + name + ", dat, 0, @root\n";
      WriteFile("server/updates/1.0.0.7/" + name + ".ini", Bytes(i));
    }
    WriteFile("server/updates/patch.ini", manifest);
    mkdir("install", 0755);
  }
  static std::string Bytes(int i) { return std::string(kFileBytes, static_cast<char>('a' + i)); }

  // One update from 1.0.0.6 against nginx with those limits; its log.
  // limit: the lines of the server block that make it busy.
  Lines Update(const std::string& limit, std::vector<NginxServer::Logged>* requests) {
    NginxServer nginx(dir_.path() + "/server");
    nginx.AddHttpConfig("limit_conn_zone $binary_remote_addr zone=origin:1m;");
    nginx.AddConfig(limit);
    EXPECT_TRUE(nginx.Start());
    RedirectingUrlmon redirect(kUpdateBaseUrl, nginx.BaseUrl() + "/updates");
    platform::ScopedUrlmonApi scoped(&redirect);
    EXPECT_EQ(chdir("install"), 0);
    WriteFile("System.ini", "Version = 1.0.0.6");
    remove("Debug.txt");
    auto d = RunWorkerWith(V(1, 0, 0, 6), UpdateSettings{kUpdateBaseUrl, "", 3, 100, StallRules()});
    EXPECT_EQ(d->upToDate.load(), 1);
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_TRUE(ReadFile("f" + std::to_string(i) + ".dat") == Bytes(i)) << i;
    }
    Lines log = LogLines();
    d.reset();
    EXPECT_EQ(chdir(".."), 0);
    // Every file served (the manifest is 304 after the first run).
    EXPECT_TRUE(nginx.WaitForServed("/updates/1.0.0.7/", kFiles));
    *requests = nginx.Requests();
    return log;
  }

  ScratchDir dir_;
};

TEST_F(BusyTest, EveryFileArrivesFromABusyServerWithOnlyTheBusyLinesAdded) {
  std::vector<NginxServer::Logged> requests;
  const Lines free = Update("", &requests);
  const size_t freeRequests = requests.size();
  struct Case {
    const char* name;
    const char* limit;
    const char* status;
  } cases[] = {
      {"503", "limit_conn origin 2; limit_conn_status 503; limit_rate 1m;", "503"},
      {"429", "limit_conn origin 2; limit_conn_status 429; limit_rate 1m;", "429"},
      {"503 with Retry-After",
       "limit_conn origin 2; limit_conn_status 503; limit_rate 1m;\n"
       "    error_page 503 @busy;\n"
       "    location @busy { add_header Retry-After 0 always; return 503; }",
       "503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines busy = Update(c.limit, &requests);
    Lines rest;
    int busyLines = 0;
    for (const std::string& line : busy) {
      if (line.rfind("(!) Busy: ", 0) == 0) {
        ++busyLines;
        EXPECT_NE(line.find(std::string(" answered HTTP ") + c.status + "; asking again in "),
                  std::string::npos)
            << line;
      } else {
        rest.push_back(line);
      }
    }
    EXPECT_EQ(rest, free);
    int refused = 0;
    for (const NginxServer::Logged& request : requests) {
      refused += request.status == std::stoi(c.status) ? 1 : 0;
    }
    EXPECT_GT(refused, 0) << "the server was busy";
    EXPECT_EQ(busyLines, refused) << "one line for each busy answer";
    EXPECT_EQ(requests.size() - static_cast<size_t>(refused), freeRequests)
        << "every file was served once";
    // The first sixteen requests go together and fourteen are refused; then
    // the window halves at each round of refusals. Sixteen transfers that
    // each came back whenever they were refused were refused 27 to 32 times
    // (measured with the window held open), with the window 11 to 16.
    EXPECT_LE(refused, kFiles + kFiles / 2) << "the read-ahead pressed the busy server less";
  }
}

}  // namespace
