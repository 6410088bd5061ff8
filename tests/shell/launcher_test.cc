// Start-up, close and shutdown of the launcher process, run in this process
// against the real SDL window under Xvfb, with the message boxes recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/linux/urlmon.h"
#include "platform/linux/window.h"
#include "platform/win32.h"
#include "shell/launcher.h"
#include "support/fake_d3d9.h"
#include "support/fake_windows.h"
#include "support/log_lines.h"
#include "support/scratch_dir.h"
#include "platform/linux/dinput.h"

namespace {

// Posts rather than sends, so the close waits in the queue and is handled by the launcher's own
// message loop; tests install it as the FakeWindows step that ends a run.
void PostClose(HWND window) { PostMessageA(window, WM_CLOSE, 0, 0); }

// Counts matches, overlapping ones included, because each search resumes one character after the
// start of the last match: "aaa" holds "aa" twice. The tests use it to require a log line exactly
// once.
int CountOf(const std::string& haystack, const std::string& needle) {
  int count = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Turns a plain number into an HINSTANCE, so a test can choose the value that the window class
// name is built from.
HINSTANCE Instance(uintptr_t value) { return reinterpret_cast<HINSTANCE>(value); }

// Each test gets a scratch directory and a recording FakeWindows that is installed for the test's
// whole lifetime; message boxes, window creation and screen size go through it.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A namespace of named objects for this test alone.
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    // The launcher opens a real SDL window, so without an X display every test would fail for an
    // unrelated reason; this stops early with a hint instead.
    ASSERT_NE(getenv("DISPLAY"), nullptr) << "run under tests/fixtures/with-xvfb";
  }
  // Unset so that later suites do not keep a path that belonged to this test alone.
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }

  // True when no one holds the launcher's mutex name; the probe handle is closed at once, so the
  // check does not keep the name alive itself.
  bool MutexIsFree() {
    HANDLE seen = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Orvanel Launcher");
    if (seen == nullptr) return true;
    CloseHandle(seen);
    return false;
  }

  ScratchDir dir_;
  FakeWindows windows_;
  // Declared after windows_, so it is built after the fake and, by reverse destruction order,
  // removed before the fake goes away.
  platform::ScopedWindowApi scoped_{&windows_};
};

TEST_F(StartupTest, SecondLauncherIsRefusedWithoutAWindow) {
  HANDLE first = CreateMutexA(nullptr, FALSE, "Orvanel Launcher");
  // A valid configuration, so the refusal can only come from the name already held above.
  WriteFile("System.ini", "Version = 1.0.0.7");
  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  ASSERT_EQ(windows_.boxes.size(), 1u);
  EXPECT_EQ(windows_.boxes[0].text, "Only one game launcher process allowed!");
  EXPECT_EQ(windows_.boxes[0].caption, "ERROR!");
  EXPECT_EQ(windows_.boxes[0].owner, nullptr);
  EXPECT_EQ(windows_.boxes[0].flags, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(windows_.createdClass, "") << "no window";
  EXPECT_FALSE(FileExists("Debug.txt"));
  // Closed by hand, because this test opened the name itself.
  CloseHandle(first);
}

// One start that must end before any launcher object exists: the configuration written, if any,
// whether the fake refuses the window, the box text, and the log line expected.
struct RefusalCase {
  const char* name;
  const char* systemIni;  // nullptr: no file
  bool refuseWindow;
  const char* message;
  const char* logged;     // the only log line, or nullptr
};

class RefusalTest : public StartupTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ShowsItsMessageAndEndsWithZero) {
  const RefusalCase& c = GetParam();
  // With nullptr no System.ini is written, which is the missing-file case.
  if (c.systemIni != nullptr) WriteFile("System.ini", c.systemIni);
  windows_.refuseWindow = c.refuseWindow;
  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  ASSERT_EQ(windows_.boxes.size(), 1u);
  EXPECT_EQ(windows_.boxes[0].text, c.message);
  EXPECT_EQ(windows_.boxes[0].owner, nullptr);
  EXPECT_EQ(windows_.boxes[0].flags, static_cast<UINT>(MB_ICONWARNING));
  EXPECT_EQ(mainObject, nullptr) << "no launcher object";
  // An empty Lines is expected when no log line is given, so any unexpected Debug.txt line fails
  // too.
  EXPECT_EQ(LogLines(), c.logged == nullptr ? Lines{} : Lines{c.logged});
  // In a real process the end frees the name; here the handle is dropped by hand.
  EXPECT_NE(instanceMutex, nullptr) << "created before the checks that failed";
  CloseHandle(instanceMutex);
  instanceMutex = nullptr;
}

