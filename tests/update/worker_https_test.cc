// Updates over HTTPS: nginx with a certificate of a certificate authority
// made for the test. Signed as well, as an operator would serve them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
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
    // The CA script writes ca.pem, server.pem and server.key under dir_/ca. A nonzero exit stops
    // the test before any server starts.
    ASSERT_EQ(system((std::string(TEST_CA_SCRIPT) + " " + dir_.path() + "/ca").c_str()), 0);
    ServerFiles files = {{"patch.ini", "patch = 1, 0, 0, 7\nfile = secret, dat, 0, @root\n"},
                         {"1.0.0.7/secret.ini", "over TLS"}};
    mkdir("server", 0755);
    mkdir("server/updates", 0755);
    mkdir("server/updates/1.0.0.7", 0755);
    for (const auto& [path, bytes] : files) WriteFile("server/updates/" + path, bytes);
    // The index covers every served file, patch.ini included. Its signature is checked against the
    // key line passed to RunWorker.
    std::string index = TestPublisher::IndexOf(files);
    WriteFile("server/updates/patch.hashes", index);
    WriteFile("server/updates/patch.hashes.minisig", publisher_.Sign(index));
    WriteFile("System.ini", "Version = 1.0.0.6");
    // TLS is configured before Start, so BaseUrl later reports https.
    server_.UseTls(dir_.path() + "/ca/server.pem", dir_.path() + "/ca/server.key");
    ASSERT_TRUE(server_.Start());
  }
  // The CA trust is dropped here so that AnUntrustedCertificateFailsTheManifest, which never sets
  // it, sees an unknown issuer.
  void TearDown() override { unsetenv("CURL_CA_BUNDLE"); }

  ScratchDir dir_;
  // dir_ is declared first, so its path exists when the server is built.
  NginxServer server_{dir_.path() + "/server"};
  TestPublisher publisher_;
};

TEST_F(HttpsTest, ASignedUpdateArrivesOverTls) {
  // curl trusts only the test CA through this bundle, which lets the handshake with server.pem
  // succeed.
  setenv("CURL_CA_BUNDLE", (dir_.path() + "/ca/ca.pem").c_str(), 1);
  ASSERT_EQ(server_.BaseUrl().compare(0, 8, "https://"), 0);
  // The worker's built-in update URL is rerouted to the local server.
  RedirectingUrlmon redirect(kUpdateBaseUrl, server_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  auto d = RunWorker(V(1, 0, 0, 6), publisher_.PublicKeyLine().c_str());
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("secret.dat"), "over TLS");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
}

// The read-ahead's transfers over HTTPS: as streams of one HTTP/2
// connection where the server offers HTTP/2, over connections of HTTP/1.1
// side by side where it does not. The files and the log are the same.
TEST(HttpsStreamsTest, ManyFilesGoAsStreamsOfOneConnectionWhereTheServerSpeaksHttp2) {
  ScratchDir dir;
  // This test gets its own CA, separate from the fixture's.
  ASSERT_EQ(system((std::string(TEST_CA_SCRIPT) + " " + dir.path() + "/ca").c_str()), 0);
  setenv("CURL_CA_BUNDLE", (dir.path() + "/ca/ca.pem").c_str(), 1);
  const int kFiles = 16;
  mkdir("server", 0755);
  mkdir("server/updates", 0755);
  mkdir("server/updates/1.0.0.7", 0755);
  std::string manifest = "patch = 1, 0, 0, 7\n";
  for (int i = 0; i < kFiles; ++i) {
    manifest += "file = f" + std::to_string(i) + ", dat, 0, @root\n";
    // Each of the 16 files is 48 KiB of one letter, 'a' through 'p', so any mixed-up file fails
    // its comparison.
    WriteFile("server/updates/1.0.0.7/f" + std::to_string(i) + ".ini",
              std::string(48 * 1024, static_cast<char>('a' + i)));
  }
  WriteFile("server/updates/patch.ini", manifest);
  mkdir("install", 0755);
  // Installed files go into install/, apart from the server tree one level up.
  ASSERT_EQ(chdir("install"), 0);
  // logs[0] holds the HTTP/2 pass and logs[1] the HTTP/1.1 pass.
  Lines logs[2];
  for (bool http2 : {true, false}) {
    SCOPED_TRACE(http2 ? "HTTP/2" : "HTTP/1.1");
    // A fresh server for each pass keeps Requests() to that pass alone.
    NginxServer nginx(dir.path() + "/server");
    nginx.UseTls(dir.path() + "/ca/server.pem", dir.path() + "/ca/server.key");
    if (http2) nginx.UseHttp2();
    // Each file takes a while, so that the read-ahead has many under way.
    nginx.AddConfig("limit_rate 256k;");
    ASSERT_TRUE(nginx.Start());
    RedirectingUrlmon redirect(kUpdateBaseUrl, nginx.BaseUrl() + "/updates");
    platform::ScopedUrlmonApi scoped(&redirect);
    WriteFile("System.ini", "Version = 1.0.0.6");
    // Debug.txt is removed so LogLines holds only this pass's lines.
    remove("Debug.txt");
    auto d = RunWorkerWith(V(1, 0, 0, 6), UpdateSettings{kUpdateBaseUrl, "", 3, 100, StallRules()});
    EXPECT_EQ(d->upToDate.load(), 1);
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadFile("f" + std::to_string(i) + ".dat"),
                std::string(48 * 1024, static_cast<char>('a' + i)));
    }
    logs[http2 ? 0 : 1] = LogLines();
    // The worker is destroyed before nginx's request log is read.
    d.reset();
    ASSERT_TRUE(nginx.WaitForServed("/updates/1.0.0.7/", kFiles));
    std::set<std::string> connections;
    for (const NginxServer::Logged& request : nginx.Requests()) {
      // Only the version folder's files are counted, not patch.ini.
      if (request.target.rfind("/updates/1.0.0.7/", 0) != 0) continue;
      EXPECT_EQ(request.protocol, http2 ? "HTTP/2.0" : "HTTP/1.1") << request.target;
      connections.insert(request.connection);
    }
    if (http2) {
      EXPECT_EQ(connections.size(), 1u) << "every file a stream of one connection";
    } else {
      EXPECT_GT(connections.size(), 4u) << "connections side by side";
    }
    // Installed files are removed so the next pass downloads all 16 again.
    for (int i = 0; i < kFiles; ++i) remove(("f" + std::to_string(i) + ".dat").c_str());
  }
  EXPECT_EQ(logs[0], logs[1]);
  unsetenv("CURL_CA_BUNDLE");
  // This undoes the chdir into install.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
}

// A server whose certificate no trusted authority signed is not talked to.
TEST_F(HttpsTest, AnUntrustedCertificateFailsTheManifest) {
  RedirectingUrlmon redirect(kUpdateBaseUrl, server_.BaseUrl() + "/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  // No key is passed and no CA bundle is set, so the manifest fetch fails certificate
  // verification.
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kInvalid}));
  EXPECT_FALSE(FileExists("secret.dat"));
  EXPECT_EQ(d->upToDate.load(), 0);
}

}  // namespace
