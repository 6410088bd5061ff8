// A power cut at every step of an update: whatever the step, what survives
// is a consistent installation, and the next start completes the update.
// System.ini names a version only once every file of that version (and of
// those before it) survives whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/installed_version.h"
#include "support/fake_urlmon.h"
#include "support/fault_kernel.h"
#include "support/scratch_dir.h"
#include "support/versions.h"

namespace {

struct File {
  const char* url;
  const char* local;
  std::string bytes;
  int version;  // the last number of the version that brings it
};

const std::vector<File>& Files() {
  static const std::vector<File> files = {
      {"1.0.0.1/a.ini", "data/a.dat", std::string(3000, 'a'), 1},
      {"1.0.0.1/b.ini", "b.dat", std::string(500, 'b'), 1},
      {"1.0.0.2/a.ini", "data/a.dat", std::string(4000, 'A'), 2},
      {"1.0.0.2/c.ini", "data/c.dat", std::string(7000, 'c'), 2},
  };
  return files;
}

const char kManifest[] =
    "patch = 1,0,0,1\nfile = a, dat, 0, data\\\nfile = b, dat, 0, @root\n"
    "patch = 1,0,0,2\nfile = a, dat, 0, data\\\nfile = c, dat, 0, data\\\n";

class DurabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Serve(Url("patch.ini"), kManifest);
    for (const File& file : Files()) server_.Serve(Url(file.url), file.bytes);
  }

  // The version System.ini names: 0 for 1.0.0.0, else its last number.
  int SavedVersion() {
    SetInstalledVersion(V(9, 9, 9, 9));
    EXPECT_TRUE(LoadInstalledVersion()) << "System.ini: " << ReadFile("System.ini");
    return InstalledVersion().numbers[3];
  }

  // Every file of the saved version and those before it holds the newest of
  // its bytes up to that version.
  void ExpectConsistent(int saved) {
    for (const File& file : Files()) {
      if (file.version > saved) continue;
      std::string newest;
      for (const File& other : Files()) {
        if (std::string(other.local) == file.local && other.version <= saved) newest = other.bytes;
      }
      EXPECT_EQ(ReadFile(file.local), newest) << file.local << " at version " << saved;
    }
  }

  ScratchDir dir_;
  FakeUrlmon server_;
  platform::ScopedUrlmonApi scoped_{&server_};
};

TEST_F(DurabilityTest, PowerCutAtAnyStepLeavesAConsistentInstallation) {
  for (int step = 1;; ++step) {
    SCOPED_TRACE("power cut at step " + std::to_string(step));
    WriteFile("System.ini", "Version = 1.0.0.0");
    FaultKernel kernel;
    {
      platform::ScopedKernelApi installed(&kernel);
      kernel.CrashAt(step);
      RunWorker(V(0, 0, 0, 0));
      kernel.DropUnflushedData();
    }
    int saved = SavedVersion();
    ASSERT_TRUE(saved >= 0 && saved <= 2) << saved;
    ExpectConsistent(saved);

    // Power is back: the next start completes the update.
    RunWorker(InstalledVersion());
    EXPECT_EQ(SavedVersion(), 2);
    ExpectConsistent(2);

    bool ranWhole = kernel.ChangingCalls() < step;
    for (const char* path : {"System.ini", "data/a.dat", "b.dat", "data/c.dat", "Debug.txt"}) {
      remove(path);
    }
    if (ranWhole) {
      EXPECT_EQ(saved, 2) << "an update that ran whole is durable";
      break;
    }
  }
}

}  // namespace
