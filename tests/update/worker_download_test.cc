// The update worker over real HTTP, against nginx and a server that fails
// on purpose: its lines, files and System.ini.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/version.h"
#include "support/fake_urlmon.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "update/settings.h"
#include "update/download_file.h"
#include "update/transfer_pipeline.h"

namespace {

// Makes each parent folder of path one level at a time, then writes the file; for "a/b/x" the
// search from at + 1 finds the slash at 1, then none, so "a" and then "a/b" are made, and starting
// past at keeps a leading slash from giving an empty name; mkdir's result is ignored, so folders
// that exist already pass.
void Put(const std::string& path, const std::string& bytes) {
  std::string folder = path.substr(0, path.rfind('/'));
  for (size_t at = 0; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    mkdir(folder.substr(0, at).c_str(), 0755);
  }
  WriteFile(path, bytes);
  // Mode 0644 whatever the umask gave, so the file is readable by any user, which the server needs
  // to serve it.
  chmod(path.c_str(), 0644);
}

// An installation folder as the working directory and an update tree served
// by nginx, reached through the launcher's own base URL.
class HttpTest : public ::testing::Test {
 protected:
  // The served tree, with its empty updates folder, must exist before nginx starts on it; the
  // working directory moves into install only afterwards, so what the worker writes lands there.
  void SetUp() override {
    mkdir("install", 0755);
    Put(dir_.path() + "/server/updates/.keep", "");
    server_ = std::make_unique<NginxServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->Start()) << "nginx did not start";
    redirect_ = std::make_unique<RedirectingUrlmon>(kUpdateBaseUrl, server_->BaseUrl() + "/updates");
    scoped_ = std::make_unique<platform::ScopedUrlmonApi>(redirect_.get());
    ASSERT_EQ(chdir("install"), 0);
    WriteFile("System.ini", "Version = 1.0.0.6");
  }
  // Drops the urlmon override and returns to the scratch folder; a failing chdir only ends the
  // teardown early.
  void TearDown() override {
    scoped_.reset();
    if (chdir(dir_.path().c_str()) != 0) return;
  }

  // Paths are relative to the served updates folder, as the launcher's URLs after its base are.
  void Publish(const std::string& path, const std::string& bytes) {
    Put(dir_.path() + "/server/updates/" + path, bytes);
  }

  std::unique_ptr<CDownloadFile> Run(const Version& installed) { return RunWorker(installed); }

  ScratchDir dir_;
  std::unique_ptr<NginxServer> server_;
  std::unique_ptr<RedirectingUrlmon> redirect_;
  std::unique_ptr<platform::ScopedUrlmonApi> scoped_;
};

TEST_F(HttpTest, ExampleUpdateFromNginx) {
  Publish("patch.ini",
          "patch = 1, 0, 0, 6\r\nfile = game_data, pak, 0, @root\r\n"
          "patch = 1, 0, 0, 7\r\nfile = readme_first, txt, 1, docs\\\r\n"
          "file = map_01, dat, 0, maps\\old\\\r\n");
  // Byte i is i times 7 wrapped to a char; 7 is odd, so each run of 256 bytes holds every byte
  // value, NUL included, and any text-mode change would show.
  std::string map(300000, '\0');
  for (size_t i = 0; i < map.size(); ++i) map[i] = static_cast<char>(i * 7);
  Publish("1.0.0.7/readme_first.ini", "read me\r\n");
  Publish("1.0.0.7/map_01.ini", map);
  auto d = Run(V(1, 0, 0, 6));

  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk,
                               Url("1.0.0.7/readme_first.ini"), "docs\\readme first.txt", "docs",
                               kOk, Url("1.0.0.7/map_01.ini"), "maps\\old\\map_01.dat", "maps",
                               "maps\\old", kOk, "New System Config File Size = 17",
                               "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("docs/readme first.txt"), "read me\r\n") << "bytes as served";
  EXPECT_EQ(ReadFile("maps/old/map_01.dat"), map);
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(d->progress.percent.load(), 100);
  // The manifest's temporary copy is gone after success.
  EXPECT_FALSE(FileExists("temp/patch.ini"));
}

