// The update worker against a server in memory that behaves as urlmon does.
#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/version.h"
#include "support/fake_urlmon.h"
#include "support/fault_kernel.h"
#include "support/scratch_dir.h"
#include "support/versions.h"
#include "update/base_url.h"
#include "update/download_file.h"

namespace {

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile("System.ini", "Version = 1.0.0.6"); }

  std::unique_ptr<CDownloadFile> Run(const Version& installed) { return RunWorker(installed); }

  ScratchDir dir_;
  FakeUrlmon server_;
  // Declared after server_, so it is built once server_ exists and, since members are destroyed in
  // reverse order, it is gone before server_ is.
  platform::ScopedUrlmonApi scoped_{&server_};
};

TEST_F(WorkerTest, ExampleUpdateLogsEveryStepAndSavesTheVersion) {
  server_.Serve(Url("patch.ini"),
                "patch = 1, 0, 0, 6\nfile = game_data, pak, 0, @root\n"
                "patch = 1, 0, 0, 7\nfile = readme_first, txt, 1, docs\\\n"
                "file = map_01, dat, 0, maps\\old\\\n");
  // A file's address is its version folder, its manifest name and ".ini", never its own extension.
  server_.Serve(Url("1.0.0.7/readme_first.ini"), "read me");
  server_.Serve(Url("1.0.0.7/map_01.ini"), std::string(2500, 'm'));
  auto d = Run(V(1, 0, 0, 6));

  Lines expected = {Url("patch.ini"),
                    "temp\\patch.ini",
                    kOk,
                    Url("1.0.0.7/readme_first.ini"),
                    "docs\\readme first.txt",
                    "docs",
                    kOk,
                    Url("1.0.0.7/map_01.ini"),
                    "maps\\old\\map_01.dat",
                    "maps",
                    "maps\\old",
                    kOk,
                    "New System Config File Size = 17",
                    "Updates completed successfully."};
  EXPECT_EQ(LogLines(), expected);
  EXPECT_EQ(ReadFile("docs/readme first.txt"), "read me");
  EXPECT_EQ(ReadFile("maps/old/map_01.dat"), std::string(2500, 'm'));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  // One version was newer than the installed one, so both flags are set; filesDone counts the two
  // files of 1.0.0.7.
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->updating.load(), 1);
  EXPECT_EQ(d->filesDone.load(), 2);
  EXPECT_EQ(d->callback.percent.load(), 100);
  char name[PublishedName::kSize];
  d->currentName.Get(name);
  EXPECT_STREQ(name, "map_01") << "the manifest name, underscores kept";
  // The ".part" name is the download's temporary file, which must not outlast a finished install.
  EXPECT_FALSE(FileExists("docs/readme first.txt.part"));
  // Destroying the worker object writes the log's last line.
  d.reset();
  EXPECT_EQ(LogLines().back(), "(TESTCODE) Deleting DownloadFile Dump.");
}

// With no version past the installed one, the log ends at the manifest's kOk: nothing else is
// fetched, nothing is saved, and updating stays 0.
TEST_F(WorkerTest, NothingNewerStopsAfterTheManifest) {
  server_.Serve(Url("patch.ini"), "patch = 1, 0, 0, 6\nfile = a, b, 0, @root\n");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk}));
  EXPECT_EQ(d->upToDate.load(), 1);
  EXPECT_EQ(d->updating.load(), 0);
}

// One way the manifest fetch can go wrong, the final log line it must leave, and the name the test
// instance gets.
struct FetchFailure {
  const char* name;
  HRESULT result;  // S_OK: the fake's 404 page
  const char* line;
};

class ManifestFetchTest : public WorkerTest, public ::testing::WithParamInterface<FetchFailure> {};

TEST_P(ManifestFetchTest, FailureEndsTheWorkerWithoutAFlag) {
  const FetchFailure& c = GetParam();
  // With S_OK nothing is injected: patch.ini is never served, so the fake answers with its 404
  // page, and the worker must still refuse it.
  if (c.result != S_OK) server_.Fail(Url("patch.ini"), c.result);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", c.line}));
  EXPECT_EQ(d->updating.load(), 0);
  EXPECT_EQ(d->upToDate.load(), 0);
  EXPECT_FALSE(FileExists("temp/patch.ini")) << "an error page is no manifest";
  EXPECT_FALSE(FileExists("temp/patch.ini.part"));
}

