// What a start costs on the wire: with a history of 1,000 versions, a start
// that finds nothing new asks whether patch.ini and the signed lists
// changed and moves a few KiB whatever the history, with keys and without,
// with the same Debug.txt lines as a start that fetched them whole; the
// start after a release fetches what changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <string>

#include "support/log_lines.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"

namespace {

namespace fs = std::filesystem;

class StartTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::create_directories("server/updates");
    for (int v = 1; v <= 1000; ++v) {
      history_ += "patch = 1, 0, " + std::to_string(v / 100) + ", " + std::to_string(v % 100) +
                  "\nfile = map_" + std::to_string(v) + ", dat, 0, maps\\\n";
    }
    Publish(history_, 1000000);
    ASSERT_TRUE(server_.Start());
    WriteFile("System.ini", "Version = 1.0.10.0");
  }
  bool Keys() const { return GetParam(); }
  // Serves the manifest (and with keys its signed index), dated seconds
  // after the epoch: nginx's validators are the date and size.
  void Publish(const std::string& manifest, long seconds) {
    ServerFiles files = {{"patch.ini", manifest}};
    for (const auto& [path, bytes] : files) Serve(path, bytes, seconds);
    if (Keys()) {
      const std::string index = TestPublisher::IndexOf(files);
      Serve("patch.hashes", index, seconds);
      Serve("patch.hashes.minisig", publisher_.Sign(index), seconds);
    }
  }
  void Serve(const std::string& path, const std::string& bytes, long seconds) {
    const std::string file = "server/updates/" + path;
    fs::create_directories(fs::path(file).parent_path());
    WriteFile(file, bytes);
    chmod(file.c_str(), 0644);
    struct utimbuf times = {seconds, seconds};
    utime(file.c_str(), &times);
  }
  std::unique_ptr<CDownloadFile> Start() {
    const std::string keys = Keys() ? publisher_.PublicKeyLine() : "";
    return RunWorkerWith(InstalledVersionNow(),
                         UpdateSettings{server_.BaseUrl() + "/updates", keys, 0, 1000, StallRules()});
  }
  static Version InstalledVersionNow() {
    std::string text = ReadFile("System.ini");
    int a, b, c, d;
    sscanf(text.c_str(), "Version = %d.%d.%d.%d", &a, &b, &c, &d);
    return V(a, b, c, d);
  }
  // The bytes on the wire each way of the requests from the first'th on.
  long long WireBytes(size_t first) {
    std::vector<NginxServer::Logged> requests = server_.Requests();
    long long bytes = 0;
    for (size_t i = first; i < requests.size(); ++i) {
      bytes += requests[i].bytesSent + requests[i].bytesReceived;
    }
    return bytes;
  }

  ScratchDir dir_;
  NginxServer server_{dir_.path() + "/server"};
  TestPublisher publisher_;
  std::string history_;
};

TEST_P(StartTest, AnUpToDateStartMovesAFewKiBWhateverTheHistory) {
  auto first = Start();
  ASSERT_EQ(first->upToDate.load(), 1);
  const Lines firstLines = LogLines();
  const long long whole = WireBytes(0);
  EXPECT_GT(whole, static_cast<long long>(history_.size()));

  remove("Debug.txt");
  const size_t before = server_.Requests().size();
  auto second = Start();
  ASSERT_EQ(second->upToDate.load(), 1);
  EXPECT_EQ(LogLines(), firstLines) << "the same lines, whether fetched or unchanged";
  EXPECT_LE(WireBytes(before), 4096) << "bodies and headers, every request of the start";
  for (size_t i = before; i < server_.Requests().size(); ++i) {
    EXPECT_EQ(server_.Requests()[i].status, 304) << server_.Requests()[i].target;
  }
  EXPECT_FALSE(FileExists("temp/patch.ini")) << "read, then removed, as always";
}

TEST_P(StartTest, TheStartAfterAReleaseFetchesWhatChanged) {
  ASSERT_EQ(Start()->upToDate.load(), 1);
  Serve("1.0.10.1/new_map.ini", "new", 1000001);
  Publish(history_ + "patch = 1, 0, 10, 1\nfile = new_map, dat, 0, maps\\\n", 1000001);
  if (Keys()) {
    // The index lists the new file too.
    ServerFiles files = {{"patch.ini", ReadFile("server/updates/patch.ini")},
                         {"1.0.10.1/new_map.ini", "new"}};
    const std::string index = TestPublisher::IndexOf(files);
    Serve("patch.hashes", index, 1000001);
    Serve("patch.hashes.minisig", publisher_.Sign(index), 1000001);
  }
  auto after = Start();
  EXPECT_EQ(after->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("maps/new_map.dat"), "new");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.10.1");
  // And the start after that is an unchanged one again.
  const size_t before = server_.Requests().size();
  ASSERT_EQ(Start()->upToDate.load(), 1);
  EXPECT_LE(WireBytes(before), 4096);
}

INSTANTIATE_TEST_SUITE_P(Launchers, StartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithKeys" : "WithoutKeys";
                         });

}  // namespace
