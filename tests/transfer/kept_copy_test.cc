// A file every start reads, asked for only if it changed: the copy kept of
// it, the 304 that hands it back for a few hundred bytes, the 200 that
// replaces it, and every copy that is not whole or has no validator left
// alone, against nginx and a server without validators.
#include "transfer/kept_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"
#include "transfer/retry.h"

namespace {

namespace fs = std::filesystem;

class KeptCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories("server/updates");
    fs::create_directories("temp");
    server_ = std::make_unique<NginxServer>(dir_.path() + "/server");
    ASSERT_TRUE(server_->Start());
    policy_.bases = {server_->BaseUrl() + "/updates"};
  }
  // Serves text as patch.ini, dated seconds after the epoch (nginx's ETag
  // is the date and size: a change within one second and one size would
  // not show).
  void Serve(const std::string& text, long seconds) {
    const std::string path = "server/updates/patch.ini";
    WriteFile(path, text);
    chmod(path.c_str(), 0644);
    struct utimbuf times = {seconds, seconds};
    utime(path.c_str(), &times);
  }
  TransferResult Fetch(const RetryPolicy& policy, KeptAsk ask = KeptAsk::kIfChanged) {
    CCallback callback(nullptr);
    return DownloadKept(policy, "patch.ini", "temp\\patch.ini.part", &callback,
                        [](const std::string&) {}, 1 << 20, ask);
  }
  const NginxServer::Logged& Last() {
    requests_ = server_->Requests();
    return requests_.back();
  }

  ScratchDir dir_;
  std::unique_ptr<NginxServer> server_;
  RetryPolicy policy_;
  std::vector<NginxServer::Logged> requests_;
};

TEST_F(KeptCopyTest, AnUnchangedFileCostsAFewHundredBytes) {
  const std::string history(200000, 'h');
  Serve(history, 1000000);
  TransferResult first = Fetch(policy_);
  ASSERT_EQ(first.result, S_OK);
  EXPECT_EQ(ReadFile("temp/patch.ini.part"), history);
  EXPECT_EQ(ReadFile("temp/kept/patch.ini"), history);
  EXPECT_GT(Last().bytesSent, 200000);

  remove("temp/patch.ini.part");
  TransferResult second = Fetch(policy_);
  ASSERT_EQ(second.result, S_OK);
  EXPECT_EQ(second.status, 304u);
  EXPECT_TRUE(ReadFile("temp/patch.ini.part") == history) << "the kept copy, handed back";
  EXPECT_EQ(Last().status, 304);
  EXPECT_LT(Last().bytesSent + Last().bytesReceived, 700);

  // Changed: the new file, kept in place of the old.
  Serve(history + "more", 1000001);
  TransferResult third = Fetch(policy_);
  ASSERT_EQ(third.result, S_OK);
  EXPECT_EQ(third.status, 200u);
  EXPECT_EQ(ReadFile("temp/patch.ini.part"), history + "more");
  EXPECT_EQ(ReadFile("temp/kept/patch.ini"), history + "more");
  EXPECT_EQ(Fetch(policy_).status, 304u);
}

// A file that grew at its end comes as its tail from the kept copy's last
// line on: a few hundred bytes, whatever its size. A file that no longer
// reaches that far comes whole; one whose end was rewritten comes as a tail
// that makes no true file, which the caller's check finds, and asked for
// afresh it comes whole.
TEST_F(KeptCopyTest, AGrowingFileComesAsItsTail) {
  std::string history;
  for (int line = 0; line < 5000; ++line) history += "patch = 1, 0, 0, " + std::to_string(line) + "\n";
  Serve(history, 1000000);
  ASSERT_EQ(Fetch(policy_, KeptAsk::kTail).status, 200u) << "nothing kept yet";
  EXPECT_EQ(Fetch(policy_, KeptAsk::kTail).status, 304u);

  const std::string grown = history + "file = new_map, dat, 0, maps\\\n";
  Serve(grown, 1000001);
  TransferResult tail = Fetch(policy_, KeptAsk::kTail);
  ASSERT_EQ(tail.result, S_OK);
  EXPECT_EQ(tail.status, 206u);
  EXPECT_TRUE(tail.tail);
  EXPECT_TRUE(ReadFile("temp/patch.ini.part") == grown);
  EXPECT_TRUE(ReadFile("temp/kept/patch.ini") == grown) << "kept whole, under the new validator";
  EXPECT_LT(Last().bytesSent + Last().bytesReceived, 900);
  EXPECT_EQ(Fetch(policy_, KeptAsk::kTail).status, 304u);

  struct Case {
    const char* name;
    std::string served;
    DWORD status;
    bool tail;  // true: head and tail of two files
  };
  const Case cases[] = {
      {"ShorterThanTheCopy", history.substr(0, 1000), 200, false},
      {"EndRewritten", history.substr(0, history.size() - 300) + std::string(400, 'x') + "\n", 206,
       true},
      {"OneLineOnly", "patch = 1, 0, 0, 1\n", 200, false},
  };
  long seconds = 1000002;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Serve(grown, seconds++);
    ASSERT_EQ(Fetch(policy_, KeptAsk::kAfresh).status, 200u) << "afresh: whole, whatever is kept";
    Serve(c.served, seconds++);
    TransferResult fetched = Fetch(policy_, KeptAsk::kTail);
    ASSERT_EQ(fetched.result, S_OK);
    EXPECT_EQ(fetched.status, c.status);
    EXPECT_EQ(fetched.tail, c.tail);
    EXPECT_EQ(ReadFile("temp/patch.ini.part") == c.served, !c.tail);
    TransferResult again = Fetch(policy_, KeptAsk::kAfresh);
    EXPECT_EQ(again.status, 200u);
    EXPECT_TRUE(ReadFile("temp/patch.ini.part") == c.served);
  }
}

