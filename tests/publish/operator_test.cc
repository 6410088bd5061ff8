// The mistakes operators make, each met with what to do and a server left
// byte for byte as it was; what add publishes against the server; retract;
// and the faults check finds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "publish/publisher.h"
#include "publish/publish_files.h"
#include "support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// A server with two versions: a.txt and docs/b.txt, then a.txt again.
void TwoVersions() {
  Make("build1/a.txt", "a1");
  Make("build1/docs/b.txt", "b1");
  AddRequest first{"server", "1.0.0.1", "build1", ""};
  first.newServer = true;
  fs::create_directories("server");
  std::ostringstream progress;
  // AddVersion returns an empty string on success and the refusal's text otherwise.
  ASSERT_EQ(AddVersion(first, progress), "");
  Make("build2/a.txt", "a2");
  Make("build2/docs/b.txt", "b1");
  ASSERT_EQ(AddVersion({"server", "1.0.0.2", "build2", ""}, progress), "");
}

// messages are substrings, each of which must occur somewhere in the single refusal text.
struct Mistake {
  const char* name;
  std::function<void(AddRequest*)> arrange;  // the build is "build", version 1.0.0.3
  std::vector<const char*> messages;         // each part of the refusal
};

class MistakeTest : public ::testing::TestWithParam<Mistake> {
 protected:
  ScratchDir dir_;
};

