// The user-interface family as the tests script it: message boxes recorded
// instead of shown; the cursor, the window's place and the screen's size set
// by the test; window creation recorded (and refused on request); a step run
// on the nth turn of the loop that finds the queue empty. What a test does
// not set goes to the real backend.
#ifndef ORVANEL_TESTS_SUPPORT_FAKE_WINDOWS_H_
#define ORVANEL_TESTS_SUPPORT_FAKE_WINDOWS_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/window.h"

class FakeWindows : public platform::WindowApiWrapper {
 public:
  struct Box {
    HWND owner;
    std::string text;
    std::string caption;
    UINT flags;
  };

  int MessageBox(HWND owner, const char* text, const char* caption, UINT flags) override;
  HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title, DWORD style,
                      int x, int y, int width, int height, HINSTANCE instance) override;
  BOOL ShowWindow(HWND window, int command) override;
  int GetSystemMetrics(int index) override;
  BOOL PeekMessage(MSG* message, UINT remove) override;
  BOOL GetCursorPos(POINT* point) override;
  BOOL ScreenToClient(HWND window, POINT* point) override;
  BOOL GetWindowRect(HWND window, RECT* rect) override;
  BOOL SetWindowPos(HWND window, int x, int y, UINT flags) override;

  // The texts and icons of the boxes shown so far.
  std::vector<std::string> BoxTexts() const;
  std::vector<UINT> BoxIcons() const;

  std::vector<Box> boxes;
  // Where the cursor is on the screen, once set.
  std::optional<POINT> cursor;
  // The window's top-left corner on the screen, once set: GetWindowRect,
  // SetWindowPos and ScreenToClient then work on it alone.
  std::optional<POINT> place;
  int moves = 0;
  int hides = 0;
  // The primary screen's size, once set.
  int screenWidth = 0, screenHeight = 0;
  // What CreateWindowEx was asked for, and the window it made.
  std::string createdClass, createdTitle;
  DWORD createdStyle = 0, createdExStyle = 0;
  int createdX = 0, createdY = 0, createdWidth = 0, createdHeight = 0;
  bool refuseWindow = false;
  HWND window = nullptr;
  // Runs on the stepOnTurn-th turn that finds the queue empty.
  std::function<void(HWND)> step;
  int stepOnTurn = 3;
  int emptyTurns = 0;
};

#endif  // ORVANEL_TESTS_SUPPORT_FAKE_WINDOWS_H_