// A 404 taken as success and INET_E_DOWNLOAD_FAILURE both log kInvalid; E_OUTOFMEMORY and any
// other failure get their own lines.
INSTANTIATE_TEST_SUITE_P(
    Results, ManifestFetchTest,
    ::testing::Values(FetchFailure{"NotFoundReportedAsSuccess", S_OK, kInvalid},
                      FetchFailure{"DownloadFailure", INET_E_DOWNLOAD_FAILURE, kInvalid},
                      FetchFailure{"OutOfMemory", E_OUTOFMEMORY, "Download out of memory."},
                      FetchFailure{"Other", E_FAIL, "Unknown download error."}),
    [](const ::testing::TestParamInfo<FetchFailure>& info) { return info.param.name; });

TEST_F(WorkerTest, FailureOnTheSecondFileOfTheSecondVersion) {
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = a, txt, 0, @root\nfile = b, txt, 0, @root\n"
                "patch = 1,0,0,8\nfile = c, txt, 0, @root\nfile = d, txt, 0, @root\n"
                "file = e, txt, 0, @root\n");
  // Each file's body is its own name, so the file read back shows which address it came from.
  for (const char* name : {"a", "b"}) server_.Serve(Url(std::string("1.0.0.7/") + name + ".ini"), name);
  server_.Serve(Url("1.0.0.8/c.ini"), "c");
  WriteFile("d.txt", "old d");  // installed earlier: must survive the failure whole
  auto d = Run(V(1, 0, 0, 6));

  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kInvalid);
  EXPECT_EQ(lines[lines.size() - 1], kInvalid) << "logged by the download and as the final line";
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.7");
  EXPECT_EQ(Version(InstalledVersion()).numbers[3], 7);
  EXPECT_EQ(d->updating.load(), 1);
  EXPECT_EQ(d->upToDate.load(), 0);
  EXPECT_EQ(d->filesDone.load(), 4) << "counted over both versions";
  EXPECT_EQ(ReadFile("c.txt"), "c") << "files of the failed version that arrived stay";
  EXPECT_EQ(ReadFile("d.txt"), "old d") << "never the error page";
  EXPECT_FALSE(FileExists("d.txt.part"));
  EXPECT_FALSE(FileExists("e.txt"));
}

