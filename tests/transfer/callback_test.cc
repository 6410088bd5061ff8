// CCallback, the progress sink of every transfer: the percentage, whether
// all that was announced arrived, the redirects it lets through, the
// binding it aborts, its bound, and the Retry-After it reads.
#include <gtest/gtest.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <thread>
#include <vector>

#include "transfer/callback.h"

namespace {

struct ProgressCase {
  ULONG progress, progressMax;
  int32_t percent;
};

TEST(CCallbackTest, OnProgressTruncatesUnsignedCounts) {
  const ProgressCase cases[] = {
      {50, 200, 25},   {2, 3, 66},     {0, 0, 0},       {5, 0, 0},
      {300, 200, 150}, {3000000000u, 4000000000u, 75}, {200, 200, 100},
      {4294967295u, 1, 2147483647},
  };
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
    callback.BeginTransfer("http://example.org/a");
    for (const Report& r : c.progress) {
      callback.OnProgress(r.bytes, r.announced, r.status,
                          r.status == kRedirect ? L"http://mirror.example.org/a" : nullptr);
    }
    callback.OnStopBinding(c.stop, nullptr);
    EXPECT_EQ(callback.ArrivedWhole(), c.whole);
    EXPECT_EQ(callback.Result(S_OK).cut, TransferResult::kNotCut);
  }
}

// A redirect may lead only to http or https, and never from https to http.
TEST(CCallbackTest, RedirectsStayOnHttpAndNeverLeaveHttps) {
  struct Case {
    const char* from;
    const wchar_t* to;
    bool allowed;
  };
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
    EXPECT_EQ(callback.Result(result).cut,
              c.allowed ? TransferResult::kNotCut : TransferResult::kRedirectRefused);
  }
  // Once on https, a second hop back to http is refused too.
  CCallback callback(nullptr);
  callback.BeginTransfer("http://a/x");
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"https://b/x"), S_OK);
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"http://c/x"), E_ABORT);
}

TEST(CCallbackTest, OffersOnlyHttpNegotiateAndCountsNoReferences) {
  std::atomic<bool> stopping{false};
  CCallback callback(&stopping);
  void* object = &callback;
  EXPECT_EQ(callback.QueryInterface(IID_IBindStatusCallback, &object), E_NOTIMPL);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(callback.QueryInterface(IID_IHttpNegotiate, &object), S_OK);
  static_cast<IHttpNegotiate*>(object)->OnResponse(404, nullptr, nullptr, nullptr);
  EXPECT_EQ(callback.Result(S_OK).status, 404u);
  callback.BeginTransfer("http://example.org/a");
  EXPECT_EQ(callback.Result(S_OK).status, 0u);
  EXPECT_EQ(callback.AddRef(), 0u);
  EXPECT_EQ(callback.Release(), 0u);
  EXPECT_EQ(callback.OnStartBinding(0, nullptr), S_OK);
  EXPECT_EQ(callback.OnStopBinding(S_OK, nullptr), E_NOTIMPL);
  stopping = true;
  EXPECT_EQ(callback.OnProgress(1, 2, 0, nullptr), E_ABORT);
}

// A binding that counts its aborts and references.
class CountingBinding : public IBinding {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE Abort() override {
    ++aborts;
    return S_OK;
  }
  int aborts = 0;
  ULONG references = 1;
};

// A watchdog's abort reaches urlmon's binding, whether it comes after the
// binding began or before; the binding is given back when the transfer ends.
TEST(CCallbackTest, AbortBindingReachesTheBindingOnceWhenEverItBegins) {
  std::atomic<bool> stopping{false};
  CCallback callback(&stopping);
  CountingBinding binding;
  callback.BeginTransfer("http://example.org/a");
  callback.OnStartBinding(0, &binding);
  EXPECT_EQ(binding.references, 2u);
  callback.AbortBinding();
  callback.AbortBinding();
  EXPECT_EQ(binding.aborts, 1);
  callback.OnStopBinding(E_ABORT, nullptr);
  EXPECT_EQ(binding.references, 1u);

  CountingBinding late;
  callback.BeginTransfer("http://example.org/b");
  callback.AbortBinding();  // before urlmon has begun
  callback.OnStartBinding(0, &late);
  EXPECT_EQ(late.aborts, 1);
  callback.BeginTransfer("http://example.org/c");
  EXPECT_EQ(late.references, 1u);
}

}  // namespace

namespace {

// The body's count goes on past 4 GiB although each report's is 32-bit, and
// a body that passes its bound is aborted at its first byte too many.
TEST(CCallbackTest, CountsPast4GiBAndAbortsAtTheBound) {
  const uint64_t kGiB = 1ull << 30;
  CCallback callback(nullptr);
  callback.SetBounds(5 * kGiB, StallRules{60000, 0, 60000});
  callback.BeginTransfer("http://127.0.0.1/x");
  EXPECT_EQ(callback.OnProgress(0, 0, BINDSTATUS_BEGINDOWNLOADDATA, nullptr), S_OK);
  for (uint64_t step = 1; step <= 10; ++step) {
    ULONG reported = static_cast<ULONG>(step * kGiB / 2);  // wraps at 4 GiB
    EXPECT_EQ(callback.OnProgress(reported, 0, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
  }
  EXPECT_EQ(callback.Received(), 5 * kGiB);
  EXPECT_EQ(callback.Result(S_OK).cut, TransferResult::kNotCut);
  ULONG oneMore = static_cast<ULONG>(5 * kGiB + 1);
  EXPECT_EQ(callback.OnProgress(oneMore, 0, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);
  EXPECT_EQ(callback.Result(E_ABORT).cut, TransferResult::kTooLong);
  // The next transfer starts within its bound again.
  callback.BeginTransfer("http://127.0.0.1/y");
  EXPECT_EQ(callback.OnProgress(10, 0, BINDSTATUS_DOWNLOADINGDATA, nullptr), S_OK);
  EXPECT_EQ(callback.Received(), 10u);
}

}  // namespace
