// The layer's WinINet against a real server: the status and headers of any
// answer, a body read in pieces, a body that breaks off, a server that goes
// quiet for longer than the session's receive timeout, no server at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/win32.h"
#include "support/misbehaving_server.h"
#include "support/nginx_server.h"
#include "support/scratch_dir.h"

namespace {

// Each test gets a started server and then a session on it; an ASSERT failing in SetUp skips the
// test body, so no test runs with a null session or no server.
class WininetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.Start());
    session_ = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override { InternetCloseHandle(session_); }
  // INTERNET_FLAG_RELOAD and INTERNET_FLAG_NO_AUTO_REDIRECT make each test see the server's own
  // answer, neither a cached one nor the end of a redirect; a headers length of -1 has WinINet
  // take the headers as a nul-terminated string.
  HINTERNET Open(const std::string& path, const char* headers = "") {
    std::string url = server_.BaseUrl() + path;
    return InternetOpenUrlA(session_, url.c_str(), headers, static_cast<DWORD>(-1),
                            INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
  }
  // This uses EXPECT rather than ASSERT because a gtest ASSERT cannot return from a function with
  // a value; a failed query returns 0, which then fails the caller's comparison.
  static DWORD Status(HINTERNET request) {
    DWORD status = 0, length = sizeof status;
    EXPECT_TRUE(HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status,
                               &length, nullptr));
    return status;
  }
  // Reads to the end in pieces of at most 1000 bytes; false when it broke off.
  static bool ReadAll(HINTERNET request, std::string* body) {
    // The body is appended piece by piece, so on a failed read the caller still holds every byte
    // that came before the break.
    char piece[1000];
    for (;;) {
      DWORD read = 0;
      if (!InternetReadFile(request, piece, sizeof piece, &read)) return false;
      // A successful read of zero bytes is the end of the body; this is the only way ReadAll
      // returns true.
      if (read == 0) return true;
      body->append(piece, read);
    }
  }

  MisbehavingServer server_;
  HINTERNET session_ = nullptr;
};

TEST_F(WininetTest, AnswersAndBodies) {
  // At 300003 bytes the body takes more than 300 pieces of ReadAll, and its "end" tail gives the
  // range request below a known last four bytes.
  server_.ServeResumable("/file", Resumable{std::string(300000, 'x') + "end"});
  HINTERNET whole = Open("/file");
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(Status(whole), 200u);
  std::string body;
  EXPECT_TRUE(ReadAll(whole, &body));
  EXPECT_EQ(body.size(), 300003u);
  InternetCloseHandle(whole);

  // bytes=299999- asks for the last 300003 - 299999 = 4 bytes, one 'x' and "end": hence 206,
  // "Content-Range: bytes 299999-300002/300003" and the body "xend". The If-Range validator must
  // match the server's for the answer to be partial.
  HINTERNET rest = Open("/file", "Range: bytes=299999-\r\nIf-Range: \"v1\"\r\n");
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(Status(rest), 206u);
  char headers[4096];
  DWORD length = sizeof headers;
  // On success HttpQueryInfoA sets length to the bytes written, so the headers are compared as
  // exactly that many bytes.
  ASSERT_TRUE(HttpQueryInfoA(rest, HTTP_QUERY_RAW_HEADERS_CRLF, headers, &length, nullptr));
  EXPECT_NE(std::string(headers, length).find("Content-Range: bytes 299999-300002/300003"),
            std::string::npos);
  body.clear();
  EXPECT_TRUE(ReadAll(rest, &body));
  EXPECT_EQ(body, "xend");
  InternetCloseHandle(rest);

  // A 404 still yields a request handle; its failure is seen only in the status code.
  HINTERNET missing = Open("/status/404");
  ASSERT_NE(missing, nullptr) << "an error answer is an answer";
  EXPECT_EQ(Status(missing), 404u);
  InternetCloseHandle(missing);
}

