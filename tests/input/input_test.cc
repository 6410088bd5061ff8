// The mouse, the pointer gestures and the game start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "shell/layout.h"
#include "input/dx_input.h"
#include "platform/linux/dinput.h"
#include "platform/linux/window.h"
#include "shell/cmain.h"
#include "support/fake_dinput.h"
#include "support/fake_urlmon.h"
#include "support/fake_windows.h"
#include "support/scratch_dir.h"

namespace {

// A DirectInput mouse state with relative motion and the first two button bytes; 0x80 in a button
// byte reads as pressed.
DIMOUSESTATE Motion(LONG dx, LONG dy, BYTE left = 0, BYTE right = 0) {
  DIMOUSESTATE state = {};
  state.lX = dx;
  state.lY = dy;
  state.rgbButtons[0] = left;
  state.rgbButtons[1] = right;
  return state;
}

// The window centred on a 1024 x 768 screen, the cursor at its origin.
FakeWindows CenteredOn1024x768() {
  // (112, 84) is (1024 - 800) / 2 and (768 - 600) / 2: an 800 x 600 window centred on the screen.
  FakeWindows windows;
  windows.cursor = POINT{0, 0};
  windows.place = POINT{112, 84};
  return windows;
}

// The scoped members route DirectInput and window calls to the scripted fakes for each test's
// lifetime.
class InputTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ScriptedDinput dinput_;
  FakeWindows desk_ = CenteredOn1024x768();
  platform::ScopedDinputApi scopedInput_{&dinput_};
  platform::ScopedWindowApi scopedDesk_{&desk_};
};

// What one Poll reports, trimmed to x, y and the first button.
struct Position {
  int16_t x, y;
  BYTE left;
};

// Poll answers through out-parameters; the wheel and every button but the first are dropped.
Position PollOnce(CDxInput* mouse) {
  int16_t x, y, wheel;
  BYTE b0, b1, b2, b3;
  mouse->Poll(&x, &y, &wheel, &b0, &b1, &b2, &b3);
  return Position{x, y, b0};
}

// The cursor in screen coordinates, and where the pointer then stands in the
// window at (112, 84).
struct CursorCase {
  POINT screen;
  int16_t x, y;
};

// The pointer is the cursor minus the window origin, clamped to 0..800 and 0..600: (902, 84) gives
// 790, 0; (100, 50) gives -12, -34 and so 0, 0; (912, 684) gives 800, 600. The motion (-7, 9)
// given on every read never moves it.
TEST_F(InputTest, PointerIsTheCursorInTheWindowClampedToIt) {
  desk_.cursor = POINT{1500, 900};
  ScriptedMouse& m = dinput_.input.mouse;
  // Device motion that says nothing of the cursor: the pointer ignores it.
  m.reads = {{false, {}}};  // the first read of Create: not acquired yet
  const CursorCase cases[] = {
      {{1500, 900}, 800, 600}, {{902, 84}, 790, 0},  {{872, 114}, 760, 30}, {{100, 50}, 0, 0},
      {{142, 84}, 30, 0},      {{912, 684}, 800, 600}, {{412, 384}, 300, 300},
  };
  // One successful read per case, so no Poll in the loop fails.
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) m.reads.push_back({true, Motion(-7, 9)});
  CDxInput mouse;
  ASSERT_EQ(mouse.Create(nullptr, nullptr, 800, 600), 0);
  EXPECT_EQ(m.cooperativeFlags, DWORD(DISCL_NONEXCLUSIVE | DISCL_FOREGROUND));
  EXPECT_EQ(m.acquires, 1) << "the failed first read asks for the device";
  EXPECT_EQ(mouse.pointerX, 1500 - 112) << "the cursor in the window, clamped at the first read";
  EXPECT_EQ(mouse.pointerY, 900 - 84);
  for (const CursorCase& c : cases) {
    desk_.cursor = c.screen;
    Position p = PollOnce(&mouse);
    EXPECT_EQ(p.x, c.x) << c.screen.x << "," << c.screen.y;
    EXPECT_EQ(p.y, c.y) << c.screen.x << "," << c.screen.y;
  }
}

// Create consumes the first read; the first Poll gets the 0x80 press with the cursor at 100, 50 in
// the window; the two reads after it fail. A failed read keeps the last good position and buttons,
// even though the cursor has moved, and asks for the device again.
TEST_F(InputTest, FailedReadsReportTheLastGoodOne) {
  ScriptedMouse& m = dinput_.input.mouse;
  m.reads = {{true, Motion(0, 0)}, {true, Motion(100, 50, 0x80)}, {false, {}}, {false, {}}};
  desk_.cursor = POINT{212, 134};
  CDxInput mouse;
  ASSERT_EQ(mouse.Create(nullptr, nullptr, 800, 600), 0);
  Position before = PollOnce(&mouse);  // the state Create read is not the last good Poll
  EXPECT_EQ(before.x, 100);
  EXPECT_EQ(before.left, 0x80);
  int acquires = m.acquires;
  desk_.cursor = POINT{600, 500};  // moved while the window has no focus
  for (int i = 0; i < 2; ++i) {
    Position p = PollOnce(&mouse);
    EXPECT_EQ(p.x, 100);
    EXPECT_EQ(p.y, 50);
    EXPECT_EQ(p.left, 0x80) << "a button down at the last good read still reads down";
  }
  EXPECT_EQ(m.acquires, acquires + 2) << "asked again on every failed read";
}

