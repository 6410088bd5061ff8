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
#include "trust/crypto.h"
#include "trust/file_index.h"

namespace {

namespace fs = std::filesystem;

class StartTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    fs::create_directories("server/updates");
    for (int v = 1; v <= 1000; ++v) {
      const std::string folder =
          "1.0." + std::to_string(v / 100) + "." + std::to_string(v % 100) + "/";
      history_ += "patch = 1, 0, " + std::to_string(v / 100) + ", " + std::to_string(v % 100) +
                  "\nfile = map_" + std::to_string(v) + ", dat, 0, maps\\\n";
      // The older versions' files are listed, not served: no start reads them.
      fileLines_ += IndexLine(folder + "map_" + std::to_string(v) + ".ini",
                              {Sha256Of(std::to_string(v)), std::to_string(v).size()});
    }
    Publish(history_, 1000000);
    ASSERT_TRUE(server_.Start());
    WriteFile("System.ini", "Version = 1.0.10.0");
  }
  bool Keys() const { return GetParam(); }
  // Serves the manifest (and with keys its signed index, as the publisher
  // writes it: the files in the manifest's order, patch.ini last), dated
  // seconds after the epoch: nginx's validators are the date and size.
  void Publish(const std::string& manifest, long seconds) {
    Serve("patch.ini", manifest, seconds);
    if (Keys()) {
      const std::string index =
          fileLines_ + IndexLine("patch.ini", {Sha256Of(manifest), manifest.size()});
      Serve("patch.hashes", index, seconds);
      Serve("patch.hashes.minisig", publisher_.Sign(index), seconds);
    }
  }
  // Publishes version 1.0.10.N with five new files.
  std::string Release(int n, long seconds) {
    std::string manifest = history_ + "patch = 1, 0, 10, " + std::to_string(n) + "\n";
    for (int f = 0; f < 5; ++f) {
      const std::string name = "new_" + std::to_string(n) + "_" + std::to_string(f);
      const std::string path = "1.0.10." + std::to_string(n) + "/" + name + ".ini";
      Serve(path, name, seconds);
      manifest += "file = " + name + ", dat, 0, maps\\\n";
      fileLines_ += IndexLine(path, {Sha256Of(name), name.size()});
    }
    Publish(manifest, seconds);
    return manifest;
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
  // The bytes on the wire each way of the requests from the first'th on;
  // with listsOnly, of the manifest and the signed lists only.
  long long WireBytes(size_t first, bool listsOnly = false) {
    std::vector<NginxServer::Logged> requests = server_.Requests();
    long long bytes = 0;
    for (size_t i = first; i < requests.size(); ++i) {
      if (listsOnly && requests[i].target.find("/updates/patch.") == std::string::npos) continue;
      bytes += requests[i].bytesSent + requests[i].bytesReceived;
    }
    return bytes;
  }

  ScratchDir dir_;
  NginxServer server_{dir_.path() + "/server"};
  TestPublisher publisher_;
  // The statuses of the requests for target from the first'th on.
  std::vector<int> StatusesOf(const std::string& target, size_t first) {
    std::vector<int> statuses;
    std::vector<NginxServer::Logged> requests = server_.Requests();
    for (size_t i = first; i < requests.size(); ++i) {
      if (requests[i].target == "/updates/" + target) statuses.push_back(requests[i].status);
    }
    return statuses;
  }

  std::string history_;
  std::string fileLines_;  // the index's lines of every published file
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
  const size_t historyBytes = fileLines_.size() + history_.size();
  const std::string manifest = Release(1, 1000001);
  const size_t before = server_.Requests().size();
  auto after = Start();
  EXPECT_EQ(after->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("maps/new_1_4.dat"), "new_1_4");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.10.1");
  if (Keys()) {
    // The release's own lines (its manifest block, its index lines, the
    // new signature) and a few KiB, not the history again.
    const size_t release = manifest.size() - history_.size() + 5 * 90 + 2 * 350;
    EXPECT_LE(WireBytes(before, true), static_cast<long long>(release + 4096));
    EXPECT_EQ(StatusesOf("patch.ini", before), std::vector<int>{206});
    EXPECT_EQ(StatusesOf("patch.hashes", before), std::vector<int>{206});
  } else {
    // Without keys a tail could not be checked: the whole manifest.
    EXPECT_GT(WireBytes(before, true), static_cast<long long>(history_.size()));
  }
  EXPECT_LT(WireBytes(before, true), static_cast<long long>(historyBytes));
  // And the start after that is an unchanged one again.
  const size_t unchanged = server_.Requests().size();
  ASSERT_EQ(Start()->upToDate.load(), 1);
  EXPECT_LE(WireBytes(unchanged), 4096);
}

// The publisher retracted the last version and released another before the
// launcher's next start: the kept copies' heads no longer begin the files,
// so the tails make no signed file; the launcher asks for them whole and
// ends at the new release.
TEST_P(StartTest, AnEndRewrittenSinceTheLastStartIsFetchedWhole) {
  Release(1, 1000001);
  ASSERT_EQ(Start()->upToDate.load(), 1);
  ASSERT_EQ(ReadFile("System.ini"), "Version = 1.0.10.1");
  // Retracted: its lines go; then 1.0.10.2, as long as it was.
  fileLines_ = fileLines_.substr(0, fileLines_.size() - 5 * IndexLine("1.0.10.1/new_1_0.ini",
                                                                        {Sha256Of("x"), 7}).size());
  Release(2, 1000002);
  remove("Debug.txt");
  const size_t before = server_.Requests().size();
  auto after = Start();
  EXPECT_EQ(after->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("maps/new_2_0.dat"), "new_2_0");
  if (Keys()) {
    EXPECT_EQ(StatusesOf("patch.ini", before), (std::vector<int>{206, 200}));
    EXPECT_EQ(StatusesOf("patch.hashes", before), (std::vector<int>{206, 200}));
  }
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.10.2");
  for (const std::string& line : LogLines()) {
    EXPECT_EQ(line.find("(!)"), std::string::npos) << "no failure, no retry on the way: " << line;
  }
}

// nginx's validator is the file's second and size, and every signature has
// the same size: a release within the second of the last one gets a 304
// for its new signature. What is kept then makes no signed index, and the
// launcher asks for both whole instead of failing every start after.
TEST_P(StartTest, ASignatureCalledUnchangedWithinItsSecondIsAskedForAgain) {
  ASSERT_EQ(Start()->upToDate.load(), 1);
  Release(1, 1000000);  // dated as the first release
  const size_t before = server_.Requests().size();
  auto after = Start();
  EXPECT_EQ(after->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.10.1");
  if (Keys()) {
    EXPECT_EQ(StatusesOf("patch.hashes.minisig", before), (std::vector<int>{304, 200}));
  }
}

INSTANTIATE_TEST_SUITE_P(Launchers, StartTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithKeys" : "WithoutKeys";
                         });

}  // namespace