// The last lambda names each instance after its case, e.g.
// Cases/RefusalTest.ShowsItsMessageAndEndsWithZero/NoWindow.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalTest,
    ::testing::Values(
        RefusalCase{"NoSystemIni", nullptr, false,
                    "Configuration file contents cannot be found!", nullptr},
        RefusalCase{"MalformedSystemIni", "Version = 1.2.x.4", false,
                    "Configuration file contents cannot be found!",
                    "(!) System.ini configuration file error(1)(3)!"},
        RefusalCase{"NoWindow", "Version = 1.0.0.7", true, "Create window pointer failed.",
                    nullptr}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The screen size and instance given to one start, with the origin and class name the window must
// be created with.
struct PlacementCase {
  int screenWidth, screenHeight;
  uintptr_t instance;
  int x, y;
  const char* className;
};

TEST_F(StartupTest, WindowIsCentredAndItsClassNamedAfterTheInstance) {
  WriteFile("System.ini", "Version = 1.0.0.7");
  // The origins follow (screen - 800) / 2 and (screen - 600) / 2 with division toward zero: 1024
  // gives 112, 799 gives 0 because -1 / 2 is 0, and 798 gives -1. The class name carries the
  // instance's low 32 bits as a signed decimal: 0x140000000 keeps 0x40000000, 1073741824, and
  // 0xFFFFFFFF reads -1.
  const PlacementCase cases[] = {
      {1024, 768, 0x400000, 112, 84, "Launcher-4194304"},
      {799, 600, 0x140000000ull, 0, 0, "Launcher-1073741824"},
      {798, 598, 0x80000000ull, -1, -1, "Launcher--2147483648"},
      {1920, 1080, 0xFFFFFFFFull, 560, 240, "Launcher--1"},
  };
  for (const PlacementCase& c : cases) {
    windows_.screenWidth = c.screenWidth;
    windows_.screenHeight = c.screenHeight;
    // Set again for every case, so each StartLauncher run closes its window and returns before the
    // next case starts.
    windows_.emptyTurns = 0;
    windows_.step = PostClose;
    EXPECT_EQ(StartLauncher(Instance(c.instance), SW_SHOWDEFAULT), 0);
    EXPECT_EQ(windows_.createdClass, c.className);
    EXPECT_EQ(windows_.createdTitle, "Orvanel Launcher");
    EXPECT_EQ(windows_.createdStyle, 0x800A0000u);
    EXPECT_EQ(windows_.createdExStyle, 0u);
    EXPECT_EQ(windows_.createdX, c.x);
    EXPECT_EQ(windows_.createdY, c.y);
    EXPECT_EQ(windows_.createdWidth, 800);
    EXPECT_EQ(windows_.createdHeight, 600);
  }
  // No case may show a box, not even the window placed off a screen smaller than itself.
  EXPECT_TRUE(windows_.boxes.empty());
}

// One way of ending the running launcher, applied to its window through the FakeWindows step.
struct CloseCase {
  const char* name;
  void (*step)(HWND);
};

class CloseTest : public StartupTest, public ::testing::WithParamInterface<CloseCase> {};

// Every close path must run the shutdown exactly once, clear both globals and free the name; the
// log is printed on failure, so a doubled or missing shutdown line shows.
TEST_P(CloseTest, RunsShutdownOnceAndEndsWithZero) {
  WriteFile("System.ini", "Version = 1.0.0.7");
  windows_.step = GetParam().step;
  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  EXPECT_TRUE(ShutdownHasRun());
  EXPECT_EQ(mainObject, nullptr);
  EXPECT_EQ(instanceMutex, nullptr);
  EXPECT_TRUE(MutexIsFree()) << "the next launcher may start";
  std::string log = ReadFile("Debug.txt");
  EXPECT_EQ(CountOf(log, "(TESTCODE) Deleting Main Dump.\r\n"), 1) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CloseTest,
    ::testing::Values(
        CloseCase{"WindowManagerClose", PostClose},
        CloseCase{"AltF4",
                  [](HWND w) { PostMessageA(w, WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29); }},
        CloseCase{"SystemMenuClose", [](HWND w) { PostMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        CloseCase{"DestroyedTwice",
                  [](HWND w) {
                    // The handle is destroyed and then sent a second WM_DESTROY, so a repeated
                    // destroy must not run the shutdown a second time.
                    DestroyWindow(w);
                    SendMessageA(w, WM_DESTROY, 0, 0);
                  }},
        CloseCase{"FatalErrorThenClose",
                  [](HWND w) {
                    // A fatal error followed by a close: the error and the close together must
                    // still log the shutdown line only once.
                    FatalError("Failed to clear the backbuffer.", MB_ICONWARNING);
                    PostMessageA(w, WM_CLOSE, 0, 0);
                  }}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return info.param.name; });

// A transfer that runs until the launcher asks it to stop, as a slow one
// does, and looks at the single-instance name then.
class HeldTransfer : public platform::UrlmonApiWrapper {
 public:
  // Reports progress every 5 ms until the callback answers anything but S_OK, which is the
  // launcher asking the transfer to stop. Only then does it check whether the mutex name is still
  // open, and it returns E_ABORT as an aborted transfer.
  HRESULT DownloadToFile(const char*, const char*, IBindStatusCallback* callback) override {
    while (callback->OnProgress(0, 0, BINDSTATUS_DOWNLOADINGDATA, nullptr) == S_OK) Sleep(5);
    HANDLE seen = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, "Orvanel Launcher");
    heldWhileStopping = seen != nullptr;
    if (seen != nullptr) CloseHandle(seen);
    return E_ABORT;
  }
  // Atomic because it is set inside the transfer and read by the test after StartLauncher has
  // returned.
  std::atomic<bool> heldWhileStopping{false};
};

// Closing while the worker is still in a transfer: the folder stays the
// launcher's until the worker has ended, so that no orvanel-update or
// second launcher starts on its temporaries; then the name is free.
TEST_F(StartupTest, KeepsTheSingleInstanceNameUntilTheWorkerHasEnded) {
  HeldTransfer transfer;
  // Replaces the transfer API for the whole run, the worker's transfer included.
  platform::ScopedUrlmonApi scoped(&transfer);
  WriteFile("System.ini", "Version = 1.0.0.7");
  windows_.step = PostClose;
  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  // True only if the name was still held at the moment the transfer was asked to stop.
  EXPECT_TRUE(transfer.heldWhileStopping);
  EXPECT_TRUE(MutexIsFree());
}

// Unlike the refusals, the window exists here, so the box must be owned by it, and the shutdown
// must still run once.
TEST_F(StartupTest, FatalErrorShowsItsBoxOwnedByTheWindowAndShutsDown) {
  WriteFile("System.ini", "Version = 1.0.0.7");
  windows_.step = [](HWND) { FatalError("Failed to execute game client.", MB_ICONERROR); };
  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  ASSERT_EQ(windows_.boxes.size(), 1u);
  EXPECT_EQ(windows_.boxes[0].text, "Failed to execute game client.");
  EXPECT_EQ(windows_.boxes[0].caption, "ERROR!");
  EXPECT_EQ(windows_.boxes[0].flags, static_cast<UINT>(MB_ICONERROR));
  EXPECT_EQ(windows_.boxes[0].owner, windows_.window);
  EXPECT_EQ(CountOf(ReadFile("Debug.txt"), "(TESTCODE) Deleting Main Dump."), 1);
  EXPECT_TRUE(MutexIsFree());
}

}  // namespace

namespace {

// DirectInput that counts its creations and can refuse.
class CountedDinput : public platform::DinputApi {
 public:
  // Counts every call, refused ones included, then either fails with a null out pointer or
  // forwards to the default API, so a real DirectInput object is made.
  HRESULT DirectInput8Create(HINSTANCE instance, DWORD version, REFIID riid,
                             LPVOID* out) override {
    ++created;
    if (refuse) {
      *out = nullptr;
      return E_FAIL;
    }
    return platform::DinputApi::Default()->DirectInput8Create(instance, version, riid, out);
  }
  int created = 0;
  bool refuse = false;
};

// One failing start: whether Direct3D can be created, the result of each device creation in turn,
// the result of Clear, whether the mouse is refused, the one message expected, and the DirectInput
// creations and presents expected.
struct FatalCase {
  const char* name;
  bool direct3d;
  std::vector<HRESULT> devices;
  HRESULT clear;
  bool refuseMouse;
  const char* message;
  int mice;  // DirectInput objects made
  int presents;
};

class InitFailureTest : public StartupTest, public ::testing::WithParamInterface<FatalCase> {};

// Each fatal failure shows its one message owned by the window, shuts the
// launcher down once and ends it with 0; nothing after it runs.
TEST_P(InitFailureTest, ShowsOneMessageAndShutsDownOnce) {
  const FatalCase& c = GetParam();
  WriteFile("System.ini", "Version = 1.0.0.7");
  FakeD3d9 d3d;
  d3d.available = c.direct3d;
  d3d.deviceResults = c.devices;
  platform::ScopedD3d9Api scopedD3d(&d3d);
  CountedDinput dinput;
  dinput.refuse = c.refuseMouse;
  platform::ScopedDinputApi scopedInput(&dinput);
  // With a failing Clear, the first frame ends the launcher by itself, so no close is posted;
  // otherwise PostClose ends any run that reaches the loop.
  if (c.clear != D3D_OK) {
    windows_.step = nullptr;
  } else {
    windows_.step = PostClose;
  }
  // A failing Clear is set once the device exists, before the first frame.
  struct ClearFails : public platform::D3d9ApiWrapper {
    ClearFails(FakeD3d9* d3d, HRESULT clear) : platform::D3d9ApiWrapper(d3d), d3d(d3d), clear(clear) {}
    // Forwards to the wrapped fake and only stores the Clear result on its device first; the font
    // is created once the device exists, so the failure applies from the first frame.
    HRESULT CreateFont(IDirect3DDevice9* device, INT height, LPCSTR face, ID3DXFont** font) override {
      d3d->direct3d->device->clear = clear;
      return platform::D3d9ApiWrapper::CreateFont(device, height, face, font);
    }
    FakeD3d9* d3d;
    HRESULT clear;
  } clearFails(&d3d, c.clear);
  // Declared after scopedD3d, so it is destroyed before it in reverse order.
  platform::ScopedD3d9Api scopedClear(&clearFails);

  EXPECT_EQ(StartLauncher(Instance(0x400000), SW_SHOWDEFAULT), 0);
  // All texts are collected before the size is asserted, so a failure lists every box that was
  // shown.
  std::vector<std::string> texts;
  for (const FakeWindows::Box& b : windows_.boxes) texts.push_back(b.text);
  EXPECT_EQ(texts, std::vector<std::string>{c.message});
  ASSERT_EQ(windows_.boxes.size(), 1u);
  EXPECT_EQ(windows_.boxes[0].owner, windows_.window);
  EXPECT_EQ(CountOf(ReadFile("Debug.txt"), "(TESTCODE) Deleting Main Dump."), 1);
  EXPECT_EQ(dinput.created, c.mice);
  EXPECT_EQ(d3d.record.presents, c.presents) << "no EndFrame after a fatal error";
  EXPECT_TRUE(MutexIsFree());
}

// The DirectInput count tells how far start-up got: 0 when Direct3D or the device failed, 1 once
// the mouse was reached. No case may present a frame.
INSTANTIATE_TEST_SUITE_P(
    Cases, InitFailureTest,
    ::testing::Values(
        FatalCase{"Direct3DUnavailable", false, {}, D3D_OK, false,
                  "Direct3D create interface pointer is undefined.", 0, 0},
        FatalCase{"NoDevice", true,
                  {D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE}, D3D_OK, false,
                  "Initialization error.", 0, 0},
        FatalCase{"NoMouse", true, {}, D3D_OK, true, "Failed to acquire input device(s).", 1, 0},
        FatalCase{"ClearFailsInTheFirstFrame", true, {}, D3DERR_INVALIDCALL, false,
                  "Failed to clear the backbuffer.", 1, 0}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

}  // namespace
