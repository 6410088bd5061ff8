// The publisher's refusals and its check of a server, without a web server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Builds a manifest with count version blocks, each listing one root file; Versions(2) gives
// "patch = 1, 0, 0, 1\nfile = f1, txt, 0, @root\npatch = 1, 0, 0, 2\nfile = f2, txt, 0, @root\n",
// which matches the folders 1.0.0.i/fi.ini that the tests create.
std::string Versions(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) {
    text += "patch = 1, 0, 0, " + std::to_string(i) + "\nfile = f" + std::to_string(i) +
            ", txt, 0, @root\n";
  }
  return text;
}

// Each case is checked both ways: EncodeBuildPath splits a build-relative path into name,
// extension, space flag and a backslash-ended folder, and LocalPathOf must rebuild the same path.
// "archive.tar.gz" splits at its last dot into "archive.tar" and "gz". In "trailing .txt" the
// space becomes an underscore and sets the flag to 1. A root file has an empty folder.
TEST(EncodeBuildPath, BuildsTheFieldsTheLauncherRebuildsThePathFrom) {
  struct Case {
    const char* relative;
    const char* name;
    const char* extension;
    int spaceFlag;
    const char* directory;
  };
  const Case cases[] = {
      {"game.pak", "game", "pak", 0, ""},
      {"docs/read me first.txt", "read_me_first", "txt", 1, "docs\\"},
      {"maps/old/map_01.dat", "map_01", "dat", 0, "maps\\old\\"},
      {"archive.tar.gz", "archive.tar", "gz", 0, ""},
      {"trailing .txt", "trailing_", "txt", 1, ""},
      {"files/filelist.cfg", "filelist", "cfg", 0, "files\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    FileEntry entry;
    // An empty reason means success. ASSERT returns from the whole test body, so a failure here
    // skips the cases after it as well as this one.
    ASSERT_EQ(EncodeBuildPath(c.relative, &entry), "");
    EXPECT_EQ(entry.name, c.name);
    EXPECT_EQ(entry.extension, c.extension);
    EXPECT_EQ(entry.spaceFlag, c.spaceFlag);
    EXPECT_EQ(entry.directory, c.directory);
    const std::string local = LocalPathOf(entry);
    std::string expected = c.relative;
    // The rebuilt path uses Windows separators, so "maps/old/map_01.dat" is expected back as
    // "maps\old\map_01.dat".
    std::replace(expected.begin(), expected.end(), '/', '\\');
    EXPECT_EQ(local, expected) << "the launcher rebuilds the build's path";
  }
}

// The edges are 32767, which is accepted, and 32768, which is refused. Each bad text breaks one
// rule: three or five parts, a minus sign, a letter, an empty part, empty text, or a trailing
// space.
TEST(ParseVersionText, TakesFourNumbersFrom0To32767) {
  Version v;
  EXPECT_TRUE(ParseVersionText("1.0.0.7", &v));
  EXPECT_EQ(v.numbers[0], 1);
  EXPECT_EQ(v.numbers[3], 7);
  EXPECT_TRUE(ParseVersionText("32767.0.0.0", &v));
  for (const char* bad : {"1.0.7", "1.0.0.7.1", "1.0.0.-1", "1.0.0.32768", "1.0.0.x", "1..0.0",
                          "", "1.0.0.7 "}) {
    EXPECT_FALSE(ParseVersionText(bad, &v)) << bad;
  }
}

// A refused publish says why, naming the file, and writes nothing.
struct Refusal {
  // Becomes the gtest parameter name through the instantiation's name lambda, so it must be a
  // unique identifier.
  const char* name;
  std::function<void()> arrange;  // makes build/ (and server/) in the working directory
  const char* version;
  // Passed as the request's fourth field; every refusal case here gives "".
  const char* since;
  // Matched with find, so a case can give only the distinctive part of the reason.
  const char* message;  // part of the reason given
};

class RefusalTest : public ::testing::TestWithParam<Refusal> {
 protected:
  ScratchDir dir_;
};

TEST_P(RefusalTest, WritesNothing) {
  const Refusal& c = GetParam();
  fs::create_directories("server");
  fs::create_directories("build");
  Make("server/patch.ini", Versions(1));
  // Stores the file that the baseline manifest lists, so the server has no fault of its own and
  // the refusal comes from the case.
  Make("server/1.0.0.1/f1.ini");
  c.arrange();
  auto before = Snapshot("server");

  std::ostringstream progress;
  // The request is brace-initialised in the order server, version, build, since. An empty return
  // means success, and any other text is the reason for the refusal.
  std::string problem = AddVersion({"server", c.version, "build", c.since}, progress);
  EXPECT_NE(problem.find(c.message), std::string::npos) << problem;
  // Snapshots that are equal before and after are how "writes nothing" is checked.
  EXPECT_EQ(Snapshot("server"), before);
}

// Copies the paths into a vector, because the initializer_list's backing array does not outlive
// this call, while the returned lambda runs later inside the test.
std::function<void()> Files(std::initializer_list<const char*> paths) {
  std::vector<std::string> list(paths.begin(), paths.end());
  return [list] {
    for (const std::string& path : list) Make("build/" + path);
  };
}

// PathOver254 counts relative to build: 200 + 1 + 51 + ".txt" (4) gives 256 characters, two over
// the limit. ExtensionOver19 uses the 20 letters a to t. VersionOlder and VersionNotNewer are
// measured against the baseline's 1.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        Refusal{"NoExtension", Files({"README"}), "1.0.0.2", "",
                "build/README: it has no extension"},
        Refusal{"NoNameBeforeExtension", Files({"docs/.txt"}), "1.0.0.2", "",
                "build/docs/.txt: '.txt' begins with a dot"},
        Refusal{"SpacesAndUnderscores", Files({"docs/my_read me.txt"}), "1.0.0.2", "",
                "build/docs/my_read me.txt: its name has both spaces and underscores"},
        Refusal{"CommaInName", Files({"a,b.txt"}), "1.0.0.2", "",
                "build/a,b.txt: its path has ',', which separates the fields"},
        Refusal{"EqualsInFolder", Files({"x=y/a.txt"}), "1.0.0.2", "",
                "its path has '=', which separates the fields"},
        Refusal{"TabInName", Files({"a\tb.txt"}), "1.0.0.2", "", "the control byte 0x09"},
        Refusal{"QuestionMark", Files({"what?.txt"}), "1.0.0.2", "",
                "'?', which Windows does not allow"},
        Refusal{"Backslash", Files({"a\\b.txt"}), "1.0.0.2", "",
                "'\\', which Windows does not allow"},
        Refusal{"NotAscii", Files({"caf\xc3\xa9.txt"}), "1.0.0.2", "",
                "the byte 0xC3, which is not plain ASCII"},
        Refusal{"SpaceInFolder", Files({"old maps/a.txt"}), "1.0.0.2", "",
                "the folder 'old maps' has a space"},
        Refusal{"SpaceInExtension", Files({"a.t xt"}), "1.0.0.2", "", "its extension has a space"},
        Refusal{"FolderEndsWithDot", Files({"maps./a.txt"}), "1.0.0.2", "",
                "the folder 'maps.' ends with a full stop"},
        Refusal{"ExtensionOver19", Files({"a.abcdefghijklmnopqrst"}), "1.0.0.2", "",
                "its extension has 20 characters; the launcher takes at most 19"},
        Refusal{"PathOver254",
                [] { Make("build/" + std::string(200, 'd') + "/" + std::string(51, 'n') + ".txt"); },
                "1.0.0.2", "", "its path has 256 characters; the launcher takes at most 254"},
        Refusal{"DeviceName", Files({"con.txt"}), "1.0.0.2", "", "a Windows device name"},
        Refusal{"DeviceFolder", Files({"aux/a.txt"}), "1.0.0.2", "", "a Windows device name"},
        Refusal{"NameBeginsWithPatch", Files({"patch_notes.txt"}), "1.0.0.2", "",
                "'patch_notes' begins with \"patch\""},
        Refusal{"FolderBeginsWithPatch", Files({"patches/a.txt"}), "1.0.0.2", "",
                "'patches\\' begins with \"patch\""},
        Refusal{"ExtensionPatch", Files({"fix.patch"}), "1.0.0.2", "",
                "'patch' begins with \"patch\""},
        Refusal{"InstalledVersionFile", Files({"System.ini"}), "1.0.0.2", "",
                "System.ini is the launcher's record"},
        Refusal{"SameName", Files({"data.idx", "data.pak"}), "1.0.0.2", "",
                "build/data.idx and build/data.pak share the name 'data'"},
        Refusal{"SameNameCaseAside", Files({"Readme.txt", "docs/README.md"}), "1.0.0.2", "",
                "have the names 'Readme' and 'README', which only case tells apart"},
        // Windows folds case: F1.txt would install over f1.txt and keep that name.
        Refusal{"PublishedInOtherCase", Files({"F1.txt"}), "1.0.0.2", "",
                "build/F1.txt is F1.txt, which the server publishes as f1.txt (in other case)"},
        Refusal{"NotAFile", [] { mkfifo("build/pipe.dat", 0644); }, "1.0.0.2", "",
                "build/pipe.dat: not a regular file"},
        Refusal{"VersionNotNewer", Files({"a.txt"}), "1.0.0.1", "",
                "VERSION 1.0.0.1 is not newer than 1.0.0.1, the last version in patch.ini: "
                "publish it as a newer version (1.0.0.2), or take 1.0.0.1 back first with "
                "orvanel-publish retract server 1.0.0.1"},
        Refusal{"VersionOlder", Files({"a.txt"}), "0.9.0.0", "", "is not newer than 1.0.0.1"},
        Refusal{"VersionMalformed", Files({"a.txt"}), "1.0.2", "",
                "VERSION '1.0.2' is not four numbers"},
        Refusal{"UnlistedVersionFolder",
                [] {
                  // A valid build file, so that only the stray folder stands in the way.
                  Make("build/a.txt");
                  Make("server/1.0.0.2/left_over.ini");
                },
                "1.0.0.2", "", "already exists, but patch.ini does not list 1.0.0.2"},
        Refusal{"UnreadableManifest",
                [] {
                  Make("build/a.txt");
                  // Replaces the baseline manifest with one whose fourth version number is not a
                  // number.
                  Make("server/patch.ini", "patch = 1, 0, 0, x\n");
                },
                "1.0.0.2", "", "the launcher cannot read it (format error (1)(4))"},
        Refusal{"EmptyBuild", [] {}, "1.0.0.2", "", "build: no files to publish"},
        Refusal{"NothingChanged", [] { Make("build/f1.txt"); }, "1.0.0.2", "",
                "no file of build is new or differs from what the server holds"},
        Refusal{"NoBuildFolder", [] { fs::remove_all("build"); }, "1.0.0.2", "",
                "build: no such folder"},
        Refusal{"AnotherPublisher",
                [] {
                  // A valid build, so that only the lock stands in the way.
                  Make("build/a.txt");
                  // Held until the process ends: the test's own scratch folder goes with it.
                  int fd = open("server", O_RDONLY | O_DIRECTORY);
                  // flock locks belong to the open file description, so this lock conflicts even
                  // with a second open of the folder in the same process. That is what lets one
                  // process play "another" publisher.
                  flock(fd, LOCK_EX);
                },
                "1.0.0.2", "", "another orvanel-publish is publishing there"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

// check: a summary, and a problem for everything that keeps a launcher from
// reaching the newest version.
struct CheckCase {
  // Used as the gtest parameter name.
  const char* name;
  std::string manifest;
  // Each one is created under server/ holding the five bytes "12345".
  std::vector<std::string> stored;  // server files
  const char* problem;              // "" for none
};

class CheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  ScratchDir dir_;
};

