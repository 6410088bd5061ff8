// Signed updates through the worker, against a server in memory: what the
// publisher signed installs with the plain log; anything else is refused
// and leaves the installation as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "delta/delta_list.h"
#include "delta/fetch.h"
#include "support/fake_urlmon.h"
#include "support/fault_kernel.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "support/signed_files.h"
#include "support/versions.h"

namespace {

// The line the worker logs when the signed index does not verify; in every refused case it comes
// right after the manifest's URL and temporary path, before kInvalid.
const char kSignatureFailed[] = "(!) Update signature check failed.";

// The three files together hold 3 + 3000 + 5 = 3008 bytes, the figure the space tests below start
// from.
ServerFiles Published() {
  return {{"patch.ini",
           "patch = 1, 0, 0, 7\nfile = f1, dat, 0, got\\\nfile = f2, dat, 0, got\\\n"
           "file = f3, dat, 0, got\\\n"},
          {"1.0.0.7/f1.ini", "one"},
          {"1.0.0.7/f2.ini", std::string(3000, '2')},
          {"1.0.0.7/f3.ini", "three"}};
}

Lines FileLines(int n) {
  std::string name = "f" + std::to_string(n);
  return {Url("1.0.0.7/" + name + ".ini"), "got\\" + name + ".dat", "got"};
}

// The cases' changes reach into the fixture, so all of it is public.
class SignedUpdateTest : public ::testing::Test {
 public:
  void SetUp() override { WriteFile("System.ini", "Version = 1.0.0.6"); }

  // Serves the files, their index and its signature; a case changes them
  // afterwards.
  void Publish(const ServerFiles& files, const std::string& comment = "timestamp:1") {
    // The index is computed from the files as served here, so a case that changes a body, the
    // manifest or the index after Publish makes the served bytes differ from what was signed.
    for (const auto& [path, bytes] : files) server_.Serve(Url(path), bytes);
    index_ = TestPublisher::IndexOf(files);
    server_.Serve(Url("patch.hashes"), index_);
    server_.Serve(Url("patch.hashes.minisig"), publisher_.Sign(index_, comment));
  }

  std::unique_ptr<CDownloadFile> Run() { return RunWorker(V(1, 0, 0, 6), keys_.c_str()); }

  bool FetchedAnUpdateFile() {
    for (const std::string& url : server_.Requested()) {
      if (url.find("/1.0.0.7/") != std::string::npos) return true;
    }
    return false;
  }

