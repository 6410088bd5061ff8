// What the window family's files share (window.cc, message_queue.cc): the
// windows behind the handles, the classes, and the UI thread's queue.
#ifndef ORVANEL_PLATFORM_LINUX_WINDOW_STATE_H_
#define ORVANEL_PLATFORM_LINUX_WINDOW_STATE_H_

#include <SDL.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/window.h"

// A window handle points to one of these. Handles stay valid for the life
// of the process, so a message for a destroyed window is dropped instead of
// reaching freed memory.
struct HWND__ {
  SDL_Window* sdl = nullptr;
  WNDPROC procedure = nullptr;
  bool destroyed = false;
};

namespace platform {

struct WindowClass {
  WNDPROC procedure;
  UINT style;
};

// Everything the user-interface family keeps. Only the UI thread creates
// windows and pumps events; the state is locked so that a post from another
// thread is safe.
struct UserState {
  std::mutex lock;
  std::map<std::string, WindowClass> classes;
  std::vector<std::unique_ptr<HWND__>> windows;
  std::deque<MSG> queue;
  bool quitPending = false;
  int quitCode = 0;
  ATOM nextAtom = 0xC000;
};

UserState& State();
bool IsLive(HWND window);
// The live window of an SDL window id, or nullptr.
HWND WindowOfSdl(Uint32 id);
// Raises the window and gives it the input focus, as showing, moving or
// clicking a window on Windows activates it; without a window manager
// nothing else would.
void Activate(SDL_Window* window);

// The queue (message_queue.cc).
void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Turns one SDL event into the message Windows would post for it.
void QueueEvent(const SDL_Event& event);
// PeekMessageA of the default backend: pumps SDL's events, then takes the
// next message.
BOOL PeekQueued(MSG* message, UINT remove);

// The default backend's calls (window.cc, message_queue.cc).
HICON SdlLoadIcon(LPCSTR name);
HCURSOR SdlLoadCursor(LPCSTR name);
ATOM SdlRegisterClassEx(const WNDCLASSEXA* windowClass);
BOOL SdlDestroyWindow(HWND window);
LRESULT SdlDispatchMessage(const MSG* message);
LRESULT SdlSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SdlPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SdlPostQuitMessage(int exitCode);
LRESULT SdlDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_WINDOW_STATE_H_
