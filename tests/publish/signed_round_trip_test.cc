// Signed updates from end to end on Linux: orvanel-publish makes a key,
// publishes and signs; the minisign tool agrees; nginx serves; a launcher
// built with the public key installs it, and refuses every change to what
// was signed, leaving the installation and System.ini as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "delta/zstd_file.h"
#include "publish/publish_files.h"
#include "publish/publish_tool.h"
#include "support/log_lines.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "delta/delta_list.h"
#include "trust/file_index.h"
#include "update/settings.h"

namespace fs = std::filesystem;

namespace {

const char kSignatureFailed[] = "(!) Update signature check failed.";

bool Logged(const std::string& line) {
  Lines log = LogLines();
  return std::find(log.begin(), log.end(), line) != log.end();
}

class SignedRoundTripTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Make("build1/game.pak", std::string(100000, 'g'));
    Make("build1/docs/readme.txt", "Welcome.\n");
    Make("build2/game.pak", std::string(100000, 'G'));
    fs::create_directories("keys");
    ASSERT_EQ(Publish("keygen keys/publisher").status, 0);
    fs::create_directories("server/updates");
    ToolRun add = Publish("add server/updates 1.0.0.1 build1 --new --key keys/publisher.key --expires-in 30");
    ASSERT_EQ(add.status, 0) << add.err;
    add = Publish("add server/updates 1.0.0.2 build2 --key keys/publisher.key");
    ASSERT_EQ(add.status, 0) << add.err;
  }

  // Runs the worker with the publisher's key in a new installation folder.
  std::unique_ptr<CDownloadFile> Install(const std::string& folder) {
    fs::create_directories(folder);
    EXPECT_EQ(chdir(folder.c_str()), 0);
    WriteFile("System.ini", "Version = 1.0.0.0");
    auto download = RunWorker(V(1, 0, 0, 0), key_.c_str());
    return download;
  }

  // nginx serves the server folder at the launcher's base URL (with config
  // in its server block), and the worker trusts the publisher's key.
  bool Serve(const std::string& config = "") {
    scoped_.reset();
    server_ = std::make_unique<NginxServer>(dir_.path() + "/server");
    server_->AddConfig(config);
    if (!server_->Start()) return false;
    redirect_ = std::make_unique<RedirectingUrlmon>(kUpdateBaseUrl, server_->BaseUrl() + "/updates");
    scoped_ = std::make_unique<platform::ScopedUrlmonApi>(redirect_.get());
    key_ = KeyLine("keys/publisher.pub");
    return true;
  }

  ScratchDir dir_;
  std::string key_;
  std::unique_ptr<NginxServer> server_;
  std::unique_ptr<RedirectingUrlmon> redirect_;
  std::unique_ptr<platform::ScopedUrlmonApi> scoped_;  // gone first
};

TEST_F(SignedRoundTripTest, KeysSignaturesAndTheirChecks) {
  EXPECT_EQ(fs::status("keys/publisher.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ToolRun again = Publish("keygen keys/publisher");
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("already exists"), std::string::npos) << again.err;
  // The minisign tool agrees with the signature, and signs with our key.
  EXPECT_EQ(Shell("minisign -V -p keys/publisher.pub -m server/updates/patch.hashes").status, 0);
  EXPECT_EQ(Shell("minisign -S -s keys/publisher.key -m build1/game.pak").status, 0);
  ToolRun check = Publish("check server/updates --public-key keys/publisher.pub");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("patch.hashes: signed by keys/publisher.pub"), std::string::npos);

  // A signed server takes no unsigned version.
  Make("build3/extra.txt", "x");
  ToolRun unsigned_ = Publish("add server/updates 1.0.0.3 build3");
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_NE(unsigned_.err.find("give --key"), std::string::npos) << unsigned_.err;
  EXPECT_FALSE(fs::exists("server/updates/1.0.0.3"));

  // A file changed on the server: check says so, and sign will not bless it.
  WriteFile("server/updates/1.0.0.2/game.ini", "tampered");
  check = Publish("check server/updates --public-key keys/publisher.pub");
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("1.0.0.2/game.ini differs from its line in patch.hashes"), std::string::npos)
      << check.out;
  ToolRun sign = Publish("sign server/updates --key keys/publisher.key");
  EXPECT_EQ(sign.status, 1);
  EXPECT_NE(sign.err.find("does not match the server's files"), std::string::npos) << sign.err;
  // Another key's check fails.
  ASSERT_EQ(Publish("keygen keys/other").status, 0);
  check = Publish("check server/updates --public-key keys/other.pub");
  EXPECT_NE(check.out.find("patch.hashes.minisig: signed by an unknown key"), std::string::npos) << check.out;
}