  ScratchDir dir_;
  FakeUrlmon server_;
  platform::ScopedUrlmonApi scoped_{&server_};
  TestPublisher publisher_;
  // Initialised from publisher_, which works only because publisher_ is declared, and so
  // constructed, before keys_.
  std::string keys_ = publisher_.PublicKeyLine();
  std::string index_;
};

TEST_F(SignedUpdateTest, WhatThePublisherSignedInstallsWithThePlainLog) {
  Publish(Published());
  // Keys are separated by ';'; the signature must verify even though the first key in the list is
  // a fresh publisher's that did not sign it.
  keys_ = TestPublisher().PublicKeyLine() + ";" + keys_;  // a key being rotated out, and ours
  auto d = Run();
  Lines expected = {Url("patch.ini"), "temp\\patch.ini", kOk};
  for (int n = 1; n <= 3; ++n) {
    for (const std::string& line : FileLines(n)) expected.push_back(line);
    expected.push_back(kOk);
  }
  expected.push_back("New System Config File Size = 17");
  expected.push_back("Updates completed successfully.");
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(ReadFile("got/f2.dat"), std::string(3000, '2'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(d->upToDate.load(), 1);
  // After a verified run the index and its signature leave no temporaries behind.
  EXPECT_FALSE(FileExists("temp/patch.hashes"));
  EXPECT_FALSE(FileExists("temp/patch.hashes.minisig"));
}

// The index, its signature or the manifest is not what the publisher
// signed: nothing is downloaded.
TEST_F(SignedUpdateTest, AnUnsignedManifestIsNeverRead) {
  struct Case {
    const char* what;
    std::function<void(SignedUpdateTest*)> change;
  } cases[] = {
      {"a changed patch.ini",
       [](SignedUpdateTest* t) {
         // Appending a line after signing leaves the manifest's hash different from the one in the
         // signed index.
         t->server_.Serve(Url("patch.ini"), Published()["patch.ini"] + "file = evil, exe, 0, @root\n");
       }},
      {"no signature", [](SignedUpdateTest* t) { t->server_.responses.erase(Url("patch.hashes.minisig")); }},
      {"no index", [](SignedUpdateTest* t) { t->server_.responses.erase(Url("patch.hashes")); }},
      {"a signature by another key",
       [](SignedUpdateTest* t) {
         t->server_.Serve(Url("patch.hashes.minisig"), TestPublisher().Sign(t->index_));
       }},
      {"a changed trusted comment",
       [](SignedUpdateTest* t) {
         std::string signature = t->publisher_.Sign(t->index_, "timestamp:1");
         // Only the trusted comment's text changes, from timestamp:1 to timestamp:2 (11
         // characters), while the signature bytes stay; the case expects this to be refused like
         // any other bad signature.
         signature.replace(signature.find("timestamp:1"), 11, "timestamp:2");
         t->server_.Serve(Url("patch.hashes.minisig"), signature);
       }},
      {"an expired signature",
       [](SignedUpdateTest* t) {
         t->server_.Serve(Url("patch.hashes.minisig"),
                          t->publisher_.Sign(t->index_, "timestamp:1 expires:1000000000"));
       }},
      {"a changed patch.hashes",
       [](SignedUpdateTest* t) {
         std::string index = t->index_;
         // Swapping between 'a' and 'b' always changes the first byte, whatever it was.
         index[0] = index[0] == 'a' ? 'b' : 'a';
         t->server_.Serve(Url("patch.hashes"), index);
       }},
      {"patch.ini not in the index",
       [](SignedUpdateTest* t) {
         ServerFiles files = Published();
         files.erase("patch.ini");
         std::string index = TestPublisher::IndexOf(files);
         t->server_.Serve(Url("patch.hashes"), index);
         t->server_.Serve(Url("patch.hashes.minisig"), t->publisher_.Sign(index));
       }},
      {"a launcher key that cannot be read", [](SignedUpdateTest* t) { t->keys_ = "RWQnot-a-key"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh scratch directory, cleared responses and the publisher's own key for each case keep
    // one case's change from reaching the next.
    ScratchDir dir;
    WriteFile("System.ini", "Version = 1.0.0.6");
    server_.responses.clear();
    keys_ = publisher_.PublicKeyLine();
    Publish(Published());
    c.change(this);
    auto d = Run();
    // No kOk follows the manifest here: the signature failure takes its place, and nothing after
    // it is downloaded.
    EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kSignatureFailed, kInvalid}));
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    EXPECT_FALSE(FetchedAnUpdateFile());
    // The unsigned manifest is not left in temp either.
    EXPECT_FALSE(FileExists("temp/patch.ini"));
    EXPECT_FALSE(FileExists("temp/patch.hashes"));
    EXPECT_EQ(d->updating.load(), 0);
    EXPECT_EQ(d->upToDate.load(), 0);
    EXPECT_EQ(d->workerEnded.load(), 1);
  }
}

// One update file is not what the index says: the files before it are in
// place, it and those after it are not, and System.ini stays.
TEST_F(SignedUpdateTest, AFileThatIsNotWhatWasSignedIsNeverInstalled) {
  // Copied once so the case lambdas, which capture by reference, all start from the same signed
  // body.
  const std::string f2 = Published()["1.0.0.7/f2.ini"];
  struct Case {
    const char* what;
    std::function<void(SignedUpdateTest*)> change;
  } cases[] = {
      {"a changed byte", [&](SignedUpdateTest* t) {
         std::string changed = f2;
         // Same length, one byte in the middle of the 3000 differs, so only the hash can tell.
         changed[1500] = 'x';
         t->server_.Serve(Url("1.0.0.7/f2.ini"), changed);
       }},
      {"a longer body", [&](SignedUpdateTest* t) { t->server_.Serve(Url("1.0.0.7/f2.ini"), f2 + "more"); }},
      {"a shorter body",
       [&](SignedUpdateTest* t) { t->server_.Serve(Url("1.0.0.7/f2.ini"), f2.substr(1)); }},
      {"not in the index",
       [](SignedUpdateTest* t) {
         ServerFiles files = Published();
         files.erase("1.0.0.7/f2.ini");
         std::string index = TestPublisher::IndexOf(files);
         t->server_.Serve(Url("patch.hashes"), index);
         t->server_.Serve(Url("patch.hashes.minisig"), t->publisher_.Sign(index));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    WriteFile("System.ini", "Version = 1.0.0.6");
    mkdir("got", 0755);
    // The file f2 would replace, so the test can tell that a refused f2 never overwrites it.
    WriteFile("got/f2.dat", "installed before");
    server_.responses.clear();
    Publish(Published());
    c.change(this);
    auto d = Run();
    Lines expected = {Url("patch.ini"), "temp\\patch.ini", kOk};
    for (const std::string& line : FileLines(1)) expected.push_back(line);
    expected.push_back(kOk);
    for (const std::string& line : FileLines(2)) expected.push_back(line);
    // f1 finishes with kOk; f2 starts, fails its hash, and kInvalid follows twice: the failure and
    // the worker's last word. f3 never starts.
    expected.push_back("(!) Integrity check failed: got\\f2.dat");
    expected.push_back(kInvalid);
    expected.push_back(kInvalid);
    EXPECT_EQ(LogLines(), expected);
    EXPECT_EQ(ReadFile("got/f1.dat"), "one");
    EXPECT_EQ(ReadFile("got/f2.dat"), "installed before");
    EXPECT_FALSE(FileExists("got/f3.dat"));
    EXPECT_FALSE(FileExists("got/f2.dat.part"));
    EXPECT_FALSE(FileExists("got/f3.dat.part"));
    EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
    EXPECT_EQ(d->upToDate.load(), 0);
  }
}

// The signed sizes tell that the version cannot fit: it fails before its
// first file, and says how much is missing.
TEST_F(SignedUpdateTest, AVersionThatCannotFitFailsBeforeItsFirstFile) {
  Publish(Published());
  FaultKernel kernel;
  // 2000 bytes free against 3 + 3000 + 5 = 3008 needed, so the check fails before f1.
  kernel.LimitSpace(2000);  // the version needs 3008 bytes
  platform::ScopedKernelApi scoped(&kernel);
  auto d = Run();
  Lines log = LogLines();
  ASSERT_EQ(log.size(), 5u);
  EXPECT_EQ(Lines(log.begin(), log.begin() + 3), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk}));
  // The message must start with this text; the number of missing bytes in it is checked in the
  // next test.
  EXPECT_EQ(log[3].rfind("(!) Not enough disk space for 1.0.0.7: ", 0), 0u) << log[3];
  EXPECT_NE(log[3].find(" more bytes are needed."), std::string::npos) << log[3];
  EXPECT_EQ(log[4], kInvalid);
  EXPECT_FALSE(FetchedAnUpdateFile());
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

// A disk that always has ten bytes free.
class TenBytesFree : public platform::KernelApiWrapper {
 public:
  // Reports 10 bytes free on every call and succeeds, so every run fails the space check and logs
  // how much is missing.
  BOOL GetDiskFreeSpace(const char*, unsigned long long* available) override {
    *available = 10;
    return TRUE;
  }
};

// What the check counts: each file less what its temporary already holds,
// and the largest blob offered for each file (at most kTransfersInFlight
// of them), less what its temporary holds.
TEST_F(SignedUpdateTest, TheSpaceCheckCountsBlobsAndWhatTemporariesHold) {
  // The blob hash depends only on the seed, so two offers with the same seed name the same blob,
  // which lets ABlobLeftInPart find the temporary of the offer it lists.
  auto offer = [](bool patch, int size, int seed) {
    DeltaEntry entry;
    entry.patch = patch;
    entry.size = size;
    entry.blob = Sha256Of("blob " + std::to_string(seed));
    return entry;
  };
  // 3 << 20 is 3145728 bytes, larger than the 2 << 20 offers below.
  const int kLarge = 3 << 20;  // f2's size in the cases that make it large
  // How the cases count: a 2 << 20 copy of a large f2 adds 0 and a patch of that size adds it all;
  // a 200-byte copy adds 200; offers of 100 and 300 for the 3- and 5-byte files add 0; offers of
  // 200 and 500 for f2 add the larger, 500; a 1000-byte f2.dat.part takes 1000 off; 150 bytes of a
  // 200-byte blob already in its temporary leave 50.
  struct Case {
    const char* name;
    std::string deltas;
    std::function<void()> leave;  // what an earlier start left
    long long more;  // bytes needed beyond the files
    bool largeFile = false;  // f2 of kLarge bytes
  } cases[] = {
      {"NoOffers", "", [] {}, 0},
      {"ALargeCopyComesInPiecesNeverWhole",
       DeltaLine("1.0.0.7/f2.ini", offer(false, 2 << 20, 5)), [] {}, 0, true},
      {"ALargePatchMayBeOneFrame", DeltaLine("1.0.0.7/f2.ini", offer(true, 2 << 20, 6)), [] {},
       2 << 20, true},
      {"AWholeCopy", DeltaLine("1.0.0.7/f2.ini", offer(false, 200, 2)), [] {}, 200},
      {"OffersNoSmallerThanTheirFilesAreNotTaken",
       DeltaLine("1.0.0.7/f1.ini", offer(false, 100, 1)) +
           DeltaLine("1.0.0.7/f3.ini", offer(false, 300, 3)),
       [] {}, 0},
      {"TheLargestOfAFilesOffers",
       DeltaLine("1.0.0.7/f2.ini", offer(false, 200, 2)) +
           DeltaLine("1.0.0.7/f2.ini", offer(true, 500, 4)),
       [] {}, 500},
      {"ATemporaryLeftHalfWritten", "",
       [] { WriteFile("got/f2.dat.part", std::string(1000, '2')); }, -1000},
      {"ABlobLeftInPart", DeltaLine("1.0.0.7/f2.ini", offer(false, 200, 2)),
       [&] {
         CreateDirectoryA("temp", nullptr);
         CreateDirectoryA("temp/blobs", nullptr);
         std::string part = BlobPartPathOf("got\\f2.dat", offer(false, 200, 2).blob);
         // The blob's temporary path uses backslashes; WriteFile on this host needs slashes.
         std::replace(part.begin(), part.end(), '\\', '/');
         WriteFile(part, std::string(150, 'b'));
       },
       50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile("System.ini", "Version = 1.0.0.6");
    CreateDirectoryA("got", nullptr);
    c.leave();
    ServerFiles files = Published();
    if (c.largeFile) files["1.0.0.7/f2.ini"] = std::string(kLarge, '2');
    Publish(files);
    server_.Serve(Url("patch.deltas"), c.deltas);
    server_.Serve(Url("patch.deltas.minisig"), publisher_.Sign(c.deltas));
    TenBytesFree kernel;
    platform::ScopedKernelApi scoped(&kernel);
    auto d = Run();
    Lines log = LogLines();
    ASSERT_GE(log.size(), 4u);
    long long needed = 0;
    // The fourth log line, after the manifest's three, carries the shortfall.
    ASSERT_EQ(sscanf(log[3].c_str(), "(!) Not enough disk space for 1.0.0.7: %lld more", &needed), 1)
        << log[3];
    // 3 + 3000 + 5 = 3008, or 3 + 5 + kLarge when f2 is made large.
    const long long filesBytes = c.largeFile ? 8 + kLarge : 3008;
    // For example ABlobLeftInPart: 3008 - 10 + 50 = 3048 bytes needed; ATemporaryLeftHalfWritten:
    // 3008 - 10 - 1000 = 1998.
    EXPECT_EQ(needed, filesBytes - 10 + c.more) << "ten bytes are free";
  }
}

}  // namespace
