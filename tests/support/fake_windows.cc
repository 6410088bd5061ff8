/*
 * Overrides of the window wrapper that record what the code under test asks for and answer from
 * fields the test sets. Each call goes to WindowApiWrapper when its field is unset. Once place is
 * set, the position calls work on it alone. PeekMessage counts empty polls so that it can run the
 * step callback with the last window made.
 */
#include "support/fake_windows.h"

int FakeWindows::MessageBox(HWND owner, const char* text, const char* caption, UINT flags) {
  // Null texts are stored as empty strings, and every box answers IDOK as if the user accepted it.
  boxes.push_back(Box{owner, text != nullptr ? text : "", caption != nullptr ? caption : "", flags});
  return IDOK;
}

HWND FakeWindows::CreateWindowEx(DWORD exStyle, const char* className, const char* title,
                                 DWORD style, int x, int y, int width, int height,
                                 HINSTANCE instance) {
  // The request is recorded before the refusal check, so a refused window can still be inspected.
  createdClass = className != nullptr ? className : "";
  createdTitle = title != nullptr ? title : "";
  createdStyle = style;
  createdExStyle = exStyle;
  createdX = x;
  createdY = y;
  createdWidth = width;
  createdHeight = height;
  if (refuseWindow) return nullptr;
  window = WindowApiWrapper::CreateWindowEx(exStyle, className, title, style, x, y, width, height,
                                            instance);
  return window;
}

BOOL FakeWindows::ShowWindow(HWND target, int command) {
  if (command == SW_HIDE) ++hides;
  return WindowApiWrapper::ShowWindow(target, command);
}

int FakeWindows::GetSystemMetrics(int index) {
  // A zero width means no size was set. Once set, every index other than SM_CXSCREEN answers
  // screenHeight.
  if (screenWidth == 0) return WindowApiWrapper::GetSystemMetrics(index);
  return index == SM_CXSCREEN ? screenWidth : screenHeight;
}

BOOL FakeWindows::PeekMessage(MSG* message, UINT remove) {
  BOOL got = WindowApiWrapper::PeekMessage(message, remove);
  // Only polls that find nothing advance the count. The step runs when the count equals stepOnTurn
  // (the third by default), and it gets the window that CreateWindowEx last returned.
  if (!got && ++emptyTurns == stepOnTurn && step) step(window);
  return got;
}

BOOL FakeWindows::GetCursorPos(POINT* point) {
  if (!cursor) return WindowApiWrapper::GetCursorPos(point);
  *point = *cursor;
  return TRUE;
}

BOOL FakeWindows::ScreenToClient(HWND target, POINT* point) {
  if (!place) return WindowApiWrapper::ScreenToClient(target, point);
  point->x -= place->x;
  point->y -= place->y;
  return TRUE;
}

BOOL FakeWindows::GetWindowRect(HWND target, RECT* rect) {
  if (!place) return WindowApiWrapper::GetWindowRect(target, rect);
  *rect = RECT{place->x, place->y, place->x + 800, place->y + 600};
  return TRUE;
}

BOOL FakeWindows::SetWindowPos(HWND target, int x, int y, UINT flags) {
  // Counted whether or not a place is set.
  ++moves;
  if (!place) return WindowApiWrapper::SetWindowPos(target, x, y, flags);
  place = POINT{x, y};
  return TRUE;
}

std::vector<std::string> FakeWindows::BoxTexts() const {
  std::vector<std::string> texts;
  for (const Box& box : boxes) texts.push_back(box.text);
  return texts;
}

std::vector<UINT> FakeWindows::BoxIcons() const {
  std::vector<UINT> icons;
  for (const Box& box : boxes) icons.push_back(box.flags);
  return icons;
}
