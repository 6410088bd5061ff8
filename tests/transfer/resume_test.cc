// A transfer that broke off, continued without the worker: DownloadResumable
// against a server that serves ranges and breaks off on purpose. What an
// attempt keeps, the validator it kept it under, and what the next attempt
// asks for.
#include "transfer/resume.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/misbehaving_server.h"
#include "support/scratch_dir.h"
#include "transfer/resume_record.h"

namespace {

const char kPath[] = "/files/big";
const char kTail[] = "files/big";

// Bytes that differ from one offset to the next, so that a piece in the
// wrong place shows.
std::string Body(size_t size) {
  std::string body(size, '\0');
  unsigned state = 7;
  for (char& c : body) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 16);
  }
  return body;
}

class TransferResumeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(faulty_.Start()); }
  TransferResult Attempt(uint64_t expectedSize = 0) {
    CCallback callback(nullptr);
    callback.SetBounds(expectedSize > 0 ? expectedSize : kMaxFileBytes, StallRules());
    return DownloadResumable(faulty_.BaseUrl() + kPath, kTail, "big.part", &callback,
                             expectedSize);
  }

  ScratchDir dir_;
  MisbehavingServer faulty_;
  const std::string body_ = Body(600000);
};

// Cut at 200000 bytes: the first attempt keeps them under the server's
// ETag, the second asks for the rest only and ends whole.
TEST_F(TransferResumeTest, AnAttemptKeepsWhatCameAndTheNextAsksForTheRest) {
  for (uint64_t expected : {uint64_t{0}, uint64_t{600000}}) {
    SCOPED_TRACE(expected == 0 ? "size unknown (urlmon first)" : "signed size (WinINet)");
    faulty_.ServeResumable(kPath, Resumable{body_, "\"v1\"", 1, 200000});
    const size_t asked = faulty_.RangesAsked(kPath).size();
    TransferResult first = Attempt(expected);
    EXPECT_EQ(first.result, INET_E_DOWNLOAD_FAILURE);
    EXPECT_TRUE(first.Transient());
    EXPECT_EQ(first.kept, 200000u);
    EXPECT_EQ(first.validator, "\"v1\"");
    EXPECT_EQ(ResumableBytes("big.part"), 200000u);

    TransferResult second = Attempt(expected);
    EXPECT_EQ(second.result, S_OK);
    EXPECT_EQ(second.status, 206u);
    EXPECT_TRUE(ReadFile("big.part") == body_);
    std::vector<std::string> ranges = faulty_.RangesAsked(kPath);
    ASSERT_EQ(ranges.size(), asked + 2);
    EXPECT_EQ(ranges.back(), "bytes=200000-");
    EXPECT_FALSE(FileExists(RecordPathOf("big.part")));
    remove("big.part");
  }
}

// What the server says to the rest's request decides what is kept.
TEST_F(TransferResumeTest, TheAnswerToTheRestDecidesWhatIsKept) {
  struct Case {
    const char* name;
    Resumable second;  // what serves the rest's request
    HRESULT result;
    DWORD status;
    unsigned long long kept;  // after it
  };
  const std::string changed = Body(600001);
  const Case cases[] = {
      // No ranges: the whole file again, on the same answer.
      {"NoRanges", Resumable{body_, "\"v1\"", 0, 0, 0, false}, S_OK, 200, 0},
      // A new ETag: If-Range gives the whole new file.
      {"Changed", Resumable{changed, "\"v2\"", 0, 0}, S_OK, 200, 0},
      // A failing server: what was kept stays for the attempt after.
      {"Failing", Resumable{body_, "\"v1\"", 0, 0, 1}, INET_E_DOWNLOAD_FAILURE, 500, 200000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    faulty_.ServeResumable(kPath, Resumable{body_, "\"v1\"", 1, 200000});
    ASSERT_EQ(Attempt().kept, 200000u);
    faulty_.ServeResumable(kPath, c.second);
    TransferResult rest = Attempt();
    EXPECT_EQ(rest.result, c.result);
    EXPECT_EQ(rest.status, c.status);
    EXPECT_EQ(rest.kept, c.kept);
    if (rest.result == S_OK) {
      EXPECT_TRUE(ReadFile("big.part") == c.second.body);
    }
    remove("big.part");
    ForgetResume("big.part");
  }
}

}  // namespace
