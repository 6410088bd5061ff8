// orvanel-update --repair's fetches against nginx: many files fetched at
// once, each checked as an update file is, moved into place and reported
// in the files' order; what cannot be repaired says why and leaves nothing
// behind, and a stop ends the repair without placing anything.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "console/verify.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"

namespace {

namespace fs = std::filesystem;

// One call of the RepairEach callback, kept so the order and outcome of each report can be checked
// afterwards.
struct Reported {
  size_t index;
  bool repaired;
  std::string why;
};

class RepairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("server/updates/1.0.0.1");
    fs::create_directories("game");
    ASSERT_TRUE(server_.Start());
  }
  // A file of version 1.0.0.1 served with bytes and signed as signedBytes.
  ExpectedFile File(const std::string& name, const std::string& bytes,
                    const std::string& signedBytes, bool listed = true, bool served = true) {
    // With served false, the server has no such file, so its fetch must fail.
    if (served) {
      const std::string path = "server/updates/1.0.0.1/" + name + ".ini";
      WriteFile(path, bytes);
      chmod(path.c_str(), 0644);
    }
    ExpectedFile file;
    file.tail = "1.0.0.1/" + name + ".ini";
    file.localPath = "maps\\" + name + ".dat";
    file.directory = "maps\\";
    file.listed = listed;
    // The expected hash and size come from signedBytes, so passing signedBytes different from
    // bytes makes the download fail its check.
    file.expected = IndexEntry{Sha256Of(signedBytes), signedBytes.size()};
    return file;
  }
  std::vector<Reported> Repair(const std::vector<ExpectedFile>& files, bool stopped = false) {
    // Set before the Installation is made, so a stopped run is stopped from its first file.
    stop_ = stopped;
    UpdateSettings settings{server_.BaseUrl() + "/updates", publisher_.PublicKeyLine(), 0, 1000,
                            StallRules()};
    Installation installation(settings, &stop_);
    std::vector<Reported> reported;
    // The callback runs once per file; the tests expect reports in the files' index order even
    // when fetches run at once.
    installation.RepairEach(files, [&](size_t index, bool repaired, const std::string& why) {
      reported.push_back(Reported{index, repaired, why});
    });
    return reported;
  }

  ScratchDir dir_;
  NginxServer server_{dir_.path() + "/server"};
  TestPublisher publisher_;
  std::atomic<bool> stop_{false};
};

TEST_F(RepairTest, ManyAtOnceEachCheckedAndReportedInOrder) {
  std::vector<ExpectedFile> files;
  std::vector<std::string> why(40);
  for (int i = 0; i < 40; ++i) {
    const std::string name = "map_" + std::to_string(i);
    const std::string bytes = std::string(1000 + i * 97, static_cast<char>('a' + i % 26));
    // File 5's signature does not match, file 17 is never served, and file 31 has no index line.
    // Every other file must be repaired.
    if (i == 5) {
      files.push_back(File(name, bytes, bytes + "x"));
      why[i] = "what arrived is not what the publisher signed";
    } else if (i == 17) {
      files.push_back(File(name, bytes, bytes, true, false));
      // Only the start of the reason is fixed; the fetch error's own text follows it.
      why[i] = "it could not be fetched: ";
    } else if (i == 31) {
      files.push_back(File(name, bytes, bytes, false));
      why[i] = "the signed index has no line for it";
    } else {
      files.push_back(File(name, bytes, bytes));
    }
  }
  // Makes the relative "maps\\" paths land under game.
  fs::current_path("game");
  std::vector<Reported> reported = Repair(files);
  ASSERT_EQ(reported.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].localPath);
    EXPECT_EQ(reported[i].index, i) << "reported in the files' order";
    EXPECT_EQ(reported[i].repaired, why[i].empty());
    // Compares prefixes only. A repaired file's empty prefix matches any reason text.
    EXPECT_EQ(reported[i].why.substr(0, why[i].size()), why[i]);
    const std::string local = "maps/map_" + std::to_string(i) + ".dat";
    EXPECT_EQ(FileExists(local), why[i].empty());
    if (why[i].empty()) {
      // A repaired file holds exactly the bytes the server served.
      EXPECT_EQ(ReadFile(local), ReadFile("../server/updates/" + files[i].tail));
    }
  }
  // Anything without the .dat extension here would be a temporary that a repair left behind.
  for (const auto& entry : fs::directory_iterator("maps")) {
    EXPECT_EQ(entry.path().extension(), ".dat") << "no temporary left: " << entry.path();
  }
}

TEST_F(RepairTest, AStopEndsItWithNothingPlaced) {
  std::vector<ExpectedFile> files;
  for (int i = 0; i < 20; ++i) files.push_back(File("map_" + std::to_string(i), "x", "x"));
  fs::current_path("game");
  // With the stop already set, every file is still reported, each as "interrupted", and none is
  // placed.
  std::vector<Reported> reported = Repair(files, true);
  ASSERT_EQ(reported.size(), files.size());
  for (const Reported& one : reported) {
    EXPECT_FALSE(one.repaired);
    EXPECT_EQ(one.why, "interrupted");
  }
  EXPECT_FALSE(fs::exists("maps/map_0.dat"));
}

}  // namespace