// A server signed with one key takes no version, and no signature, by
// another unless the operator says the key changes: every launcher built
// with the first key would refuse them.
TEST_F(SignedRoundTripTest, AnotherKeyIsRefusedUntilTheOperatorSaysItIsNew) {
  ASSERT_EQ(Publish("keygen keys/other").status, 0);
  const std::string serverKey = ReadFile("keys/publisher.pub").substr(39, 16);
  const std::string otherKey = ReadFile("keys/other.pub").substr(39, 16);
  const std::string before = ReadFile("server/updates/patch.hashes.minisig");
  Make("build3/extra.txt", "x");
  for (const char* command : {"add server/updates 1.0.0.3 build3 --key keys/other.key",
                              "sign server/updates --key keys/other.key"}) {
    SCOPED_TRACE(command);
    ToolRun refused = Publish(command);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("is signed with key ID " + serverKey + ", but keys/other.key is key ID " +
                               otherKey), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--new-key"), std::string::npos);
    EXPECT_FALSE(fs::exists("server/updates/1.0.0.3"));
    EXPECT_EQ(ReadFile("server/updates/patch.hashes.minisig"), before);
  }
  ToolRun rotated = Publish("add server/updates 1.0.0.3 build3 --key keys/other.key --new-key");
  ASSERT_EQ(rotated.status, 0) << rotated.err;
  EXPECT_EQ(Shell("minisign -V -p keys/other.pub -m server/updates/patch.hashes").status, 0);
  ToolRun back = Publish("sign server/updates --key keys/publisher.key --new-key");
  ASSERT_EQ(back.status, 0) << back.err;
  EXPECT_EQ(Publish("sign server/updates --key keys/publisher.key").status, 0);
}

// A signed version also gets, for each changed file, a patch from the
// previous copy and a compressed copy, as blobs under their own SHA-256,
// listed in patch.deltas and signed; the patch makes the new file from the
// old one. --no-deltas adds none.
TEST_F(SignedRoundTripTest, ASignedVersionGetsPatchesAndCompressedCopies) {
  const std::string updates = "server/updates/";
  EXPECT_EQ(Shell("minisign -V -p keys/publisher.pub -m " + updates + "patch.deltas").status, 0);
  DeltaList list;
  int bad = 0;
  ASSERT_TRUE(ParseDeltaList(ReadFile(updates + "patch.deltas"), &list, &bad)) << bad;
  const std::vector<DeltaEntry>& offers = list["1.0.0.2/game.ini"];
  ASSERT_EQ(offers.size(), 2u) << "a compressed copy and a patch";
  IndexEntry base;
  ASSERT_TRUE(HashFile((updates + "1.0.0.1/game.ini").c_str(), &base));
  const DeltaEntry& patch = offers[1];
  ASSERT_TRUE(patch.patch);
  EXPECT_EQ(patch.base, base.sha256);
  std::string why;
  ASSERT_TRUE(DecodePatch((updates + BlobPathOf(patch.blob)).c_str(),
                          (updates + "1.0.0.1/game.ini").c_str(), "patched.pak", 100000, &why))
      << why;
  EXPECT_EQ(ReadFile("patched.pak"), std::string(100000, 'G'));
  ASSERT_TRUE(DecodeFile((updates + BlobPathOf(offers[0].blob)).c_str(), "whole.pak", 100000, &why))
      << why;
  EXPECT_EQ(ReadFile("whole.pak"), std::string(100000, 'G'));

  // check decodes every offer against its base and finds the file it names.
  ToolRun check = Publish("check server/updates --public-key keys/publisher.pub");
  EXPECT_EQ(check.status, 0) << check.out;
  const std::string blob = updates + BlobPathOf(patch.blob);
  const std::string bytes = ReadFile(blob);
  WriteFile(blob, bytes.substr(0, bytes.size() - 1));
  check = Publish("check server/updates");
  EXPECT_NE(check.out.find("is not what patch.deltas says"), std::string::npos) << check.out;
  WriteFile(blob, bytes);

  const std::string before = ReadFile(updates + "patch.deltas");
  Make("build3/game.pak", std::string(100000, 'h'));
  ToolRun plain = Publish("add server/updates 1.0.0.3 build3 --key keys/publisher.key --no-deltas");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(ReadFile(updates + "patch.deltas"), before);
}