// The build is a copy of build2, which the server already holds, so a Mistake whose arrange adds
// nothing gets the NothingNew refusal. Snapshot records every path and its bytes, so any write,
// new folder or leftover fails the last comparison.
TEST_P(MistakeTest, SaysWhatToDoAndWritesNothing) {
  TwoVersions();
  fs::copy("build2", "build", fs::copy_options::recursive);
  AddRequest request{"server", "1.0.0.3", "build", ""};
  // arrange runs after the copy, so the files it makes come on top of build2's files.
  GetParam().arrange(&request);
  auto before = Snapshot("server");
  std::ostringstream progress;
  std::string problem = AddVersion(request, progress);
  for (const char* message : GetParam().messages) {
    EXPECT_NE(problem.find(message), std::string::npos) << problem;
  }
  EXPECT_EQ(Snapshot("server"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MistakeTest,
    ::testing::Values(
        Mistake{"DotFile", [](AddRequest*) { Make("build/.env"); },
                {"build/.env: '.env' begins with a dot", "the nginx site in docs/operators.md "
                 "answers 404", "rename it, or --exclude .env"}},
        // A repository's thousands of files are one refusal, with the
        // --exclude that takes them all.
        Mistake{"DotFolder",
                [](AddRequest*) {
                  // These four files make two problems, one for each dot folder; .git's three
                  // files are reported once, as "(3 files)".
                  Make("build/.git/config.txt");
                  Make("build/.git/objects/o1.txt");
                  Make("build/.git/objects/o2.txt");
                  Make("build/maps/.cache/tile.dat");
                },
                {"2 problems in the build", "build/.git/ (3 files): '.git' begins with a dot",
                 "rename it, or --exclude .git\n", "build/maps/.cache/ (1 file)",
                 "--exclude maps/.cache"}},
        Mistake{"TheLog", [](AddRequest*) { Make("build/Debug.txt"); },
                {"build/Debug.txt: Debug.txt is the launcher's log"}},
        Mistake{"TempFolder", [](AddRequest*) { Make("build/temp/patch.ini"); },
                {"build/temp/patch.ini: temp/ is the launcher's own folder"}},
        Mistake{"PartFile", [](AddRequest*) { Make("build/game.pak.part"); },
                {"names ending in .part are the launcher's temporaries"}},
        Mistake{"TmpFile", [](AddRequest*) { Make("build/x.TMP"); },
                {"names ending in .tmp"}},
        Mistake{"NoExtension", [](AddRequest*) { Make("build/LICENSE"); },
                {"build/LICENSE: it has no extension", "rename LICENSE to LICENSE.txt, or "
                 "--exclude LICENSE"}},
        // Five problems, one run: every one of them is listed.
        Mistake{"AllAtOnce",
                [](AddRequest*) {
                  // These six files make five problems: data.idx and data.pak count as one,
                  // because they share the name 'data'.
                  for (const char* path : {"build/.env", "build/Debug.txt", "build/LICENSE",
                                           "build/a,b.txt", "build/data.idx", "build/data.pak"}) {
                    Make(path);
                  }
                },
                {"5 problems in the build; nothing was published", "build/.env:",
                 "build/Debug.txt:", "build/LICENSE:", "build/a,b.txt:",
                 "build/data.idx and build/data.pak share the name 'data'"}},
        Mistake{"AnExcludeDoesNotHideOtherProblems",
                [](AddRequest* r) {
                  Make("build/.env");
                  Make("build/LICENSE");
                  // Only .env is excluded, so the count is 1 and LICENSE is the problem reported.
                  r->excludes = {".env"};
                },
                {"1 problem in the build; nothing was published", "build/LICENSE:"}},
        Mistake{"FolderUpOne",
                [](AddRequest* r) {
                  // "." is the folder above server, which holds server/patch.ini; the refusal
                  // names ./server as the SERVER_DIR to give.
                  r->serverDir = ".";
                  Make("build/new.txt");
                },
                {"./patch.ini does not exist, but ./server/patch.ini does: give ./server as "
                 "SERVER_DIR"}},
        Mistake{"NotAServerYet",
                [](AddRequest* r) {
                  // The folder exists but has no patch.ini, so the refusal suggests --new instead
                  // of a different folder.
                  fs::create_directories("elsewhere/empty");
                  r->serverDir = "elsewhere";
                  Make("build/new.txt");
                },
                {"elsewhere/patch.ini does not exist, so elsewhere is not an update server yet",
                 "start a new server there with --new"}},
        Mistake{"NothingNew", [](AddRequest*) {},
                {"no file of build is new or differs from what the server holds"}}),
    [](const ::testing::TestParamInfo<Mistake>& info) { return info.param.name; });

TEST(AddAgainstTheServer, PublishesWhatDiffersAndSaysWhatIsGone) {
  ScratchDir dir;
  TwoVersions();
  // Against the server, not a folder: a changed file, an unchanged one, a
  // new one, one gone, and a --since that is not what the server holds.
  Make("build3/a.txt", "a2");
  Make("build3/docs/c.txt", "c1");
  Make("build3/.git/HEAD.txt");
  Make("stale/a.txt", "a1");
  AddRequest request{"server", "1.0.0.3", "build3", "stale"};
  request.excludes = {".git"};
  std::ostringstream progress;
  ASSERT_EQ(AddVersion(request, progress), "");
  const std::string out = progress.str();
  EXPECT_NE(out.find("warning: --since stale is not what the server holds (1 file differs"),
            std::string::npos) << out;
  // Only c.txt is published, and its bytes "c1" are 2 bytes; the unchanged a.txt is counted as
  // left out.
  EXPECT_NE(out.find("publishing 1.0.0.3: 1 file, 2 bytes (1 unchanged file left out)"),
            std::string::npos) << out;
  EXPECT_NE(out.find("1 installed file is no longer in build3; it stays on players' disks:\n  "
                     "docs\\b.txt"), std::string::npos) << out;
  // A version folder holds one .ini for each published file, named by the file's base name: c.ini
  // alone, without a.ini (unchanged) or HEAD.ini (excluded).
  EXPECT_TRUE(FileExists("server/1.0.0.3/c.ini"));
  EXPECT_FALSE(FileExists("server/1.0.0.3/a.ini"));
  EXPECT_FALSE(FileExists("server/1.0.0.3/HEAD.ini"));
}

TEST(Retract, TakesBackOnlyTheNewestVersion) {
  ScratchDir dir;
  TwoVersions();
  const std::string afterFirst = ReadFile("server/patch.ini");
  std::ostringstream out;
  EXPECT_NE(RetractVersion("server", "1.0.0.1", "", 0, out).find("only the newest version, 1.0.0.2"),
            std::string::npos);
  ASSERT_EQ(RetractVersion("server", "1.0.0.2", "", 0, out), "");
  EXPECT_NE(out.str().find("Launchers that already installed 1.0.0.2 keep it"), std::string::npos);
  EXPECT_EQ(ReadFile("server/patch.ini"),
            "patch = 1, 0, 0, 1\nfile = a, txt, 0, @root\nfile = b, txt, 0, docs\\\n");
  EXPECT_FALSE(fs::exists("server/1.0.0.2"));
  EXPECT_TRUE(fs::exists("server/1.0.0.1/a.ini"));
  std::ostringstream check;
  // CheckServer returns the number of faults it found, so 0 means the retract left a sound server.
  EXPECT_EQ(CheckServer("server", check), 0) << check.str();
  (void)afterFirst;
}

// Three faults are expected: a folder without a final backslash, a .ini readable only by its
// owner, and a leftover .publishing folder.
TEST(Check, SeesWhatBreaksPlayers) {
  ScratchDir dir;
  Make("server/patch.ini",
       "patch = 1, 0, 0, 1\nfile = theme, ogg, 0, music\nfile = secret, dat, 0, @root\n");
  Make("server/1.0.0.1/theme.ini");
  Make("server/1.0.0.1/secret.ini");
  // Mode 0600 lets only the owner read the file, and check reports that as unreadable by the web
  // server's user.
  chmod("server/1.0.0.1/secret.ini", 0600);
  Make("server/.1.0.0.2.publishing/half.ini");
  std::ostringstream out;
  EXPECT_EQ(CheckServer("server", out), 3) << out.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("the folder 'music' of theme has no final backslash, so launchers install "
                      "it as musictheme.ogg; write 'music\\'"), std::string::npos) << text;
  EXPECT_NE(text.find("server/1.0.0.1/secret.ini is not readable by the web server's user"),
            std::string::npos) << text;
  EXPECT_NE(text.find("server/.1.0.0.2.publishing is left over from a publish that was cut short"),
            std::string::npos) << text;
}

}  // namespace
