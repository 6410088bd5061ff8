// A blob and the game files of a signed update never share a temporary, and
// what moves into place is what the index says at the moment it moves: a
// build holding both F and F.zst installs both, whether the server is honest
// or times its answers so that a blob would land on F.zst's temporary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "delta/fetch.h"
#include "publish/publish_files.h"
#include "publish/publish_tool.h"
#include "support/hostile_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "transfer/resume.h"
#include "delta/delta_list.h"

namespace fs = std::filesystem;

namespace {

// 4 MiB of numbered lines, the kind of text a patch makes small.
std::string Lines(char mark) {
  std::string text;
  for (int n = 0; text.size() < 4 * 1024 * 1024; ++n) text += std::to_string(n) + " line\n";
  text.replace(1000, 1, 1, mark);
  return text;
}

class SignedTemporariesTest : public ::testing::Test {
 protected:
  // 1.0.0.1 holds NAME; 1.0.0.2 changes a line of it and adds NAME.zst.
  void PublishTwoVersions(const std::string& name) {
    Make("build1/" + name, Lines('a'));
    Make("build2/" + name, Lines('b'));
    Make("build2/" + name + ".zst", "twenty-eight bytes of text.\n");
    ASSERT_NO_FATAL_FAILURE(PublishSigned({"build1", "build2"}));
    key_ = KeyLine("keys/publisher.pub");
  }

  // The worker in a new folder at 1.0.0.1 against base; true when it ended
  // up to date with 1.0.0.2's bytes in both files.
  void UpdateFrom11(const std::string& folder, const std::string& base, const std::string& name) {
    fs::create_directories(folder);
    WriteFile(folder + "/" + name, Lines('a'));
    WriteFile(folder + "/System.ini", "Version = 1.0.0.1");
    ASSERT_EQ(chdir(folder.c_str()), 0);
    auto download = RunWorkerWith(V(1, 0, 0, 1), UpdateSettings{base, key_.c_str(), 0, 10, StallRules()});
    EXPECT_EQ(download->upToDate.load(), 1);
    EXPECT_EQ(ReadFile(name), Lines('b'));
    EXPECT_EQ(ReadFile(name + ".zst"), "twenty-eight bytes of text.\n");
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.2");
    EXPECT_FALSE(fs::exists(name + ".zst.part"));
    EXPECT_TRUE(!fs::exists("temp/blobs") || fs::is_empty("temp/blobs"));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }

  ScratchDir dir_;
  std::string key_;
};

// An honest server: g.txt comes as a patch or compressed copy while g.txt.zst,
// a game file, comes whole beside it. Its temporary once was the blob's.
TEST_F(SignedTemporariesTest, AFileAndItsNameWithZstBothInstallFromAnHonestServer) {
  ASSERT_NO_FATAL_FAILURE(PublishTwoVersions("g.txt"));
  NginxServer server(dir_.path() + "/server");
  ASSERT_TRUE(server.Start());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    UpdateFrom11(dir_.path() + "/game" + std::to_string(run), server.BaseUrl() + "/updates",
                 "g.txt");
  }
  EXPECT_GT(server.RequestCount("/updates/blobs/"), 0);
}

// A server that times its answers: b.dat.zst comes late, and b.dat's patch
// arrives slowly with bytes of the server's choosing. The blob fails its
// hash (b.dat comes whole) and b.dat.zst installs its signed bytes.
TEST_F(SignedTemporariesTest, AServerTimingABlobOntoAGameFileGainsNothing) {
  ASSERT_NO_FATAL_FAILURE(PublishTwoVersions("b.dat"));
  DeltaList list;
  int bad = 0;
  ASSERT_TRUE(ParseDeltaList(ReadFile("server/updates/patch.deltas"), &list, &bad));
  HostileServer server(dir_.path() + "/server");
  for (const auto& [path, offers] : list) {
    for (const DeltaEntry& offer : offers) {
      const std::string blob = "updates/" + BlobPathOf(offer.blob);
      WriteFile("server/" + blob, std::string(offer.size, 'X'));
      server.Misbehave(blob, "slow/2000");
    }
  }
  // b.dat.zst is published as b.dat.ini (its name "b.dat", its extension zst).
  ASSERT_TRUE(fs::exists("server/updates/1.0.0.2/b.dat.ini"));
  server.Misbehave("updates/1.0.0.2/b.dat.ini", "delay/1000");
  ASSERT_TRUE(server.Start());
  UpdateFrom11(dir_.path() + "/game", server.BaseUrl() + "/updates", "b.dat");
}

// A blob's temporary lives under temp\blobs\, one per file and blob (two
// spellings of one file are one), and a kill's leftovers, its resume record
// with it, go once an update ends up to date.
TEST(BlobTemporaries, AreNamedApartAndGoWithTheUpdatesTemporaries) {
  ScratchDir dir;
  Sha256Digest blob{}, other{};
  other[0] = 1;
  const std::string name = BlobPartPathOf("maps\\g.txt", blob);
  EXPECT_EQ(name.rfind("temp\\blobs\\", 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 5), ".part");
  EXPECT_EQ(BlobPartPathOf("MAPS\\\\G.TXT", blob), name);
  EXPECT_NE(BlobPartPathOf("maps\\g.txt", other), name);
  EXPECT_NE(BlobPartPathOf("maps\\g.txt.zst", blob), name);
  fs::create_directories("temp/blobs");
  std::string native = name;
  for (char& c : native) c = c == '\\' ? '/' : c;
  WriteFile(native, "a blob, cut short");
  WriteFile(native + ".resume", "its record");
  ListTemporaries({name});
  RemoveStaleResumes();
  EXPECT_FALSE(fs::exists(native));
  EXPECT_FALSE(fs::exists(native + ".resume"));
}

}  // namespace
