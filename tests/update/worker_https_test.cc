// Updates over HTTPS: nginx with a certificate of a certificate authority
// made for the test. Signed as well, as an operator would serve them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/log_lines.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"

namespace {

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(system((std::string(TEST_CA_SCRIPT) + " " + dir_.path() + "/ca").c_str()), 0);
    ServerFiles files = {{"patch.ini", "patch = 1, 0, 0, 7\nfile = secret, dat, 0, @root\n"},
                         {"1.0.0.7/secret.ini", "over TLS"}};
    mkdir("server", 0755);
    mkdir("server/updates", 0755);
    mkdir("server/updates/1.0.0.7", 0755);
    for (const auto& [path, bytes] : files) WriteFile("server/updates/" + path, bytes);
    std::string index = TestPublisher::IndexOf(files);
    WriteFile("server/updates/patch.hashes", index);
    WriteFile("server/updates/patch.hashes.minisig", publisher_.Sign(index));
    WriteFile("System.ini", "Version = 1.0.0.6");
    server_.UseTls(dir_.path() + "/ca/server.pem", dir_.path() + "/ca/server.key");
    ASSERT_TRUE(server_.Start());
  }
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  ScratchDir dir_;
  NginxServer server_{dir_.path() + "/server"};
  TestPublisher publisher_;
};

TEST_F(HttpsTest, ASignedUpdateArrivesOverTls) {
  setenv("CURL_CA_BUNDLE", (dir_.path() + "/ca/ca.pem").c_str(), 1);
  ASSERT_EQ(server_.BaseUrl().compare(0, 8, "https://"), 0);
  RedirectingUrlmon redirect(kUpdateBaseUrl, server_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  auto d = RunWorker(V(1, 0, 0, 6), publisher_.PublicKeyLine().c_str());
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("secret.dat"), "over TLS");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
}

// A server whose certificate no trusted authority signed is not talked to.
TEST_F(HttpsTest, AnUntrustedCertificateFailsTheManifest) {
  RedirectingUrlmon redirect(kUpdateBaseUrl, server_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kInvalid}));
  EXPECT_FALSE(FileExists("secret.dat"));
  EXPECT_EQ(d->upToDate.load(), 0);
}

}  // namespace