// A server that does not serve ranges sends the whole grown file.
TEST(KeptCopyWithoutRanges, TheWholeFileComes) {
  ScratchDir dir;
  fs::create_directories("temp");
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  Resumable file;
  file.body = "patch = 1, 0, 0, 1\nfile = a, dat, 0, @root\n";
  file.ranges = false;
  faulty.ServeResumable("/updates/patch.ini", file);
  RetryPolicy policy;
  policy.bases = {faulty.BaseUrl() + "/updates"};
  for (int start = 0; start < 2; ++start) {
    CCallback callback(nullptr);
    TransferResult fetched = DownloadKept(policy, "patch.ini", "temp\\patch.ini.part", &callback,
                                          [](const std::string&) {}, 1 << 20, KeptAsk::kTail);
    ASSERT_EQ(fetched.result, S_OK);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_FALSE(fetched.tail);
    EXPECT_EQ(ReadFile("temp/patch.ini.part"), file.body);
  }
}

// A copy that is not whole, or whose validator file is not one, is not
// asked against: the whole file comes, and is kept anew.
TEST_F(KeptCopyTest, OnlyAWholeCopyIsAskedAgainst) {
  Serve("abcdef", 1000000);
  ASSERT_EQ(Fetch(policy_).result, S_OK);
  const std::string validator = ReadFile("temp/kept/patch.ini.validator");
  struct Case {
    const char* name;
    const char* copy;  // nullptr: none
    std::string validatorFile;
  };
  const Case cases[] = {
      {"CutShort", "abc", validator},
      {"NoCopy", nullptr, validator},
      {"NoSize", "abcdef", validator.substr(0, validator.find('\n') + 1)},
      {"WrongSize", "abcdef", validator.substr(0, validator.find('\n') + 1) + "7\n"},
      {"TwoLinesInOne", "abcdef", "\"x\"\r\n6\n"},
      {"Empty", "abcdef", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    remove("temp/kept/patch.ini");
    if (c.copy != nullptr) WriteFile("temp/kept/patch.ini", c.copy);
    WriteFile("temp/kept/patch.ini.validator", c.validatorFile);
    KeptCopy kept;
    EXPECT_FALSE(FindKept("patch.ini", &kept));
    TransferResult fetched = Fetch(policy_);
    ASSERT_EQ(fetched.result, S_OK);
    EXPECT_EQ(fetched.status, 200u);
    EXPECT_EQ(ReadFile("temp/patch.ini.part"), "abcdef");
    EXPECT_EQ(ReadFile("temp/kept/patch.ini.validator"), validator) << "kept anew";
  }
}

// A server that gives no validator keeps nothing, and every start fetches
// the whole file as before.
TEST(KeptCopyWithoutValidators, NothingIsKept) {
  ScratchDir dir;
  fs::create_directories("temp");
  MisbehavingServer faulty;
  ASSERT_TRUE(faulty.Start());
  faulty.Serve("/updates/patch.ini", "patch = 1,0,0,1\n");
  RetryPolicy policy;
  policy.bases = {faulty.BaseUrl() + "/updates"};
  for (int start = 0; start < 2; ++start) {
    CCallback callback(nullptr);
    TransferResult fetched = DownloadKept(policy, "patch.ini", "temp\\patch.ini.part", &callback,
                                          [](const std::string&) {}, 1 << 20);
    ASSERT_EQ(fetched.result, S_OK);
    EXPECT_EQ(ReadFile("temp/patch.ini.part"), "patch = 1,0,0,1\n");
    EXPECT_FALSE(FileExists("temp/kept/patch.ini.validator"));
  }
}

}  // namespace