// Wine's urlmon reports a body that the server cut short as a success; the
// size it announced tells otherwise.
TEST_F(WorkerTest, BodyCutShortIsAFailureEvenWhenUrlmonCallsItSuccess) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = map, dat, 0, @root\n");
  // The body is 4000 bytes while 9000 are announced, so the callback must see the shortfall and
  // fail the transfer.
  server_.Cut(Url("1.0.0.7/map.ini"), std::string(4000, 'm'), 9000);
  WriteFile("map.dat", "old map");
  auto d = Run(V(1, 0, 0, 6));
  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 1], kInvalid);
  EXPECT_EQ(ReadFile("map.dat"), "old map") << "never the part that came";
  EXPECT_FALSE(FileExists("map.dat.part"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

// A downloaded file that cannot be made durable does not take the installed
// file's place.
TEST_F(WorkerTest, FileThatCannotBeFlushedIsNotInstalled) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = map, dat, 0, @root\n");
  server_.Serve(Url("1.0.0.7/map.ini"), "new map");
  WriteFile("map.dat", "old map");
  // FlushFileBuffers fails with ERROR_DISK_FULL during this run only, so the new copy can never be
  // made durable and must not replace map.dat.
  FaultKernel kernel;
  kernel.FailWhere(FaultKernel::kFlushFileBuffers, ERROR_DISK_FULL);
  platform::ScopedKernelApi scoped(&kernel);
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines().back(), kInvalid);
  EXPECT_EQ(ReadFile("map.dat"), "old map");
  EXPECT_FALSE(FileExists("map.dat.part"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

TEST_F(WorkerTest, VersionsApplyInManifestOrderAndEmptyOnesAreSaved) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,9\npatch = 1,0,0,8\n");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk,
                               "New System Config File Size = 17",
                               "New System Config File Size = 17",
                               "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.8") << "the last one listed";
  EXPECT_EQ(d->upToDate.load(), 1);
}

TEST_F(WorkerTest, SameNameTwiceIsFetchedFromOneAddress) {
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = data, txt, 0, @root\nfile = data, bin, 0, sub\\\n");
  server_.Serve(Url("1.0.0.7/data.ini"), "same");
  Run(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("data.txt"), "same");
  EXPECT_EQ(ReadFile("sub/data.bin"), "same");
  std::vector<std::string> requested = server_.Requested();
  ASSERT_EQ(requested.size(), 3u);
  EXPECT_EQ(requested[1], requested[2]);
}

// The folder is joined to the name as written: "docs" + "readme.txt" gives "docsreadme.txt".
TEST_F(WorkerTest, FolderWithoutFinalBackslashJoinsTheName) {
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = readme, txt, 0, docs\n");
  server_.Serve(Url("1.0.0.7/readme.ini"), "r");
  Run(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("docsreadme.txt"), "r");
  EXPECT_TRUE(FileExists("docs")) << "the folder is still made";
}

// Each token of the folder makes its path, the empty one after a doubled
// backslash included.
TEST_F(WorkerTest, FolderEndingInTwoBackslashesMakesAndLogsEachToken) {
  // In the manifest the folder is "maps" and two backslashes; splitting it yields the tokens
  // "maps" and "maps\", and each is made and logged.
  server_.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = m, dat, 0, maps\\\\\n");
  server_.Serve(Url("1.0.0.7/m.ini"), "m");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(LogLines(), (Lines{Url("patch.ini"), "temp\\patch.ini", kOk, Url("1.0.0.7/m.ini"),
                               "maps\\\\m.dat", "maps", "maps\\", kOk,
                               "New System Config File Size = 17",
                               "Updates completed successfully."}));
  EXPECT_EQ(ReadFile("maps/m.dat"), "m");
}

// The two bytes C3 A9 and the characters %, # and ? are each written as %XX in the address;
// letters, digits, '-', '_' and '.' pass as they are, and the local file keeps its raw name.
TEST_F(WorkerTest, NamesOutsideThePlainSetArePercentEncodedInTheirUrl) {
  server_.Serve(Url("patch.ini"),
                "patch = 1,0,0,7\nfile = caf\xC3\xA9%#?, txt, 0, @root\nfile = A-z_0.9, txt, 0, @root\n");
  server_.Serve(Url("1.0.0.7/caf%C3%A9%25%23%3F.ini"), "e");
  server_.Serve(Url("1.0.0.7/A-z_0.9.ini"), "p");
  auto d = Run(V(1, 0, 0, 6));
  EXPECT_EQ(ReadFile("caf\xC3\xA9%#?.txt"), "e");
  EXPECT_EQ(ReadFile("A-z_0.9.txt"), "p");
  EXPECT_EQ(d->upToDate.load(), 1);
}

// Reports its progress slowly, so that the launcher can close mid-transfer.
class SlowServer : public FakeUrlmon {
 public:
  // The manifest is served normally. Any other file gets 1000 bytes, one every 20 ms (about 20 s
  // in all), with progress reported after each; when the callback refuses a report, the partial
  // file is removed and E_ABORT returned.
  HRESULT DownloadToFile(const char* url, const char* path, IBindStatusCallback* callback) override {
    if (std::string(url).find("patch.ini") != std::string::npos) {
      return FakeUrlmon::DownloadToFile(url, path, callback);
    }
    FILE* file = fopen(platform::NativePath(path).c_str(), "wb");
    for (ULONG done = 0; done < 1000; ++done) {
      fputc('x', file);
      if (FAILED(callback->OnProgress(done, 1000, BINDSTATUS_DOWNLOADINGDATA, nullptr))) {
        fclose(file);
        remove(platform::NativePath(path).c_str());
        return E_ABORT;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    fclose(file);
    return S_OK;
  }
};

// The transfer would need about 20 s, so finishing the destructor within one second proves the
// close cut it off rather than waiting for it.
TEST_F(WorkerTest, ClosingMidTransferAbortsItPromptly) {
  SlowServer slow;
  // This scope installs slow for the rest of the test, in place of the fixture's server.
  platform::ScopedUrlmonApi scoped(&slow);
  slow.Serve(Url("patch.ini"), "patch = 1,0,0,7\nfile = big, pak, 0, @root\n");
  WriteFile("big.pak", "the old big file");
  // The worker is built by hand below rather than through Run, so the installed version is set
  // here.
  SetInstalledVersion(V(1, 0, 0, 6));
  auto download = std::make_unique<CDownloadFile>();
  while (download->filesDone.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Waiting for the first counted file, then 100 ms more, puts the transfer partway through its
  // 1000 bytes when the close comes.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_LT(download->callback.percent.load(), 100);

  auto start = std::chrono::steady_clock::now();
  download.reset();
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(1000));

  Lines lines = LogLines();
  ASSERT_GE(lines.size(), 3u);
  // The abort is logged as an unknown download error, once by the download and once as the
  // worker's final line, before the destructor's own line.
  EXPECT_EQ(lines[lines.size() - 3], "Unknown download error.");
  EXPECT_EQ(lines[lines.size() - 2], "Unknown download error.");
  EXPECT_EQ(lines[lines.size() - 1], "(TESTCODE) Deleting DownloadFile Dump.");
  EXPECT_EQ(ReadFile("big.pak"), "the old big file");
  EXPECT_FALSE(FileExists("big.pak.part"));
  EXPECT_EQ(ReadFile("System.ini"), "Version = 1.0.0.6");
}

struct ProgressCase {
  ULONG progress, progressMax;
  int32_t percent;
};

// The percent is progress * 100 / progressMax, truncated: 2/3 gives 66 and 300/200 gives 150, with
// no clamp at 100. A zero maximum gives 0. 3000000000/4000000000 gives 75, so the product must not
// wrap in 32 bits. 4294967295/1 saturates at the largest int32_t.
TEST(CCallbackTest, OnProgressTruncatesUnsignedCounts) {
  const ProgressCase cases[] = {
      {50, 200, 25},   {2, 3, 66},     {0, 0, 0},       {5, 0, 0},
      {300, 200, 150}, {3000000000u, 4000000000u, 75}, {200, 200, 100},
      {4294967295u, 1, 2147483647},
  };
  // No stop flag is given, so nothing here asks the callback to abort.
  CCallback callback(nullptr);
  for (const ProgressCase& c : cases) {
    EXPECT_EQ(callback.OnProgress(c.progress, c.progressMax, 0, nullptr), S_OK);
    EXPECT_EQ(callback.percent.load(), c.percent) << c.progress << "/" << c.progressMax;
  }
}

// Whether a transfer delivered what it announced, from what it reported.
TEST(CCallbackTest, ArrivedWholeOnlyWhenAllAnnouncedBytesCame) {
  struct Report {
    ULONG bytes, announced, status;
  };
  const ULONG kData = BINDSTATUS_DOWNLOADINGDATA;
  const ULONG kRedirect = BINDSTATUS_REDIRECTING;
  struct Case {
    const char* name;
    std::vector<Report> progress;
    HRESULT stop;
    bool whole;
  };
  // A transfer is whole unless its latest announced size was never reached or OnStopBinding
  // reports a failure. A size of 0 means unknown and counts as whole, and a later announcement,
  // after a redirect or not, replaces the earlier one.
  const Case cases[] = {
      {"AllAnnouncedBytes", {{0, 9000, kData}, {4000, 9000, kData}, {9000, 9000, kData}}, S_OK, true},
      {"CutShort", {{0, 9000, kData}, {4000, 9000, kData}}, S_OK, false},
      {"SizeNeverKnown", {{4000, 0, kData}, {7000, 0, kData}}, S_OK, true},
      {"NoReports", {}, S_OK, true},
      {"StopBindingFailed", {{9000, 9000, kData}}, INET_E_DOWNLOAD_FAILURE, false},
      {"AnnouncedLateAndReached", {{0, 0, kData}, {500, 1000, kData}, {1000, 1000, kData}}, S_OK, true},
      // A 40-byte file behind a redirect whose own page announced 500 bytes.
      {"SmallFileBehindALargerRedirectPage",
       {{0, 500, kData}, {0, 0, kRedirect}, {0, 40, kData}, {40, 40, kData}}, S_OK, true},
      {"RedirectPageWithoutTheRedirectReport", {{0, 500, kData}, {40, 40, kData}}, S_OK, true},
      {"CutShortAfterARedirect", {{0, 0, kRedirect}, {0, 900, kData}, {40, 900, kData}}, S_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CCallback callback(nullptr);
    callback.OnProgress(5, 5, 0, nullptr);  // the previous transfer's
    // BeginTransfer must forget the earlier 5/5 report; otherwise it would decide the NoReports
    // case.
    callback.BeginTransfer("http://example.org/a");
    for (const Report& r : c.progress) {
      callback.OnProgress(r.bytes, r.announced, r.status,
                          r.status == kRedirect ? L"http://mirror.example.org/a" : nullptr);
    }
    callback.OnStopBinding(c.stop, nullptr);
    EXPECT_EQ(callback.ArrivedWhole(), c.whole);
    // Every redirect in these cases goes from http to http, which is allowed.
    EXPECT_FALSE(callback.RedirectRefused());
  }
}

// A redirect may lead only to http or https, and never from https to http.
TEST(CCallbackTest, RedirectsStayOnHttpAndNeverLeaveHttps) {
  struct Case {
    const char* from;
    const wchar_t* to;
    bool allowed;
  };
  // Scheme names match without regard to case. Only http and https are accepted, https may not
  // fall back to http, and an empty or null target is refused.
  const Case cases[] = {
      {"http://a/x", L"http://b/x", true},       {"http://a/x", L"https://b/x", true},
      {"https://a/x", L"https://b/x", true},     {"HTTPS://a/x", L"HTTPS://b/x", true},
      {"https://a/x", L"http://b/x", false},     {"https://a/x", L"HTTP://b/x", false},
      {"http://a/x", L"ftp://b/x", false},       {"http://a/x", L"file:///etc/passwd", false},
      {"http://a/x", L"", false},                {"http://a/x", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + (c.to ? std::string(c.to, c.to + wcslen(c.to)) : "null"));
    CCallback callback(nullptr);
    callback.BeginTransfer(c.from);
    HRESULT result = callback.OnProgress(0, 0, BINDSTATUS_REDIRECTING, reinterpret_cast<LPCWSTR>(c.to));
    EXPECT_EQ(result, c.allowed ? S_OK : E_ABORT);
    EXPECT_EQ(callback.RedirectRefused(), !c.allowed);
  }
  // Once on https, a second hop back to http is refused too.
  CCallback callback(nullptr);
  // The rule follows the chain: after the hop to https, the transfer counts as https, so the next
  // hop to http is refused.
  callback.BeginTransfer("http://a/x");
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"https://b/x"), S_OK);
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"http://c/x"), E_ABORT);
}

