// An installed file in use (the launcher's own exe, a DLL a game holds)
// cannot be replaced on Windows, only renamed: the update moves it aside,
// installs the new one, and the next start removes the old one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fake_urlmon.h"
#include "support/fault_kernel.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "support/versions.h"

namespace {

// Windows' rule for a running program: its name cannot be replaced while
// it is there, but the program may move.
void RunningProgram(FaultKernel* kernel, const std::string& name) {
  kernel->FailWhere(FaultKernel::kMoveFileEx, ERROR_ACCESS_DENIED, [name](const std::string& path) {
    return path == name && FileExists(name) && ReadFile(name) == "running";
  });
}

class InUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile("System.ini", "Version = 1.0.0.6");
    server_.Serve(Url("patch.ini"), "patch = 1, 0, 0, 7\nfile = launcher, exe, 0, @root\n");
    server_.Serve(Url("1.0.0.7/launcher.ini"), "new launcher");
  }
  ScratchDir dir_;
  FakeUrlmon server_;
  platform::ScopedUrlmonApi scoped_{&server_};
};

TEST_F(InUseTest, TheRunningFileMovesAsideAndGoesAtTheNextStart) {
  WriteFile("launcher.exe", "running");
  {
    FaultKernel kernel;
    RunningProgram(&kernel, "launcher.exe");
    platform::ScopedKernelApi scoped(&kernel);
    auto d = RunWorker(V(1, 0, 0, 6));
    EXPECT_EQ(d->upToDate.load(), 1);
  }
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk, Url("1.0.0.7/launcher.ini"),
                               "launcher.exe", kOk, "New System Config File Size = 17",
                               "Updates completed successfully.",
                               "(TESTCODE) Deleting DownloadFile Dump."}));
  EXPECT_EQ(ReadFile("launcher.exe"), "new launcher");
  EXPECT_EQ(ReadFile("launcher.exe.old"), "running");
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  // The next start: the old program has ended, and goes.
  auto next = RunWorker(V(1, 0, 0, 7));
  EXPECT_FALSE(FileExists("launcher.exe.old"));
  EXPECT_FALSE(FileExists("temp/moved-aside.txt"));
}

// The list names only what the launcher moved aside: a path outside the
// installation, also through a linked folder, or one without ".old", stays
// where it is; a link at a listed name goes itself, not what it points to.
TEST_F(InUseTest, TheListDeletesNothingElse) {
  mkdir("inside", 0755);
  mkdir("elsewhere", 0755);
  WriteFile("inside/keep.txt", "kept");
  WriteFile("outside.old", "kept");
  WriteFile("elsewhere/x.dll.old", "kept");
  ASSERT_EQ(chdir("inside"), 0);
  ASSERT_EQ(symlink("../elsewhere", "linked"), 0);
  ASSERT_EQ(symlink("../outside.old", "pointer.old"), 0);
  mkdir("temp", 0755);
  WriteFile("temp/moved-aside.txt",
            "keep.txt\n..\\outside.old\n../outside.old\ngone.old\nlinked\\x.dll.old\npointer.old\n");
  WriteFile("gone.old", "old");
  WriteFile("System.ini", "Version = 1.0.0.7");
  auto d = RunWorker(V(1, 0, 0, 7));
  EXPECT_EQ(ReadFile("keep.txt"), "kept");
  EXPECT_EQ(ReadFile("../outside.old"), "kept");
  EXPECT_EQ(ReadFile("../elsewhere/x.dll.old"), "kept");
  EXPECT_FALSE(FileExists("gone.old"));
  EXPECT_FALSE(std::filesystem::is_symlink("pointer.old"));
  ASSERT_EQ(chdir(".."), 0);
}

// A read-only file is not in use: it stays, and the update fails as before.
TEST_F(InUseTest, AReadOnlyFileIsLeftAlone) {
  WriteFile("launcher.exe", "read only");
  chmod("launcher.exe", 0444);
  auto d = RunWorker(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("launcher.exe"), "read only");
  EXPECT_FALSE(FileExists("launcher.exe.old"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

}  // namespace