TEST_F(WininetTest, FailuresAreFailures) {
  // The read fails after the 1000 bytes that came, and that failure, not a short body, is what the
  // caller sees.
  HINTERNET cut = Open("/drop/x");  // promises 100000, sends 1000
  ASSERT_NE(cut, nullptr);
  std::string body;
  EXPECT_FALSE(ReadAll(cut, &body));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CONNECTION_RESET));
  EXPECT_EQ(body.size(), 1000u) << "what came before the break is read";
  InternetCloseHandle(cut);

  // The receive timeout is in milliseconds, so 1000 is one second, far below the 30 s stall. It is
  // set on the session before Open so that the request made from it uses it.
  DWORD second = 1000;
  ASSERT_TRUE(InternetSetOptionA(session_, INTERNET_OPTION_RECEIVE_TIMEOUT, &second, sizeof second));
  HINTERNET quiet = Open("/stall/x");  // 10 bytes, then nothing for 30 s
  ASSERT_NE(quiet, nullptr);
  body.clear();
  EXPECT_FALSE(ReadAll(quiet, &body)) << "ends at the receive timeout, not after 30 s";
  EXPECT_EQ(body, "0123456789");
  InternetCloseHandle(quiet);

  // No server listens at FreePort's port, so the open fails at connecting and returns no handle.
  std::string nowhere = "http://127.0.0.1:" + std::to_string(FreePort()) + "/x";
  EXPECT_EQ(InternetOpenUrlA(session_, nowhere.c_str(), nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INTERNET_CANNOT_CONNECT));
}

// A session speaks HTTP/1.1 unless it asks for HTTP/2, as WinINet does;
// asked, HTTPS negotiates it with a server that offers it.
TEST(WininetProtocolTest, HttpTwoOnlyWhenTheSessionAsksForIt) {
  ScratchDir dir;
  // The script writes a CA and the server's certificate and key under dir/ca; CURL_CA_BUNDLE
  // points the HTTPS connection at that CA so nginx's certificate is verified.
  ASSERT_EQ(system((std::string(TEST_CA_SCRIPT) + " " + dir.path() + "/ca").c_str()), 0);
  setenv("CURL_CA_BUNDLE", (dir.path() + "/ca/ca.pem").c_str(), 1);
  WriteFile("f", "over TLS");
  NginxServer nginx(dir.path());
  nginx.UseTls(dir.path() + "/ca/server.pem", dir.path() + "/ca/server.key");
  nginx.UseHttp2();
  ASSERT_TRUE(nginx.Start());
  // One nginx serves both rounds, so its count of served /f requests is 1 after the first round
  // and 2 after the second, and Requests().back() is always the round just made.
  for (bool asked : {false, true}) {
    HINTERNET session = InternetOpenA("test", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    DWORD protocols = HTTP_PROTOCOL_FLAG_HTTP2;
    if (asked) {
      ASSERT_TRUE(InternetSetOptionA(session, INTERNET_OPTION_ENABLE_HTTP_PROTOCOL, &protocols,
                                     sizeof protocols));
    }
    HINTERNET request = InternetOpenUrlA(session, (nginx.BaseUrl() + "/f").c_str(), "",
                                         static_cast<DWORD>(-1), INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(request, nullptr);
    char body[64];
    DWORD read = 0;
    // The 8-byte body fits in one read of 64 bytes.
    EXPECT_TRUE(InternetReadFile(request, body, sizeof body, &read));
    EXPECT_EQ(std::string(body, read), "over TLS");
    InternetCloseHandle(request);
    InternetCloseHandle(session);
    ASSERT_TRUE(nginx.WaitForServed("/f", asked ? 2 : 1));
    EXPECT_EQ(nginx.Requests().back().protocol, asked ? "HTTP/2.0" : "HTTP/1.1");
  }
  unsetenv("CURL_CA_BUNDLE");
}

}  // namespace