// A signed server's newest version is retracted only with the key, and the
// index is signed again.
TEST_F(SignedRoundTripTest, RetractSignsTheIndexAgain) {
  const std::string before = ReadFile("server/updates/patch.hashes.minisig");
  ToolRun unsigned_ = Publish("retract server/updates 1.0.0.2");
  EXPECT_EQ(unsigned_.status, 1);
  EXPECT_NE(unsigned_.err.find("give --key"), std::string::npos) << unsigned_.err;
  EXPECT_EQ(ReadFile("server/updates/patch.hashes.minisig"), before);
  ToolRun retract = Publish("retract server/updates 1.0.0.2 --key keys/publisher.key");
  ASSERT_EQ(retract.status, 0) << retract.err;
  EXPECT_FALSE(fs::exists("server/updates/1.0.0.2"));
  ToolRun check = Publish("check server/updates --public-key keys/publisher.pub");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(Shell("minisign -V -p keys/publisher.pub -m server/updates/patch.hashes").status, 0);
  // Its patches and compressed copies go with it.
  EXPECT_EQ(ReadFile("server/updates/patch.deltas").find("1.0.0.2/"), std::string::npos);
  EXPECT_EQ(Shell("minisign -V -p keys/publisher.pub -m server/updates/patch.deltas").status, 0);
}

