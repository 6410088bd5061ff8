// The update worker against a hostile server (tests/fixtures/hostile_server.py):
// every wait ends within a second of a close, a transfer that trickles
// stalls and fails, and every body is cut at its bound as it arrives, on
// both of the launcher's transfer paths (urlmon; WinINet, which a resume
// takes).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/hostile_server.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"
#include "update/download_file.h"

namespace {

// Files the launcher made in temp\ and left there.
std::vector<std::string> TempFiles() {
  std::vector<std::string> names;
  if (!std::filesystem::exists("temp")) return names;
  for (const auto& item : std::filesystem::directory_iterator("temp")) {
    names.push_back(item.path().filename().string());
  }
  return names;
}

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir("server", 0755);
    mkdir("server/updates", 0755);
    mkdir("install", 0755);
    server_ = std::make_unique<HostileServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->Start()) << "the hostile server did not start";
    ASSERT_EQ(chdir("install"), 0);
    WriteFile("System.ini", "Version = 1.0.0.6");
  }

  void Serve(const std::string& path, const std::string& bytes) {
    std::filesystem::path file = dir_.path() + "/server/updates/" + path;
    std::filesystem::create_directories(file.parent_path());
    WriteFile(file.string(), bytes);
  }
  void Misbehave(const std::string& path, const std::string& mode) {
    server_->Misbehave("updates/" + path, mode);
  }
  UpdateSettings Settings(int retries, const std::string& keys = "") {
    return UpdateSettings{server_->BaseUrl() + "/updates", keys, retries, 10, stall_};
  }
  // What a transfer of the manifest that broke off left: its next attempt
  // asks for the rest through WinINet.
  void LeaveResumableManifest() {
    mkdir("temp", 0755);
    WriteFile("temp/patch.ini.part", "0123456789");
    WriteFile("temp/patch.ini.part.resume", "orvanel resume 1\npatch.ini\n\"drip\"\n1000000\n10\n");
  }

  ScratchDir dir_;
  std::unique_ptr<HostileServer> server_;
  StallRules stall_;
};

struct PathCase {
  const char* name;
  const char* mode;  // how the server answers patch.ini
  bool wininet;      // through a resume's WinINet request, else urlmon
  const char* cause;  // what orvanel-update tells of a stall under StallRules{800, 1024, 800}
};

const char kNoHeaders[] = "timed out: no answer within 0.8 s";
const char kUnderTheFloor[] = "it stalled: under 1024 bytes a second for 0.8 s";
const PathCase kTrickles[] = {
    {"HeadersThatTrickleThroughUrlmon", "drip-headers", false, kNoHeaders},
    {"BodyThatTricklesThroughUrlmon", "drip-body", false, kUnderTheFloor},
    {"HeadersThatTrickleThroughWinINet", "drip-headers", true, kNoHeaders},
    {"BodyThatTricklesThroughWinINet", "drip-body", true, kUnderTheFloor},
};

// Closing the launcher in the middle of a transfer that trickles: the
// worker has ended within a second, whatever the server does.
TEST_F(HostileTest, ClosingEndsEveryWaitWithinASecond) {
  for (const PathCase& c : kTrickles) {
    SCOPED_TRACE(c.name);
    Serve("patch.ini", "patch = 1,0,0,7\n");
    Misbehave("patch.ini", c.mode);
    if (c.wininet) LeaveResumableManifest();
    auto download = std::make_unique<CDownloadFile>(Settings(c.wininet ? 3 : 0));
    ASSERT_TRUE(server_->WaitForRequest("/updates/patch.ini"));
    auto start = std::chrono::steady_clock::now();
    download.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(LogLines().back(), "(TESTCODE) Deleting DownloadFile Dump.");
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    std::filesystem::remove_all("temp");
    std::filesystem::remove(dir_.path() + "/server.log");
  }
}

// A transfer whose headers do not end in time, or whose body stays under
// the floor, fails as a stalled transfer does, with the usual lines.
TEST_F(HostileTest, ATransferThatTricklesStallsAndFails) {
  stall_ = StallRules{800, 1024, 800};
  for (const PathCase& c : kTrickles) {
    SCOPED_TRACE(c.name);
    Serve("patch.ini", "patch = 1,0,0,7\n");
    Misbehave("patch.ini", c.mode);
    if (c.wininet) LeaveResumableManifest();
    auto download = RunWorkerWith(V(1, 0, 0, 6), Settings(c.wininet ? 1 : 0));
    EXPECT_EQ(download->upToDate.load(), 0);
    EXPECT_EQ(LogLines().back(), kInvalid);
    EXPECT_EQ(download->LastFailure(), server_->BaseUrl() + "/updates/patch.ini: " + c.cause);
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    std::filesystem::remove_all("temp");
  }
}

// A host name that no resolver knows, as each family reports it: urlmon
// through the callback's OnStopBinding, WinINet as the request's error.
class UnknownHostUrlmon : public platform::UrlmonApiWrapper {
 public:
  HRESULT DownloadToFile(const char*, const char*, IBindStatusCallback* callback) override {
    callback->OnStopBinding(INET_E_RESOURCE_NOT_FOUND, nullptr);
    return INET_E_DOWNLOAD_FAILURE;
  }
};
class UnknownHostWininet : public platform::WininetApiWrapper {
 public:
  HINTERNET OpenUrl(HINTERNET, const char*, const char*, DWORD) override {
    SetLastError(ERROR_INTERNET_NAME_NOT_RESOLVED);
    return nullptr;
  }
};