// Nothing succeeds here, so only the cursor counts: 117 - 112 and 90 - 84 give 5, 6, and the
// button reads 0.
TEST_F(InputTest, BeforeAnyGoodReadTheButtonsAreUp) {
  desk_.cursor = POINT{117, 90};
  CDxInput mouse;
  ASSERT_EQ(mouse.Create(nullptr, nullptr, 800, 600), 0);
  Position p = PollOnce(&mouse);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  EXPECT_EQ(p.left, 0);
}

// releasedInput and unacquired are how many times the teardown should release DirectInput and
// unacquire the device.
struct SetUpFailure {
  const char* name;
  int step;  // 0: DirectInput, 1: device, 2: format, 3: cooperative level
  int releasedInput, unacquired;
};

// Each case fails one set-up step. The inner block destroys the CDxInput, so the counts after it
// include its teardown: DirectInput is released once it exists, and the device is unacquired once
// it was created.
TEST_F(InputTest, EachSetUpFailureIsNonzeroAndTheTeardownCallsOnlyWhatExists) {
  const SetUpFailure cases[] = {
      {"DirectInput8Create", 0, 0, 0},
      {"CreateDevice", 1, 1, 0},
      {"SetDataFormat", 2, 1, 1},
      {"SetCooperativeLevel", 3, 1, 1},
  };
  for (const SetUpFailure& c : cases) {
    // A new fake per case, so each case's counts start at zero.
    ScriptedDinput dinput;
    platform::ScopedDinputApi scoped(&dinput);
    if (c.step == 0) dinput.createResult = E_FAIL;
    if (c.step == 1) dinput.input.deviceResult = DIERR_DEVICENOTREG;
    if (c.step == 2) dinput.input.mouse.formatResult = DIERR_INVALIDPARAM;
    if (c.step == 3) dinput.input.mouse.levelResult = DIERR_INVALIDPARAM;
    {
      CDxInput mouse;
      EXPECT_NE(mouse.Create(nullptr, nullptr, 800, 600), 0) << c.name;
    }
    EXPECT_EQ(dinput.input.released, c.releasedInput) << c.name;
    EXPECT_EQ(dinput.input.mouse.unacquires, c.unacquired) << c.name;
  }
}

// The gestures on a launcher object whose update has ended; the stand-in
// client is the installation's Orvanel.exe.
class GestureTest : public InputTest {
 protected:
  // The URL fake is installed only while CMain is built; the test waits for the download worker,
  // so every gesture runs on a launcher whose update has ended.
  void SetUp() override {
    platform::ScopedUrlmonApi noServer(&server_);
    main_ = std::make_unique<CMain>();
    main_->download->WaitForWorker();
    setenv("ORVANEL_CLIENT_SECONDS", "0", 1);
  }
  void TearDown() override {
    delete main_->download;
    main_->download = nullptr;
  }
  void InstallClient() {
    // Copied and made executable, so a launch can actually start it.
    WriteFile("Orvanel.exe", ReadFile(STAND_IN_CLIENT));
    chmod("Orvanel.exe", 0755);
  }
  // Runs one frame's gesture per step.
  void Frames(const std::vector<Position>& steps, BYTE right = 0) {
    // Each position is one HandlePointer call, with the same right button byte on every frame.
    for (const Position& p : steps) main_->HandlePointer(p.x, p.y, p.left, right);
  }
  bool Launched() { return FileExists("client-command-line.txt"); }

  FakeUrlmon server_;
  std::unique_ptr<CMain> main_;
};

// The pointer in window coordinates: once the window has moved, the same
// cursor reads the grabbed spot again.
TEST_F(GestureTest, DragMovesTheWindowByThePointersMotionFromTheSecondFrame) {
  // The first press records the anchor (100, 100). Each later frame moves the window by pointer
  // minus anchor: (+10, -5), (+10, -3), (+10, -2), then (0, 0), so the place ends at 112 + 30, 84
  // - 10, with four moves.
  Frames({{100, 100, 0x80}});
  EXPECT_EQ(desk_.moves, 0) << "the first frame only records the anchor";
  Frames({{110, 95, 0x80}, {110, 97, 0x80}, {110, 98, 0x80}, {100, 100, 0x80}});
  EXPECT_EQ(desk_.place->x, 112 + 30);
  EXPECT_EQ(desk_.place->y, 84 - 10);
  EXPECT_EQ(desk_.moves, 4) << "also a step without motion sets the place";
  EXPECT_EQ(main_->anchorX, 100) << "the grabbed spot of the window";
  EXPECT_EQ(main_->anchorY, 100);
}