// A launcher at 1.0.0.1 takes 1.0.0.2's game.pak as a patch from the
// installed copy; a fresh one takes compressed copies. A patch or copy
// that is not what was listed is no failure: the whole file comes instead.
TEST_F(SignedRoundTripTest, TheLauncherTakesPatchesAndCompressedCopiesAndFallsBackToWholeFiles) {
  ASSERT_TRUE(Serve()) << "nginx did not start";
  const std::string updates = dir_.path() + "/server/updates/";
  DeltaList list;
  int bad = 0;
  ASSERT_TRUE(ParseDeltaList(ReadFile(updates + "patch.deltas"), &list, &bad));
  // check --url fetches the blobs as such a launcher would.
  const std::string url = server_->BaseUrl() + "/updates";
  ToolRun check = Publish("check server/updates --url " + url);
  EXPECT_EQ(check.status, 0) << check.out;
  for (bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "every blob tampered with" : "as published");
    if (tampered) {
      for (const auto& [path, offers] : list) {
        for (const DeltaEntry& offer : offers) WriteFile(updates + BlobPathOf(offer.blob), "x");
      }
    }
    const std::string folder = dir_.path() + (tampered ? "/tampered" : "/patched");
    fs::create_directories(folder);
    WriteFile(folder + "/game.pak", std::string(100000, 'g'));  // 1.0.0.1's
    WriteFile(folder + "/System.ini", "Version = 1.0.0.1");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto download = RunWorker(V(1, 0, 0, 1), key_.c_str());
    EXPECT_EQ(download->upToDate.load(), 1);
    EXPECT_EQ(ReadFile("game.pak"), std::string(100000, 'G'));
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.2");
    EXPECT_EQ(download->progress.filesPatched.load(), tampered ? 0 : 1);
    // What orvanel-update's line expected to move ends as what moved, a
    // patch that failed and the whole file after it included.
    EXPECT_EQ(download->progress.bytesExpected.load(), download->progress.bytesArrived.load());
    EXPECT_LT(download->progress.bytesArrived.load(), tampered ? 200000u : 1000u);
    EXPECT_FALSE(fs::exists("temp/blobs") && !fs::is_empty("temp/blobs")) << "no blob temporary is left";
    EXPECT_FALSE(Logged("(!) Integrity check failed: game.pak")) << "a failed patch is no failure";
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  check = Publish("check server/updates --url " + url);
  EXPECT_NE(check.out.find(url + "/blobs/"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("is not what patch.deltas says"), std::string::npos) << check.out;
}

// Patches chain through versions; whatever keeps a patch from applying (the
// installed file changed by the player, a patch missing on the server) or
// a launcher without keys ends with the signed bytes all the same.
TEST_F(SignedRoundTripTest, PatchesChainAndAnythingElseEndsWithTheSignedBytes) {
  std::string third(100000, 'G');
  third.replace(5000, 100, 100, '3');
  Make("build3/game.pak", third);
  ToolRun add = Publish("add server/updates 1.0.0.3 build3 --key keys/publisher.key");
  ASSERT_EQ(add.status, 0) << add.err;
  struct Case {
    const char* name;
    std::string installed;  // game.pak of 1.0.0.1, as the player has it
    bool patchesRemoved;
    bool keyless;
    int patched;
  } cases[] = {
      {"a chain of two patches", std::string(100000, 'g'), false, false, 2},
      {"changed on the player's disk", std::string(100000, 'x'), false, false, 1},
      {"no patches on the server", std::string(100000, 'g'), true, false, 0},
      {"a launcher without keys", std::string(100000, 'g'), false, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.patchesRemoved) {
      DeltaList list;
      int bad = 0;
      ASSERT_TRUE(ParseDeltaList(ReadFile("server/updates/patch.deltas"), &list, &bad));
      for (const auto& [path, offers] : list) {
        for (const DeltaEntry& offer : offers) {
          if (offer.patch) fs::remove("server/updates/" + BlobPathOf(offer.blob));
        }
      }
    }
    ASSERT_TRUE(Serve()) << "nginx did not start";
    const std::string folder = dir_.path() + "/" + c.name;
    fs::create_directories(folder);
    WriteFile(folder + "/game.pak", c.installed);
    WriteFile(folder + "/System.ini", "Version = 1.0.0.1");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto download = RunWorker(V(1, 0, 0, 1), c.keyless ? "" : key_.c_str());
    EXPECT_EQ(download->upToDate.load(), 1);
    EXPECT_EQ(ReadFile("game.pak"), third);
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.3");
    EXPECT_EQ(download->progress.filesPatched.load(), c.patched);
    if (c.keyless) {
      EXPECT_EQ(server_->RequestCount("/updates/blobs/"), 0);
    }
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
}

// A cache in front of the server (a CDN's edge) that holds the last
// release's manifest, or its index, while a release goes out: 1.0.0.2's
// copies answer the plain URLs, a query reaches the server. The launcher
// asks past the cache once and ends at the new release; a cache that
// answers even that is not asked a third time.
TEST_F(SignedRoundTripTest, ACacheHoldingTheLastReleasesManifestOrIndexIsAskedPastOnce) {
  fs::copy("server/updates", "server/stale", fs::copy_options::recursive);
  Make("build3/game.pak", std::string(100000, '3'));
  ToolRun add = Publish("add server/updates 1.0.0.3 build3 --key keys/publisher.key");
  ASSERT_EQ(add.status, 0) << add.err;
  struct Case {
    const char* name;
    const char* config;
    bool ends;
  } cases[] = {
      {"the manifest",
       R"(location = /updates/patch.ini { if ($args = "") { rewrite ^ /stale/patch.ini break; } })",
       true},
      {"the index",
       R"(location ~ ^/updates/patch\.hashes { if ($args = "") { rewrite ^/updates/(.*)$ /stale/$1 break; } })",
       true},
      {"the manifest, query or not",
       R"(location = /updates/patch.ini { rewrite ^ /stale/patch.ini break; })", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(Serve(c.config)) << "nginx did not start";
    auto download = Install(dir_.path() + "/" + c.name);
    EXPECT_EQ(download->upToDate.load(), c.ends ? 1 : 0);
    EXPECT_EQ(ReadFile("System.ini"), c.ends ? "Version = 1.0.0.3" : "Version = 1.0.0.0");
    EXPECT_EQ(Logged(kSignatureFailed), !c.ends);
    if (c.ends) {
      EXPECT_EQ(ReadFile("game.pak"), std::string(100000, '3'));
    }
    EXPECT_EQ(server_->RequestCount("/updates/patch.ini"), 2);
    EXPECT_EQ(server_->RequestCount("/updates/patch.ini?sha256="), 1);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
}

TEST_F(SignedRoundTripTest, TheLauncherInstallsWhatWasSignedAndNothingElse) {
  ASSERT_TRUE(Serve()) << "nginx did not start";
  fs::copy("server/updates", "pristine", fs::copy_options::recursive);

  auto good = Install(dir_.path() + "/good");
  EXPECT_EQ(good->upToDate.load(), 1);
  EXPECT_EQ(ReadFile("game.pak"), std::string(100000, 'G'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.2");
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  // The changes below are to whole files, which a launcher fetches where no
  // patch or compressed copy is offered.
  fs::remove("pristine/patch.deltas");

  const std::string updates = dir_.path() + "/server/updates/";
  const std::string index = updates + "patch.hashes";
  ASSERT_EQ(Publish("keygen keys/other").status, 0);
  struct Case {
    const char* what;
    std::string change;  // a shell command run in the scratch folder
    std::string refusal;
  } cases[] = {
      {"a changed byte in one file", "printf x | dd of=" + updates + "1.0.0.1/game.ini bs=1 seek=500 conv=notrunc",
       "(!) Integrity check failed: game.pak"},
      {"a longer body", "echo more >>" + updates + "1.0.0.1/readme.ini", "(!) Integrity check failed: docs\\readme.txt"},
      {"a changed patch.ini", "echo >>" + updates + "patch.ini", kSignatureFailed},
      {"a file missing from the index, signed",
       "sed -i '/readme.ini/d' " + index + " && minisign -S -s keys/publisher.key -m " + index,
       "(!) Integrity check failed: docs\\readme.txt"},
      {"no signature", "rm " + index + ".minisig", kSignatureFailed},
      {"a signature by another key", "minisign -S -s keys/other.key -m " + index, kSignatureFailed},
      {"a changed trusted comment", "sed -i '3s/timestamp/timestamq/' " + index + ".minisig", kSignatureFailed},
      {"an expired signature", "minisign -S -s keys/publisher.key -m " + index + " -t expires:1000000000",
       kSignatureFailed},
      {"a changed hash in patch.hashes",
       "perl -pi -e 's/^(.)/$1 eq \"0\" ? \"1\" : \"0\"/e if $. == 1' " + index, kSignatureFailed},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("server/updates");
    fs::copy("pristine", "server/updates", fs::copy_options::recursive);
    ASSERT_EQ(Shell("(" + c.change + ")").status, 0) << c.change;
    auto refused = Install(dir_.path() + "/case" + std::to_string(++n));
    EXPECT_TRUE(Logged(c.refusal));
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.0");
    EXPECT_EQ(refused->upToDate.load(), 0);
    EXPECT_FALSE(FileExists("game.pak"));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
}

}  // namespace