// patch.ini is written only when the manifest is non-empty, which is how NoManifest gets no file.
// With a problem expected, the test needs at least one problem and the output text "problem: "
// followed by that problem. Other problems may be reported alongside it.
TEST_P(CheckTest, ReportsProblems) {
  const CheckCase& c = GetParam();
  fs::create_directories("server");
  if (!c.manifest.empty()) Make("server/patch.ini", c.manifest);
  for (const std::string& path : c.stored) Make("server/" + path, "12345");
  std::ostringstream out;
  int problems = CheckServer("server", out);
  if (c.problem[0] == '\0') {
    EXPECT_EQ(problems, 0) << out.str();
  } else {
    EXPECT_GE(problems, 1);
    EXPECT_NE(out.str().find(std::string("problem: ") + c.problem), std::string::npos)
        << out.str();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckTest,
    ::testing::Values(
        CheckCase{"Healthy",
                  "patch = 1, 0, 0, 1\r\nfile = read_me, txt, 1, docs\\\r\n"
                  "patch = 1, 0, 0, 2\r\nfile = read_me, txt, 1, docs\\\r\n",
                  {"1.0.0.1/read_me.ini", "1.0.0.2/read_me.ini"}, ""},
        CheckCase{"MissingFile", "patch = 1, 0, 0, 1\nfile = map_01, dat, 0, maps\\old\\\n", {},
                  "1.0.0.1: maps\\old\\map_01.dat should be on the server as "
                  "server/1.0.0.1/map_01.ini, which is missing"},
        CheckCase{"NoManifest", "", {}, "server/patch.ini: cannot be read"},
        CheckCase{"FormatError", "patch = 1, 0, 0, 1\nfile = a, txt, yes, @root\n", {},
                  "the launcher stops reading patch.ini with format error (2)(3)"},
        // New installations read it; a launcher at 1.0.0.1 passes over its
        // file blocks and takes patch_notes for a version block.
        CheckCase{"FieldBeginsWithPatch",
                  "patch = 1, 0, 0, 1\nfile = patch_notes, txt, 0, @root\n"
                  "patch = 1, 0, 0, 2\nfile = a, txt, 0, @root\n",
                  {"1.0.0.1/patch_notes.ini", "1.0.0.2/a.ini"},
                  "a launcher at 1.0.0.1 cannot read patch.ini: format error (1)(1)"},
        CheckCase{"OutOfOrder",
                  "patch = 1, 0, 0, 2\nfile = a, txt, 0, @root\n"
                  "patch = 1, 0, 0, 1\nfile = b, txt, 0, @root\n",
                  {"1.0.0.2/a.ini", "1.0.0.1/b.ini"},
                  "version 1.0.0.1 follows 1.0.0.2, which is not older"},
        CheckCase{"EmptyVersion",
                  "patch = 1, 0, 0, 1\nfile = a, txt, 0, @root\npatch = 1, 0, 0, 2\n",
                  {"1.0.0.1/a.ini"}, "version 1.0.0.2 has no files"},
        CheckCase{"SharedName",
                  "patch = 1, 0, 0, 1\nfile = data, pak, 0, @root\nfile = data, idx, 0, @root\n",
                  {"1.0.0.1/data.ini"}, "1.0.0.1: two files share the name 'data'"},
        // Windows takes both spellings for one file; launchers install them in
        // version order, but a server should not say it twice.
        CheckCase{"DoubledBackslashes",
                  "patch = 1, 0, 0, 1\nfile = x, dat, 0, maps\\\n"
                  "patch = 1, 0, 0, 2\nfile = x, dat, 0, maps\\\\\n",
                  {"1.0.0.1/x.ini", "1.0.0.2/x.ini"},
                  "1.0.0.2: maps\\\\x.dat is maps\\x.dat of version 1.0.0.1 spelt with other "
                  "runs of backslashes"},
        CheckCase{"OtherCase",
                  "patch = 1, 0, 0, 1\nfile = x, dat, 0, maps\\\n"
                  "patch = 1, 0, 0, 2\nfile = X, dat, 0, Maps\\\n",
                  {"1.0.0.1/x.ini", "1.0.0.2/X.ini"},
                  "1.0.0.2: Maps\\X.dat is maps\\x.dat of version 1.0.0.1 spelt in other case"}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// Three versions, each with one five-byte file, give 3 files and 3 × 5 = 15 bytes. The whole
// output is compared exactly.
TEST(CheckServer, SummarisesVersionsFilesAndBytes) {
  ScratchDir dir;
  Make("server/patch.ini", Versions(3));
  for (int i = 1; i <= 3; ++i) {
    Make("server/1.0.0." + std::to_string(i) + "/f" + std::to_string(i) + ".ini", "12345");
  }
  std::ostringstream out;
  EXPECT_EQ(CheckServer("server", out), 0);
  EXPECT_EQ(out.str(), "patch.ini: 3 versions (1.0.0.1 to 1.0.0.3), 3 files, 15 bytes\nno problems\n");
}

// A publish that a kill cut short left its half-copied folder; the next one
// starts that folder afresh.
TEST(AddVersion, ReplacesTheFolderOfAnInterruptedPublish) {
  ScratchDir dir;
  Make("build/a.txt", "new");
  // Stands for the half-copied folder. Its staging name, a dot, the version, then ".publishing",
  // is what the next publish must clear.
  Make("server/.1.0.0.1.publishing/stale.ini", "half");
  std::ostringstream progress;
  AddRequest request{"server", "1.0.0.1", "build", ""};
  // The server folder exists, but it has no patch.ini yet, and this is its first version.
  request.newServer = true;
  ASSERT_EQ(AddVersion(request, progress), "");
  EXPECT_EQ(ReadFile("server/1.0.0.1/a.ini"), "new");
  // The stale file must not be carried into the finished folder.
  EXPECT_FALSE(FileExists("server/1.0.0.1/stale.ini"));
  EXPECT_FALSE(FileExists("server/.1.0.0.1.publishing"));
  // After success, no staging name remains, neither the folder's nor the manifest's.
  EXPECT_FALSE(FileExists("server/.patch.ini.publishing"));
  // A new manifest uses LF line ends.
  EXPECT_EQ(ReadFile("server/patch.ini"), "patch = 1, 0, 0, 1\nfile = a, txt, 0, @root\n");
}

// A build of any size is one version, after a history of any length: the
// launcher grows its tables as the manifest needs.
TEST(AddVersion, ABuildOfAnySizeIsOneVersion) {
  ScratchDir dir;
  std::string history;
  // 250 versions, each with a one-letter extension "t", make a long history for the new version to
  // follow.
  for (int v = 1; v <= 250; ++v) {
    const std::string name = "h" + std::to_string(v);
    history += "patch = 1, 0, 0, " + std::to_string(v) + "\nfile = " + name + ", t, 0, @root\n";
    Make("server/1.0.0." + std::to_string(v) + "/" + name + ".ini", name);
  }
  Make("server/patch.ini", history);
  for (int i = 0; i < 1000; ++i) Make("build/f" + std::to_string(i) + ".txt", std::to_string(i));
  std::ostringstream progress;
  ASSERT_EQ(AddVersion({"server", "1.0.1.0", "build", ""}, progress), "");
  int listed = 0;
  // is_regular_file's bool adds as 0 or 1, which counts the files in the folder.
  for (const auto& item : fs::directory_iterator("server/1.0.1.0")) listed += item.is_regular_file();
  EXPECT_EQ(listed, 1000);
  EXPECT_EQ(ReadFile("server/1.0.1.0/f999.ini"), "999");
  const std::string manifest = ReadFile("server/patch.ini");
  // rfind(history, 0) returns 0 only when the manifest starts with the untouched history.
  EXPECT_EQ(manifest.rfind(history, 0), 0u) << "the history stays as it was";
  EXPECT_NE(manifest.find("file = f999, txt, 0, @root\n"), std::string::npos);
}

// A manifest written by hand with CR LF keeps its bytes and its line ends.
TEST(AddVersion, AppendsToTheManifestAsItStands) {
  ScratchDir dir;
  // The text ends without a line end, and it opens with a comment line.
  const std::string old = "; written by hand\r\npatch = 1, 0, 0, 1\r\nfile = a, txt, 0, @root";
  Make("server/patch.ini", old);
  Make("server/1.0.0.1/a.ini");
  Make("build/docs/b c.txt");
  std::ostringstream progress;
  ASSERT_EQ(AddVersion({"server", "1.0.0.2", "build", ""}, progress), "");
  // AddVersion must first end the last line with "\r\n" and then write its block in CR LF. "docs/b
  // c.txt" becomes b_c with flag 1 in folder docs\.
  EXPECT_EQ(ReadFile("server/patch.ini"),
            old + "\r\npatch = 1, 0, 0, 2\r\nfile = b_c, txt, 1, docs\\\r\n");
}

// The server's files go where the web server, another user, can read them.
TEST(AddVersion, LeavesFilesReadableByTheWebServer) {
  ScratchDir dir;
  Make("build/a.txt");
  // With the build file private and umask 077, a copy that keeps modes, or any new file, would be
  // unreadable to others.
  chmod("build/a.txt", 0600);
  // umask is process-wide, so it is set back to 022 right after each call and does not leak into
  // later tests.
  umask(077);
  std::ostringstream progress;
  std::string problem = AddVersion({"server", "1.0.0.1", "build", ""}, progress);
  umask(022);
  // The first try, without newServer and with no server folder, must refuse with exactly this
  // text.
  ASSERT_EQ(problem, "server: no such folder (make the folder the web server serves first)");
  fs::create_directories("server");
  umask(077);
  AddRequest request{"server", "1.0.0.1", "build", ""};
  request.newServer = true;
  problem = AddVersion(request, progress);
  umask(022);
  ASSERT_EQ(problem, "");
  for (const char* path : {"server/patch.ini", "server/1.0.0.1/a.ini", "server/1.0.0.1"}) {
    struct stat info;
    ASSERT_EQ(stat(path, &info), 0);
    // Checks read for both group and others (0044) on the manifest, the stored file and the
    // version folder.
    EXPECT_EQ(info.st_mode & 0044, 0044u) << path;
  }
}

}  // namespace