// Through the mouse: the window follows the cursor and the pointer stays on
// the same spot of the window, where the press was.
TEST_F(GestureTest, DraggedWindowFollowsTheCursor) {
  // Create consumes the failing read; then the button is held for seven reads and released on the
  // eighth. The press lands at 412 - 112, 384 - 84 = 300, 300, and each cursor step moves the
  // window by as much, so the pointer stays at 300, 300 and the window ends at 442 - 300, 374 -
  // 300.
  ScriptedMouse& m = dinput_.input.mouse;
  m.reads = {{false, {}}};
  for (int i = 0; i < 8; ++i) m.reads.push_back({true, Motion(0, 0, i < 7 ? 0x80 : 0)});
  ASSERT_EQ(main_->mouse.Create(nullptr, nullptr, 800, 600), 0);
  const POINT path[] = {{412, 384}, {422, 380}, {432, 376}, {442, 374}, {442, 374}, {442, 374},
                        {442, 374}, {442, 374}};
  for (const POINT& cursor : path) {
    desk_.cursor = cursor;
    Position p = PollOnce(&main_->mouse);
    EXPECT_EQ(p.x, cursor.x - desk_.place->x) << "the pointer is under the cursor";
    main_->HandlePointer(p.x, p.y, p.left, 0);
    EXPECT_EQ(cursor.x - desk_.place->x, 300) << "the grabbed spot follows the cursor";
    EXPECT_EQ(cursor.y - desk_.place->y, 300);
  }
  EXPECT_EQ(desk_.place->x, 112 + 30);
  EXPECT_EQ(desk_.place->y, 84 - 10);
  EXPECT_EQ(main_->gestureState, 0);
}

TEST_F(GestureTest, RightButtonAloneDoesNotDragBothButtonsDo) {
  // Right alone moves nothing. With both held, 200 anchors, and each 210 is 10 past the anchor in
  // a window that has followed, so two frames move it 20.
  for (int i = 0; i < 3; ++i) main_->HandlePointer(static_cast<int16_t>(100 + 10 * i), 100, 0, 0x80);
  EXPECT_EQ(desk_.moves, 0);
  main_->HandlePointer(120, 100, 0, 0);  // release
  // The cursor 10 further each frame, read in the window that follows it.
  for (int16_t x : {200, 210, 210}) main_->HandlePointer(x, 100, 0x80, 0x80);
  EXPECT_EQ(desk_.place->x, 112 + 20);
}

// A release point, whether the update is done, and whether a launch is expected.
struct ReleaseCase {
  int16_t x, y;
  bool upToDate;
  bool launches;
};

// A launch needs the release inside kPlay, edges included, while the download is up to date; one
// pixel past any edge, or an unfinished update, gives none. The gesture state is back to 0 either
// way.
TEST_F(GestureTest, ReleaseOverPlayStartsTheClientOnceUpToDate) {
  InstallClient();
  const layout::Rectangle& play = layout::kPlay;
  const int16_t right = play.right, bottom = play.bottom, left = play.left, top = play.top;
  const ReleaseCase cases[] = {
      {right, bottom, true, true},      {left, top, true, true},
      {700, 540, true, true},           {int16_t(right + 1), bottom, true, false},
      {right, int16_t(bottom + 1), true, false}, {int16_t(left - 1), top, true, false},
      {700, 540, false, false},
  };
  for (const ReleaseCase& c : cases) {
    remove("client-command-line.txt");
    main_->download->upToDate = c.upToDate ? 1 : 0;
    Frames({{10, 10, 0x80}, {c.x, c.y, 0}});
    EXPECT_EQ(Launched(), c.launches) << c.x << "," << c.y << " upToDate " << c.upToDate;
    EXPECT_EQ(main_->gestureState, 0);
  }
  EXPECT_EQ(ReadFile("client-command-line.txt"), "");
}

TEST_F(GestureTest, LaunchHidesTheWindowAndPassesTheCommandLine) {
  InstallClient();
  main_->download->upToDate = 0;
  Frames({{700, 540, 0x80}});
  // Only the state at release counts.
  main_->download->upToDate = 1;  // the update completes while the button is down
  Frames({{700, 540, 0}});
  EXPECT_EQ(desk_.hides, 1);
  EXPECT_EQ(ReadFile("client-command-line.txt"), "Orvanel Launcher");
}

TEST_F(GestureTest, RightClickOnPlayCountsToo) {
  InstallClient();
  main_->download->upToDate = 1;
  // A right-button press and release over Play launches as the left does.
  main_->HandlePointer(700, 540, 0, 0x80);
  main_->HandlePointer(700, 540, 0, 0);
  EXPECT_TRUE(Launched());
}

TEST_F(GestureTest, MissingClientIsAnErrorWithTheErrorIcon) {
  // Without Orvanel.exe, the window is still hidden first, then the error box appears.
  main_->download->upToDate = 1;
  Frames({{700, 540, 0x80}, {700, 540, 0}});
  EXPECT_EQ(desk_.hides, 1) << "hidden before the start";
  EXPECT_EQ(desk_.BoxTexts(), std::vector<std::string>{"Failed to execute game client."});
  EXPECT_EQ(desk_.BoxIcons(), std::vector<UINT>{MB_ICONERROR});
}

}  // namespace