// Why a transfer failed, for orvanel-update to tell: the URL and the cause,
// on both paths; Debug.txt keeps its own line.
TEST_F(HostileTest, AFailedTransferNamesItsUrlAndCause) {
  enum Fault { kNotFound, kClosedPort, kUnknownHost };
  struct Case {
    const char* name;
    Fault fault;
    bool wininet;
    const char* cause;
  };
  const char kRefused[] = "cannot connect (connection refused, or no route)";
  const char kUnknown[] = "the server's name was not found";
  const Case cases[] = {
      {"NotFoundThroughUrlmon", kNotFound, false, "HTTP 404"},
      {"NotFoundThroughWinINet", kNotFound, true, "HTTP 404"},
      {"RefusedThroughUrlmon", kClosedPort, false, kRefused},
      {"RefusedThroughWinINet", kClosedPort, true, kRefused},
      {"UnknownHostThroughUrlmon", kUnknownHost, false, kUnknown},
      {"UnknownHostThroughWinINet", kUnknownHost, true, kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.wininet) LeaveResumableManifest();
    UpdateSettings settings = Settings(c.wininet ? 1 : 0);
    // Port 1 of the loopback: nothing listens there.
    if (c.fault == kClosedPort) settings.baseUrls = "http://127.0.0.1:1/updates";
    UnknownHostUrlmon unknownUrlmon;
    UnknownHostWininet unknownWininet;
    platform::ScopedUrlmonApi urlmon(
        c.fault == kUnknownHost ? &unknownUrlmon : platform::UrlmonApi::Current());
    platform::ScopedWininetApi wininet(
        c.fault == kUnknownHost ? &unknownWininet : platform::WininetApi::Current());
    auto download = RunWorkerWith(V(1, 0, 0, 6), settings);
    EXPECT_EQ(LogLines().back(), kInvalid);
    EXPECT_EQ(download->LastFailure(), settings.baseUrls + "/patch.ini: " + c.cause);
    std::filesystem::remove_all("temp");
  }
}

// An endless manifest, index or signature is cut at its bound as it
// arrives (a manifest past 16 MiB, an index past 64 MiB, a signature past
// 4 KiB), and nothing of it stays.
TEST_F(HostileTest, AnEndlessBodyIsCutAtItsBoundAndLeavesNothing) {
  struct Case {
    const char* name;
    const char* endless;  // the server path whose body never ends
    bool wininet;
    bool signedUpdate;
    const char* line;  // the log line that says so, before the last
  };
  const Case cases[] = {
      {"ManifestThroughUrlmon", "patch.ini", false, false, "temp\\patch.ini"},
      {"ManifestThroughWinINet", "patch.ini", true, false, "temp\\patch.ini"},
      {"Index", "patch.hashes", false, true, "(!) Update signature check failed."},
      {"Signature", "patch.hashes.minisig", false, true, "(!) Update signature check failed."},
  };
  TestPublisher publisher;
  ServerFiles files = {{"patch.ini", "patch = 1,0,0,7\nfile = f1, dat, 0, got\\\n"},
                       {"1.0.0.7/f1.ini", "one"}};
  std::string index = TestPublisher::IndexOf(files);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [path, bytes] : files) Serve(path, bytes);
    Serve("patch.hashes", index);
    Serve("patch.hashes.minisig", publisher.Sign(index));
    for (const char* path : {"patch.ini", "patch.hashes", "patch.hashes.minisig"}) {
      std::filesystem::remove(dir_.path() + "/server/updates/" + path + ".mode");
    }
    Misbehave(c.endless, "endless");
    if (c.wininet) LeaveResumableManifest();
    std::string keys = c.signedUpdate ? publisher.PublicKeyLine() : "";
    auto download = RunWorkerWith(V(1, 0, 0, 6), Settings(c.wininet ? 1 : 0, keys));
    Lines log = LogLines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], c.line);
    EXPECT_EQ(log.back(), kInvalid);
    EXPECT_EQ(download->upToDate.load(), 0);
    EXPECT_NE(download->LastFailure().find("its body passed its bound of"), std::string::npos)
        << download->LastFailure();
    EXPECT_EQ(TempFiles(), std::vector<std::string>());
    std::filesystem::remove_all("temp");
  }
}

// A file whose server announces 4 GiB and one byte and sends for ever, of a
// signed size of three bytes: cut there, an integrity failure.
TEST_F(HostileTest, AnAnnouncedSizePast4GiBIsCutAtTheSignedSize) {
  ServerFiles files = {{"patch.ini", "patch = 1,0,0,7\nfile = f1, dat, 0, got\\\n"},
                       {"1.0.0.7/f1.ini", "one"}};
  TestPublisher publisher;
  std::string index = TestPublisher::IndexOf(files);
  for (const auto& [path, bytes] : files) Serve(path, bytes);
  Serve("patch.hashes", index);
  Serve("patch.hashes.minisig", publisher.Sign(index));
  Misbehave("1.0.0.7/f1.ini", "huge");
  auto download = RunWorkerWith(V(1, 0, 0, 6), Settings(0, publisher.PublicKeyLine()));
  Lines log = LogLines();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(Lines(log.end() - 3, log.end()),
            (Lines{"(!) Integrity check failed: got\\f1.dat", kInvalid, kInvalid}));
  EXPECT_FALSE(std::filesystem::exists("got/f1.dat.part"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

}  // namespace
