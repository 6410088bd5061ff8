// What the mouse tests and the gesture tests share: a scripted DirectInput
// mouse, a desk of fake windows with the launcher window centred on a
// 1024 x 768 screen, and a pointer read once.
#ifndef ORVANEL_TESTS_SUPPORT_POINTER_FIXTURE_H_
#define ORVANEL_TESTS_SUPPORT_POINTER_FIXTURE_H_

#include <gtest/gtest.h>

#include "input/dx_input.h"
#include "platform/linux/dinput.h"
#include "platform/linux/window.h"
#include "support/fake_dinput.h"
#include "support/fake_windows.h"
#include "support/scratch_dir.h"

inline DIMOUSESTATE Motion(LONG dx, LONG dy, BYTE left = 0, BYTE right = 0) {
  DIMOUSESTATE state = {};
  state.lX = dx;
  state.lY = dy;
  state.rgbButtons[0] = left;
  state.rgbButtons[1] = right;
  return state;
}

// The window centred on a 1024 x 768 screen, the cursor at its origin.
inline FakeWindows CenteredOn1024x768() {
  FakeWindows windows;
  windows.cursor = POINT{0, 0};
  windows.place = POINT{112, 84};
  return windows;
}

class PointerTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  ScriptedDinput dinput_;
  FakeWindows desk_ = CenteredOn1024x768();
  platform::ScopedDinputApi scopedInput_{&dinput_};
  platform::ScopedWindowApi scopedDesk_{&desk_};
};

struct Position {
  int16_t x, y;
  BYTE left;
};

inline Position PollOnce(CDxInput* mouse) {
  int16_t x, y, wheel;
  BYTE b0, b1, b2, b3;
  mouse->Poll(&x, &y, &wheel, &b0, &b1, &b2, &b3);
  return Position{x, y, b0};
}

#endif  // ORVANEL_TESTS_SUPPORT_POINTER_FIXTURE_H_