// Only IHttpNegotiate is offered. The callback does not count references, so it must outlive every
// transfer that uses it; its OnResponse status is cleared by each BeginTransfer, and a set stop
// flag makes OnProgress abort.
TEST(CCallbackTest, OffersOnlyHttpNegotiateAndCountsNoReferences) {
  std::atomic<bool> stopping{false};
  CCallback callback(&stopping);
  // Preset to a non-null value so the test can see the refused query clear it.
  void* object = &callback;
  EXPECT_EQ(callback.QueryInterface(IID_IBindStatusCallback, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(callback.QueryInterface(IID_IHttpNegotiate, &object), S_OK);
  static_cast<IHttpNegotiate*>(object)->OnResponse(404, nullptr, nullptr, nullptr);
  EXPECT_EQ(callback.ResponseStatus(), 404u);
  callback.BeginTransfer("http://example.org/a");
  EXPECT_EQ(callback.ResponseStatus(), 0u);
  EXPECT_EQ(callback.AddRef(), 0u);
  EXPECT_EQ(callback.Release(), 0u);
  EXPECT_EQ(callback.OnStartBinding(0, nullptr), E_NOTIMPL);
  EXPECT_EQ(callback.OnStopBinding(S_OK, nullptr), E_NOTIMPL);
  stopping = true;
  EXPECT_EQ(callback.OnProgress(1, 2, 0, nullptr), E_ABORT);
}

// With spaceFlag 1 each underscore of the name becomes a space; with 0 the name is kept. The
// folder is prefixed as written.
TEST(LocalPathTest, SpaceFlagAndFolder) {
  FileEntry entry = {};
  strcpy(entry.name, "readme_first_x");
  strcpy(entry.extension, "txt");
  strcpy(entry.directory, "docs\\");
  char path[1024];
  entry.spaceFlag = 1;
  LocalPathOf(entry, path, sizeof path);
  EXPECT_STREQ(path, "docs\\readme first x.txt");
  entry.spaceFlag = 0;
  LocalPathOf(entry, path, sizeof path);
  EXPECT_STREQ(path, "docs\\readme_first_x.txt");
}

TEST(PublishedNameTest, ReaderNeverSeesHalfOfTwoNames) {
  PublishedName name;
  std::string a(200, 'a'), b(120, 'b');
  // After each write the writer waits for one whole read: the next write
  // then overlaps the reader's next read, however the threads are
  // scheduled, and a reader that keeps retrying always gets a quiet moment.
  std::atomic<int> reads{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      name.Set(i % 2 ? a.c_str() : b.c_str());
      int before = reads.load();
      while (reads.load() == before) std::this_thread::yield();
    }
    done = true;
  });
  std::string torn;
  while (!done.load()) {
    char out[PublishedName::kSize];
    name.Get(out);
    std::string seen = out;
    // An empty read is allowed, since the reader can run before the first Set; only a value that
    // is neither a nor b counts as torn.
    if (torn.empty() && !seen.empty() && seen != a && seen != b) torn = seen;
    ++reads;
  }
  writer.join();
  EXPECT_EQ(torn, "") << "a read mixed two names";
  // Each of the 20000 writes waited for at least one read, so the count can be no lower.
  EXPECT_GE(reads.load(), 20000);
}

}  // namespace