// Past the Parts' tables: a player 250 versions behind, with a version of
// 300 files among them, updates to the last; each version saves System.ini.
TEST_F(HttpTest, MoreVersionsAndFilesThanThePartsTablesHeld) {
  std::string manifest;
  for (int v = 1; v <= 250; ++v) {
    manifest += "patch = 1, 0, 1, " + std::to_string(v) + "\n";
    const int files = v == 100 ? 300 : 1;
    for (int f = 0; f < files; ++f) {
      const std::string name = "v" + std::to_string(v) + "_" + std::to_string(f);
      manifest += "file = " + name + ", dat, 0, data\\\n";
      Publish("1.0.1." + std::to_string(v) + "/" + name + ".ini", name);
    }
  }
  Publish("patch.ini", manifest);
  auto d = Run(V(1, 0, 0, 9));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->versionCount, 250);
  EXPECT_EQ(d->filesTotal.load(), 549);
  EXPECT_EQ(d->filesDone.load(), 549);
  EXPECT_EQ(ReadFile("data/v100_299.dat"), "v100_299");
  EXPECT_EQ(ReadFile("data/v250_0.dat"), "v250_0");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.1.250");
  Lines log = LogLines();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) {
                            return line.rfind("New System Config File Size = ", 0) == 0;
                          }),
            250)
      << "one save for each version";
  EXPECT_EQ(log.back(), "Updates completed successfully.");
}

TEST_F(HttpTest, ManyFilesShareOneConnection) {
  std::string manifest = "patch = 1,0,0,7\n";
  for (int i = 0; i < 40; ++i) {
    manifest += "file = f" + std::to_string(i) + ", bin, 0, many\\\n";
    // File i is filled with 'a' + i % 26, so f39 holds 'a' + 13, which is 'n'.
    Publish("1.0.0.7/f" + std::to_string(i) + ".ini", std::string(4096, static_cast<char>('a' + i % 26)));
  }
  Publish("patch.ini", manifest);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("many/f39.bin"), std::string(4096, 'n'));
  // The manifest on the worker's connection, the files on one kept-alive
  // connection per transfer slot.
  EXPECT_LE(server_->ConnectionCount(), 1 + kTransfersInFlight) << "41 transfers";
}

// The second version lists d, but nothing is published for it, so it answers 404.
TEST_F(HttpTest, MissingFileOnTheSecondVersionKeepsTheFirst) {
  Publish("patch.ini",
          "patch = 1,0,0,7\nfile = a, txt, 0, @root\nfile = b, txt, 0, @root\n"
          "patch = 1,0,0,8\nfile = c, txt, 0, @root\nfile = d, txt, 0, @root\n");
  Publish("1.0.0.7/a.ini", "a7");
  Publish("1.0.0.7/b.ini", "b7");
  Publish("1.0.0.8/c.ini", "c8");
  WriteFile("d.txt", "d from before");
  auto d = Run(V(1, 0, 0, 6));
  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  // The failed file and the update each end with the invalid line.
  EXPECT_EQ(lines[lines.size() - 2], kInvalid);
  EXPECT_EQ(lines[lines.size() - 1], kInvalid);
  // The first version completed and stays recorded; c from the failed version was installed before
  // d failed and stays too.
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(ReadFile("c.txt"), "c8");
  EXPECT_EQ(ReadFile("d.txt"), "d from before") << "never nginx's 404 page";
  // The worker ends still marked as updating and not up to date.
  EXPECT_EQ(d->updating.load(), 1);
  EXPECT_EQ(d->upToDate.load(), 0);
}

TEST_F(HttpTest, MissingManifestIsAFailureNotUpToDate) {
  // Nothing is published as patch.ini, so its transfer fails at once.
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kInvalid}));
  EXPECT_EQ(d->upToDate.load(), 0);
  EXPECT_FALSE(FileExists("temp/patch.ini"));
}

// A manifest smaller than the page of the redirect in front of it.
TEST_F(HttpTest, ManifestBehindARedirectUpdates) {
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  std::string manifest = "patch = 1,0,0,7\nfile = a, txt, 0, @root\n";
  // Keeps the manifest shorter than the page of the redirect in front of it.
  ASSERT_LT(manifest.size(), 500u);
  faulty.Serve("/updates/patch.ini", manifest);
  faulty.Serve("/updates/1.0.0.7/a.ini", "a7");
  // The files are served only under /updates, so the update can pass only by following the
  // server's answer from /moved/updates to them.
  RedirectingUrlmon redirect(kUpdateBaseUrl, faulty.BaseUrl() + "/moved/updates");
  platform::ScopedUrlmonApi scoped(&redirect);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("a.txt"), "a7");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
}

// The worker's own rule, whatever urlmon would follow: a refused redirect is
// a failed transfer with the usual lines.
TEST_F(HttpTest, RefusedRedirectFailsTheUpdate) {
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  RedirectingUrlmon redirect(kUpdateBaseUrl, faulty.BaseUrl() + "/away/ftp?");
  platform::ScopedUrlmonApi scoped(&redirect);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kInvalid}));
  // The refusal leaves no partial temporary of the manifest behind.
  EXPECT_FALSE(FileExists("temp/patch.ini.part"));
}

}  // namespace
