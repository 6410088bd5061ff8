// The resume record, read strictly: it is a file anyone can edit, and what
// it vouches for decides which bytes of a temporary are kept. The validator
// and size a 200's headers give.
#include "transfer/resume_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/linux/scoped_api.h"
#include "support/fault_kernel.h"
#include "support/scratch_dir.h"
#include "transfer/resume.h"

namespace {

TEST(ResumeRecordTest, WhatIsWrittenIsReadBack) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("temp", 0755), 0);
  ResumeRecord record{"1.0.0.7/big.ini", "\"v1\"", 1000, 400};
  ASSERT_TRUE(WriteRecord("big.part", record));
  ResumeRecord read;
  ASSERT_TRUE(ReadRecord("big.part", &read));
  EXPECT_EQ(read.tail, record.tail);
  EXPECT_EQ(read.validator, record.validator);
  EXPECT_EQ(read.total, 1000u);
  EXPECT_EQ(read.kept, 400u);
  EXPECT_EQ(ReadFile("temp/resumed.txt"), "big.part\r\n") << "listed (a text file), for its removal later";

  // A validator or tail of more than one line would make a record of
  // another shape: none is written.
  EXPECT_FALSE(WriteRecord("x.part", ResumeRecord{"a", "\"v1\"\n5", 10, 5}));
  EXPECT_FALSE(WriteRecord("x.part", ResumeRecord{"a\r", "\"v1\"", 10, 5}));
  EXPECT_FALSE(WriteRecord("x.part", ResumeRecord{"a", "", 10, 5}));
  EXPECT_FALSE(FileExists("x.part.resume"));
}

// A kill while the next record is written (every call of the kernel
// fails from the write on) leaves the last record whole: the resume goes on
// from what it vouched for, not from nothing.
TEST(ResumeRecordTest, AKillInTheMiddleOfTheNextRecordLeavesTheLastOne) {
  ScratchDir dir;
  ASSERT_EQ(mkdir("temp", 0755), 0);
  ASSERT_TRUE(WriteRecord("big.part", ResumeRecord{"1.0.0.7/big.ini", "\"v1\"", 1000, 400}));
  for (int crashAt : {1, 2, 3}) {  // the creation, the write, the rename
    SCOPED_TRACE(crashAt);
    {
      FaultKernel kernel;
      kernel.CrashAt(crashAt);
      platform::ScopedKernelApi scoped(&kernel);
      EXPECT_FALSE(WriteRecord("big.part", ResumeRecord{"1.0.0.7/big.ini", "\"v1\"", 1000, 800}));
    }
    ResumeRecord read;
    ASSERT_TRUE(ReadRecord("big.part", &read));
    EXPECT_EQ(read.kept, 400u);
  }
  ForgetResume("big.part");
  EXPECT_FALSE(FileExists("big.part.resume"));
  EXPECT_FALSE(FileExists("big.part.resume.next")) << "nor what a kill left half written";
}

TEST(ResumeRecordTest, AnythingButAWholeRecordOfPartOfAFileIsRefused) {
  ScratchDir dir;
  const char* const texts[] = {
      "orvanel resume 1\na\n\"v1\"\n1000\n400\n",     // the good one, for the others
      "orvanel resume 2\na\n\"v1\"\n1000\n400\n",     // another format
      "orvanel resume 1\na\n\"v1\"\n1000\n",          // cut
      "orvanel resume 1\na\n\"v1\"\n1000\n400",       // no end to its last line
      "orvanel resume 1\na\n\n1000\n400\n",           // no validator
      "orvanel resume 1\na\n\"v1\"\n1000\n1000\n",    // all of it: nothing to resume
      "orvanel resume 1\na\n\"v1\"\n1000\n0\n",       // none of it
      "orvanel resume 1\na\n\"v1\"\n1000\n-4\n",      // no count
      "orvanel resume 1\na\n\"v1\"\n+1000\n400\n",
      "orvanel resume 1\na\n\"v1\"\n99999999999999999999\n400\n",  // would wrap
      "orvanel resume 1\na\n\"v1\"\n1000\n400\nmore\n",
  };
  bool first = true;
  for (const char* text : texts) {
    WriteFile("f.part.resume", text);
    ResumeRecord record;
    EXPECT_EQ(ReadRecord("f.part", &record), first) << text;
    first = false;
  }
}

TEST(ResumeRecordTest, TheValidatorIsTheETagElseLastModifiedWithALength) {
  struct Case {
    const wchar_t* headers;
    bool taken;
    const char* validator;
    unsigned long long total;
  };
  const Case cases[] = {
      {L"HTTP/1.1 200 OK\r\nETag: \"a\"\r\nContent-Length: 10\r\n", true, "\"a\"", 10},
      {L"HTTP/1.1 200 OK\r\nLast-Modified: Mon\r\nContent-Length: 10\r\n", true, "Mon", 10},
      {L"HTTP/1.1 200 OK\r\nETag: \"a\"\r\nLast-Modified: Mon\r\nContent-Length: 7\r\n", true,
       "\"a\"", 7},
      {L"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n", false, "", 10},
      {L"HTTP/1.1 200 OK\r\nETag: \"a\"\r\n", false, "\"a\"", 0},
      {L"HTTP/1.1 200 OK\r\nETag: \"a\"\r\nContent-Length: -1\r\n", false, "\"a\"", 0},
  };
  for (const Case& c : cases) {
    ResumeRecord record;
    EXPECT_EQ(TakeValidator(c.headers, &record), c.taken);
    EXPECT_EQ(record.validator, c.validator);
    EXPECT_EQ(record.total, c.total);
  }
}

}  // namespace
