/*
 * Tests the installed version, both in memory and in System.ini. Loading parses the file
 * leniently, and saving writes one exact line and logs its size to Debug.txt. A save that fails,
 * or is cut at any step, leaves the previous file whole and no System.ini.tmp behind. Tests that
 * inject faults install a FaultKernel through platform::ScopedKernelApi for one inner scope, so
 * the checks afterwards read the real files. IsNewer is checked last, on versions built with V.
 */
#include "config/installed_version.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/version.h"
#include "platform/win32.h"
#include "platform/linux/kernel.h"
#include "support/fault_kernel.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "support/versions.h"

namespace {

std::string Str(const Version& v) {
  return std::to_string(v.numbers[0]) + "." + std::to_string(v.numbers[1]) + "." +
         std::to_string(v.numbers[2]) + "." + std::to_string(v.numbers[3]);
}

class InstalledVersionTest : public ::testing::Test {
 protected:
  void SetUp() override { SetInstalledVersion(V(0, 0, 0, 0)); }
  ScratchDir dir_;
};

struct LoadCase {
  const char* name;
  std::string contents;
  bool result;
  Version version;
  const char* logged;  // the error line, or nullptr for an untouched log
};

class LoadTest : public InstalledVersionTest,
                 public ::testing::WithParamInterface<LoadCase> {};

TEST_P(LoadTest, ReadsTheFileLeniently) {
  const LoadCase& c = GetParam();
  WriteFile("System.ini", c.contents);
  EXPECT_EQ(LoadInstalledVersion(), c.result);
  EXPECT_EQ(Str(InstalledVersion()), Str(c.version));
  // An untouched log compares equal to an empty Lines; otherwise exactly one error line is
  // expected.
  EXPECT_EQ(LogLines(), c.logged == nullptr ? Lines{} : Lines{c.logged});
}

// In SixteenBitWrap, each number wraps to 16 bits signed: 40000 - 65536 gives -25536, and 70000 -
// 65536 gives 4464. LargerThanAMebibyte pads with 3 << 20 spaces, so a file over 3 MiB is still
// read to its end and its last keyword wins. In CtrlZEndsTheText, the bad "1.0.x.8" after byte
// 0x1A is never parsed, so no error is logged.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadTest,
    ::testing::Values(
        LoadCase{"Plain", "Version = 1.0.0.7", true, V(1, 0, 0, 7), nullptr},
        LoadCase{"Commas", "Version=1,0,0,7", true, V(1, 0, 0, 7), nullptr},
        LoadCase{"OnePartPerLine", "Version\n1\n0\n0\n7\n", true, V(1, 0, 0, 7), nullptr},
        LoadCase{"CrLfLines", "Version\r\n1\r\n0\r\n0\r\n7\r\n", true, V(1, 0, 0, 7),
                 nullptr},
        LoadCase{"LastKeywordWins", "Version = 1.2.3.4\nVersion = 5.6.7.8", true,
                 V(5, 6, 7, 8), nullptr},
        LoadCase{"Negative", "Version = -1.2.3.4", true, V(-1, 2, 3, 4), nullptr},
        LoadCase{"EmptyFile", "", true, V(0, 0, 0, 0), nullptr},
        LoadCase{"NoKeyword", "Build = 1.2.3.4", true, V(0, 0, 0, 0), nullptr},
        LoadCase{"ThreeNumbersOneLineEnd", "Version = 1.2.3\n", true, V(1, 2, 3, 0),
                 nullptr},
        LoadCase{"ThreeNumbersTwoLineEnds", "Version = 1.2.3\n\n", true, V(1, 2, 3, 0),
                 nullptr},
        LoadCase{"FiveNumbers", "Version = 1.2.3.4.5", true, V(1, 2, 3, 4), nullptr},
        LoadCase{"ColonIsNoDelimiter", "Version:1.2.3.4", true, V(2, 3, 4, 0), nullptr},
        LoadCase{"LowerCaseKeyword", "version = 1.2.3.4", true, V(0, 0, 0, 0), nullptr},
        LoadCase{"SixteenBitWrap", "Version = 40000.70000.0.1", true, V(-25536, 4464, 0, 1),
                 nullptr},
        LoadCase{"BadThirdNumber", "Version = 1.2.x.4", false, V(1, 2, 0, 0),
                 "(!) System.ini configuration file error(1)(3)!"},
        LoadCase{"LargerThanAMebibyte", "Version = 1.0.0.7" + std::string(3 << 20, ' ') + "Version = 1.0.0.8",
                 true, V(1, 0, 0, 8), nullptr},
        LoadCase{"CtrlZEndsTheText", "Version = 1.0.0.7\x1A" "Version = 1.0.x.8", true, V(1, 0, 0, 7),
                 nullptr},
        LoadCase{"KeywordTwice", "Version Version 1.2.3.4", false, V(0, 0, 0, 0),
                 "(!) System.ini configuration file error(1)(1)!"}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

TEST_F(InstalledVersionTest, MissingFileIsFalseWithoutALogLine) {
  EXPECT_FALSE(LoadInstalledVersion());
  // Debug.txt never appears, so a missing file writes no log line at all.
  EXPECT_FALSE(FileExists("Debug.txt"));
}

TEST_F(InstalledVersionTest, FolderNamedSystemIniIsNoFile) {
  // A directory with the file's name must count as no file, so the load returns false.
  ASSERT_TRUE(CreateDirectoryA("System.ini", nullptr));
  EXPECT_FALSE(LoadInstalledVersion());
}

struct SaveCase {
  Version version;
  std::string bytes;
};

TEST_F(InstalledVersionTest, SaveWritesTheExactLineAndLogsItsSize) {
  const SaveCase cases[] = {
      {V(1, 0, 0, 7), "Version = 1.0.0.7"},
      {V(-1, 2, 3, 4), "Version = -1.2.3.4"},
      {V(32767, -32768, 0, 12), "Version = 32767.-32768.0.12"},
  };
  for (const SaveCase& c : cases) {
    // Emptied on every round so that LogLines holds only this save's line.
    WriteFile("Debug.txt", "");
    SetInstalledVersion(c.version);
    SaveInstalledVersion(InstalledVersion());
    EXPECT_EQ(ReadFile("System.ini"), c.bytes);
    EXPECT_EQ(LogLines(), Lines{"New System Config File Size = " + std::to_string(c.bytes.size())});
    EXPECT_FALSE(FileExists("System.ini.tmp"));

    SetInstalledVersion(V(9, 9, 9, 9));
    EXPECT_TRUE(LoadInstalledVersion());
    EXPECT_EQ(Str(InstalledVersion()), Str(c.version)) << "reads back what it wrote";
  }
}

// Lets a fault apply only to paths with a given ending, such as the temporary ".tmp".
bool EndsWith(const std::string& path, const std::string& tail) {
  return path.size() >= tail.size() && path.compare(path.size() - tail.size(), tail.size(), tail) == 0;
}

TEST_F(InstalledVersionTest, FailedSaveKeepsThePreviousFileWhole) {
  WriteFile("System.ini", "Version = 1.0.0.6");
  SetInstalledVersion(V(1, 0, 0, 7));
  struct Case {
    const char* name;
    std::function<void(FaultKernel*)> fault;
  };
  // LimitSpace(5) lets only 5 of the 17 bytes reach the disk. The other two cases fail the flush
  // and the rename.
  const Case cases[] = {
      {"the disk fills up after 5 bytes", [](FaultKernel* k) { k->LimitSpace(5); }},
      {"the flush fails",
       [](FaultKernel* k) { k->FailWhere(FaultKernel::kFlushFileBuffers, ERROR_DISK_FULL); }},
      {"the rename fails",
       [](FaultKernel* k) { k->FailWhere(FaultKernel::kMoveFileEx, ERROR_ACCESS_DENIED); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      FaultKernel kernel;
      c.fault(&kernel);
      platform::ScopedKernelApi scoped(&kernel);
      // Runs inside the inner scope, so the fault kernel is uninstalled before the checks below
      // read the real files.
      SaveInstalledVersion(InstalledVersion());
    }
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    EXPECT_FALSE(FileExists("System.ini.tmp"));
    EXPECT_EQ(ReadFile("Debug.txt"), "") << "no size line for a save that did not happen";
    // A failed save does not roll back memory; only the file keeps 1.0.0.6.
    EXPECT_EQ(Str(InstalledVersion()), "1.0.0.7") << "memory stays advanced";
  }
}

// A power cut at any step of a save leaves the old version or the new one.
TEST_F(InstalledVersionTest, PowerCutAtAnyStepOfASaveLeavesAWholeVersion) {
  // Cuts power at step 1, 2, 3 and so on until a save finishes before its cut step comes.
  for (int step = 1;; ++step) {
    SCOPED_TRACE("power cut at step " + std::to_string(step));
    WriteFile("System.ini", "Version = 1.0.0.6");
    SetInstalledVersion(V(1, 0, 0, 7));
    // Declared outside the inner scope so ChangingCalls can still be read after the scoped API is
    // gone.
    FaultKernel kernel;
    {
      platform::ScopedKernelApi scoped(&kernel);
      kernel.CrashAt(step);
      SaveInstalledVersion(InstalledVersion());
      // Discards whatever was written but not flushed, as a power cut would.
      kernel.DropUnflushedData();
    }
    std::string saved = ReadFile("System.ini");
    EXPECT_TRUE(saved == "Version = 1.0.0.6" || saved == "Version = 1.0.0.7") << saved;
    // Fewer changing calls than the cut step means the whole save ran, so it must be durable and
    // the loop ends.
    if (kernel.ChangingCalls() < step) {
      EXPECT_EQ(saved, "Version = 1.0.0.7") << "a save that ran whole is durable";
      break;
    }
  }
}

TEST_F(InstalledVersionTest, StaleTemporaryOfACutSaveIsRemovedAtLoad) {
  WriteFile("System.ini", "Version = 1.0.0.6");
  // "Vers" is the start of the line, as a save cut mid-write would leave it. The load must delete
  // it and take the version from System.ini alone.
  WriteFile("System.ini.tmp", "Vers");
  EXPECT_TRUE(LoadInstalledVersion());
  EXPECT_FALSE(FileExists("System.ini.tmp"));
  EXPECT_EQ(Str(InstalledVersion()), "1.0.0.6");
}

// A save changes the version the file holds and nothing else about it.
TEST_F(InstalledVersionTest, ReadOnlyFileKeepsItsContents) {
  WriteFile("System.ini", "Version = 1.0.0.6");
  // With the file read-only, the save fails; its contents, the log and the temporary must all stay
  // as they were.
  ASSERT_EQ(chmod("System.ini", 0444), 0);
  SetInstalledVersion(V(1, 0, 0, 7));
  SaveInstalledVersion(InstalledVersion());
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
  EXPECT_EQ(ReadFile("Debug.txt"), "") << "no size line";
  EXPECT_FALSE(FileExists("System.ini.tmp"));
  EXPECT_EQ(Str(InstalledVersion()), "1.0.0.7") << "memory stays advanced";
}

TEST_F(InstalledVersionTest, SaveKeepsTheFilesPermissions) {
  WriteFile("System.ini", "Version = 1.0.0.6");
  ASSERT_EQ(chmod("System.ini", 0640), 0);
  SetInstalledVersion(V(1, 0, 0, 7));
  SaveInstalledVersion(InstalledVersion());
  struct stat info;
  ASSERT_EQ(stat("System.ini", &info), 0);
  // Masking with 07777 keeps the permission bits, including setuid, setgid and sticky, and drops
  // the file-type bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
}

TEST_F(InstalledVersionTest, SaveWritesThroughASymbolicLink) {
  ASSERT_EQ(mkdir("shared", 0755), 0);
  WriteFile("shared/System.ini", "Version = 1.0.0.6");
  // System.ini is a link into shared/; the save must replace the target, not the link.
  ASSERT_EQ(symlink("shared/System.ini", "System.ini"), 0);
  SetInstalledVersion(V(1, 0, 0, 7));
  SaveInstalledVersion(InstalledVersion());
  struct stat info;
  ASSERT_EQ(lstat("System.ini", &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link stays a link";
  EXPECT_EQ(ReadFile("shared/System.ini"), "Version = 1.0.0.7");
  EXPECT_FALSE(FileExists("shared/System.ini.tmp"));
  EXPECT_FALSE(FileExists("System.ini.tmp"));

  WriteFile("shared/System.ini.tmp", "Vers");  // a cut save beside the target
  EXPECT_TRUE(LoadInstalledVersion());
  // The load looks for a stale temporary beside the link's target, not beside the link.
  EXPECT_FALSE(FileExists("shared/System.ini.tmp"));
}

TEST_F(InstalledVersionTest, WithoutATemporaryTheFileIsWrittenInPlace) {
  WriteFile("System.ini", "Version = 1.0.0.6");
  SetInstalledVersion(V(1, 0, 0, 7));
  {
    // A folder where no temporary can be made, holding a writable System.ini.
    FaultKernel folder;
    // Only creation of paths ending in ".tmp" fails. A save must then write System.ini in place,
    // and still log its 17 bytes.
    folder.FailWhere(FaultKernel::kCreateFile, ERROR_ACCESS_DENIED,
                     [](const std::string& path) { return EndsWith(path, ".tmp"); });
    platform::ScopedKernelApi scoped(&folder);
    SaveInstalledVersion(InstalledVersion());
  }
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(LogLines(), Lines{"New System Config File Size = 17"});
}

TEST(Version, NewerIsLexicographicAndSigned) {
  EXPECT_TRUE(IsNewer(V(1, 0, 0, 7), V(1, 0, 0, 6)));
  EXPECT_FALSE(IsNewer(V(1, 0, 0, 6), V(1, 0, 0, 6)));
  EXPECT_TRUE(IsNewer(V(2, 0, 0, 0), V(1, 9, 9, 9)));
  EXPECT_FALSE(IsNewer(V(-1, 9, 9, 9), V(0, 0, 0, 0)));
  EXPECT_TRUE(IsNewer(V(0, 0, 0, 1), V(0, 0, 0, -1)));
}

}  // namespace
