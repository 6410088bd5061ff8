/*
 * Serves downloads from the responses map instead of the network. Each URL is logged, and its
 * scripted response is copied out under the lock; a URL with no response gets a 404 carrying
 * kErrorPage. The status is then passed to the callback's IHttpNegotiate, and the body is written
 * through the kernel wrappers in 1000-byte parts, each reported through OnProgress. Requested
 * returns the logged URLs in call order, duplicates included.
 */
#include "support/fake_urlmon.h"

#include <algorithm>

#include "platform/linux/kernel.h"

#include "support/scratch_dir.h"

const char FakeUrlmon::kErrorPage[] = "<html><body><h1>404 Not Found</h1></body></html>";

HRESULT FakeUrlmon::DownloadToFile(const char* url, const char* path,
                                   IBindStatusCallback* callback) {
  FakeResponse response;
  {
    std::lock_guard<std::mutex> hold(lock_);
    requested_.push_back(url);
    auto found = responses.find(url);
    if (found != responses.end()) {
      response = found->second;
    } else {
      response.status = 404;
      response.body = kErrorPage;
    }
  }
  // A scripted failure returns before the callback hears of any status and before any file is
  // made.
  if (response.result != S_OK) return response.result;
  void* negotiate = nullptr;
  if (callback != nullptr &&
      SUCCEEDED(callback->QueryInterface(IID_IHttpNegotiate, &negotiate))) {
    static_cast<IHttpNegotiate*>(negotiate)->OnResponse(static_cast<DWORD>(response.status),
                                                        nullptr, nullptr, nullptr);
  }
  // Through the kernel family, so that a test's faults reach the file.
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return S_OK;  // as urlmon: success, and no file
  const size_t kChunk = 1000;
  // Progress reports this as the whole. With announced 5000 and a 2500-byte body, the parts report
  // 1000, 2000 and 2500 out of 5000, yet the call returns S_OK.
  ULONG total = response.announced != 0 ? response.announced
                                        : static_cast<ULONG>(response.body.size());
  // An empty body still makes one zero-byte write and one progress report of 0, then leaves
  // through the part == 0 break.
  for (size_t done = 0; done < response.body.size() || done == 0;) {
    size_t part = std::min(kChunk, response.body.size() - done);
    DWORD written = 0;
    if (!WriteFile(file, response.body.data() + done, static_cast<DWORD>(part), &written,
                   nullptr)) {
      CloseHandle(file);  // a local write error fails the transfer, as urlmon's does
      DeleteFileA(path);
      return INET_E_DOWNLOAD_FAILURE;
    }
    done += part;
    if (callback != nullptr &&
        FAILED(callback->OnProgress(static_cast<ULONG>(done), total,
                                    BINDSTATUS_DOWNLOADINGDATA, nullptr))) {
      CloseHandle(file);
      DeleteFileA(path);
      return E_ABORT;
    }
    if (part == 0) break;
  }
  CloseHandle(file);
  return S_OK;
}

std::vector<std::string> FakeUrlmon::Requested() {
  std::lock_guard<std::mutex> hold(lock_);
  return requested_;
}
