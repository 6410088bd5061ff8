// CDxInput: the mouse read through DirectInput and the cursor, its
// failures and its set-up.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "input/dx_input.h"
#include "support/pointer_fixture.h"

namespace {

using InputTest = PointerTest;

// The cursor in screen coordinates, and where the pointer then stands in the
// window at (112, 84).
struct CursorCase {
  POINT screen;
  int16_t x, y;
};

TEST_F(InputTest, PointerIsTheCursorInTheWindowClampedToIt) {
  desk_.cursor = POINT{1500, 900};
  ScriptedMouse& m = dinput_.input.mouse;
  // Device motion that says nothing of the cursor: the pointer ignores it.
  m.reads = {{false, {}}};  // the first read of Create: not acquired yet
  const CursorCase cases[] = {
      {{1500, 900}, 800, 600}, {{902, 84}, 790, 0},  {{872, 114}, 760, 30}, {{100, 50}, 0, 0},
      {{142, 84}, 30, 0},      {{912, 684}, 800, 600}, {{412, 384}, 300, 300},
  };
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

TEST_F(InputTest, BeforeAnyGoodReadTheButtonsAreUp) {
  desk_.cursor = POINT{117, 90};
  CDxInput mouse;
  ASSERT_EQ(mouse.Create(nullptr, nullptr, 800, 600), 0);
  Position p = PollOnce(&mouse);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 6);
  EXPECT_EQ(p.left, 0);
}

struct SetUpFailure {
  const char* name;
  int step;  // 0: DirectInput, 1: device, 2: format, 3: cooperative level
  int releasedInput, unacquired;
};

TEST_F(InputTest, EachSetUpFailureIsNonzeroAndTheTeardownCallsOnlyWhatExists) {
  const SetUpFailure cases[] = {
      {"DirectInput8Create", 0, 0, 0},
      {"CreateDevice", 1, 1, 0},
      {"SetDataFormat", 2, 1, 1},
      {"SetCooperativeLevel", 3, 1, 1},
  };
  for (const SetUpFailure& c : cases) {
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

}  // namespace
