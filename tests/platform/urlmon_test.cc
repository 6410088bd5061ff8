// The layer's URLDownloadToFileA on libcurl, against nginx and a server that
// fails on purpose: the result and the HTTP status urlmon reports, what it
// leaves of a body, the redirects it reports, its User-Agent, and a
// callback's abort.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/win32.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "transfer/callback.h"

namespace {

// The working directory is the scratch folder; nginx serves its server/.
class UrlmonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir("server", 0755);
    mkdir("server/updates", 0755);
    server_ = std::make_unique<NginxServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->Start()) << "nginx did not start";
  }
  void Publish(const std::string& path, const std::string& bytes) {
    WriteFile(dir_.path() + "/server/updates/" + path, bytes);
    chmod((dir_.path() + "/server/updates/" + path).c_str(), 0644);
  }

  ScratchDir dir_;
  std::unique_ptr<NginxServer> server_;
};

// Records what a transfer reported.
class RecordingCallback : public CCallback {
 public:
  RecordingCallback() : CCallback(nullptr) {}
  HRESULT STDMETHODCALLTYPE OnProgress(ULONG progress, ULONG progressMax, ULONG status,
                                       LPCWSTR text) override {
    lastProgress = progress;
    lastMax = progressMax;
    ++calls;
    if (abortAfter > 0 && progress >= abortAfter) return E_ABORT;
    return CCallback::OnProgress(progress, progressMax, status, text);
  }
  ULONG lastProgress = 0, lastMax = 0, abortAfter = 0;
  int calls = 0;
};

struct TransferCase {
  const char* name;
  const char* path;    // on the misbehaving server, or "nginx:..." or "refused"
  const char* local;
  HRESULT result;
  DWORD status;        // what IHttpNegotiate heard; 0: nothing
  long kept = -1;      // a failure: the bytes of the body left in the file; -1: no file
};

class UrlmonCaseTest : public UrlmonTest, public ::testing::WithParamInterface<TransferCase> {};

// A failure leaves what arrived of a body (for a resume), and nothing of an
// error page or of a transfer that never got a body.
TEST_P(UrlmonCaseTest, ResultAndWhatIsLeft) {
  const TransferCase& c = GetParam();
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  faulty.Serve("/good", std::string(50000, 'g'));
  faulty.Serve("/small", std::string(40, 's'));
  Publish("good.bin", std::string(70000, 'n'));
  platform::UrlmonApi::SetStallLimitSeconds(1);

  std::string path = c.path;
  std::string url = path.rfind("nginx:", 0) == 0 ? server_->BaseUrl() + "/updates/" + path.substr(6)
                    : path == "refused" ? "http://127.0.0.1:" + std::to_string(FreePort()) + "/x"
                                        : faulty.BaseUrl() + path;
  RecordingCallback callback;
  HRESULT result = URLDownloadToFileA(nullptr, url.c_str(), c.local, 0, &callback);
  platform::UrlmonApi::SetStallLimitSeconds(60);

  EXPECT_EQ(result, c.result) << std::hex << result;
  EXPECT_EQ(callback.Result(result).status, c.status);
  if (c.result == S_OK) {
    EXPECT_TRUE(FileExists(platform::NativePath(c.local)));
    EXPECT_EQ(callback.lastProgress, callback.lastMax) << "the last report is complete";
    EXPECT_EQ(callback.percent.load(), 100);
    EXPECT_TRUE(callback.ArrivedWhole()) << "only the final response's size counts";
  } else {
    std::string native = platform::NativePath(c.local);
    if (c.kept < 0) {
      EXPECT_FALSE(FileExists(native)) << "nothing of an error page";
    } else {
      EXPECT_EQ(static_cast<long>(ReadFile(native).size()), c.kept) << "what arrived stays";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, UrlmonCaseTest,
    ::testing::Values(
        TransferCase{"Complete", "/good", "out.bin", S_OK, 200},
        TransferCase{"CompleteFromNginx", "nginx:good.bin", "out.bin", S_OK, 200},
        TransferCase{"NotFound", "nginx:none.bin", "out.bin", INET_E_DOWNLOAD_FAILURE, 404},
        TransferCase{"ServerError", "/status/500", "out.bin", INET_E_DOWNLOAD_FAILURE, 500},
        TransferCase{"Forbidden", "/status/403", "out.bin", INET_E_DOWNLOAD_FAILURE, 403},
        TransferCase{"ConnectionRefused", "refused", "out.bin", INET_E_DOWNLOAD_FAILURE, 0},
        TransferCase{"DroppedMidBody", "/drop/x", "out.bin", INET_E_DOWNLOAD_FAILURE, 200, 1000},
        TransferCase{"Stalled", "/stall/x", "out.bin", INET_E_DOWNLOAD_FAILURE, 200, 10},
        TransferCase{"FolderMissing", "/good", "nowhere\\out.bin", INET_E_DOWNLOAD_FAILURE, 0},
        TransferCase{"SmallFileBehindALargerRedirectPage", "/moved/small", "out.bin", S_OK, 200},
        TransferCase{"RedirectToANotFound", "/moved/none", "out.bin", INET_E_DOWNLOAD_FAILURE, 404},
        TransferCase{"RedirectToFtpRefused", "/away/ftp", "out.bin", E_ABORT, 0},
        TransferCase{"RedirectToFileRefused", "/away/file", "out.bin", E_ABORT, 0}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.name; });

TEST_F(UrlmonTest, SendsTheLaunchersUserAgent) {
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  CCallback callback(nullptr);
  std::string url = faulty.BaseUrl() + "/agent";
  ASSERT_EQ(URLDownloadToFileA(nullptr, url.c_str(), "agent.txt", 0, &callback), S_OK);
  std::string agent = ReadFile("agent.txt");
  EXPECT_EQ(agent.rfind("Orvanel-Launcher/", 0), 0u) << agent;
  EXPECT_EQ(agent.substr(agent.size() - 8), " (Linux)") << agent;
}

TEST_F(UrlmonTest, CallbackFailureAbortsTheTransfer) {
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  RecordingCallback callback;
  callback.abortAfter = 2048;
  std::string url = faulty.BaseUrl() + "/slow/x";
  EXPECT_EQ(URLDownloadToFileA(nullptr, url.c_str(), "slow.bin", 0, &callback), E_ABORT);
  EXPECT_GE(ReadFile("slow.bin").size(), 2048u) << "what arrived stays, for a resume";
}

}  // namespace
