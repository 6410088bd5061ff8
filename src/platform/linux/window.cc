// User-interface services on SDL2: window classes and windows, their place
// and visibility, the primary display, the cursor, message boxes. The queue
// is in message_queue.cc, the box itself in message_box.cc.
#include "platform/linux/window.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/dinput.h"
#include "platform/linux/window_state.h"

// The stock icon and cursor: non-null handles that are never drawn.
struct HICON__ {};
static HICON__ stockResource;

namespace platform {
namespace {

const DWORD kErrorClassAlreadyExists = 1410;
const DWORD kErrorCannotFindClass = 1407;
const DWORD kErrorInvalidWindowHandle = 1400;

}  // namespace

UserState& State() {
  static UserState state;
  return state;
}

bool IsLive(HWND window) {
  if (window == nullptr) return false;
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const auto& w : state.windows) {
    if (w.get() == window) return !w->destroyed;
  }
  return false;
}

HWND WindowOfSdl(Uint32 id) {
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  for (const auto& w : state.windows) {
    if (!w->destroyed && w->sdl != nullptr && SDL_GetWindowID(w->sdl) == id) {
      return w.get();
    }
  }
  return nullptr;
}

void Activate(SDL_Window* window) {
  SDL_RaiseWindow(window);
  SDL_SetWindowInputFocus(window);
}

HICON SdlLoadIcon(LPCSTR name) {
  return name == IDI_APPLICATION ? &stockResource : nullptr;
}

HCURSOR SdlLoadCursor(LPCSTR name) {
  return name == IDC_ARROW ? &stockResource : nullptr;
}

ATOM SdlRegisterClassEx(const WNDCLASSEXA* windowClass) {
  if (windowClass == nullptr || windowClass->cbSize != sizeof(WNDCLASSEXA) ||
      windowClass->lpszClassName == nullptr || windowClass->lpfnWndProc == nullptr) {
    SetLastError(87);  // ERROR_INVALID_PARAMETER
    return 0;
  }
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  std::string name = windowClass->lpszClassName;
  if (state.classes.count(name) != 0) {
    SetLastError(kErrorClassAlreadyExists);
    return 0;
  }
  state.classes[name] = WindowClass{windowClass->lpfnWndProc, windowClass->style};
  return state.nextAtom++;
}

BOOL SdlDestroyWindow(HWND window) {
  if (!IsLive(window)) {
    SetLastError(kErrorInvalidWindowHandle);
    return FALSE;
  }
  // As on Windows, the procedure hears of the destruction while the window
  // still exists, so that what draws into it can be released first.
  SDL_HideWindow(window->sdl);
  window->procedure(window, WM_DESTROY, 0, 0);
  {
    UserState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    window->destroyed = true;
  }
  SDL_DestroyWindow(window->sdl);
  window->sdl = nullptr;
  return TRUE;
}

namespace {

class SdlWindows : public WindowApi {
 public:
  HICON LoadIcon(const char* name) override { return SdlLoadIcon(name); }
  HCURSOR LoadCursor(const char* name) override { return SdlLoadCursor(name); }
  ATOM RegisterClassEx(const WNDCLASSEXA* windowClass) override {
    return SdlRegisterClassEx(windowClass);
  }
  BOOL DestroyWindow(HWND window) override { return SdlDestroyWindow(window); }
  BOOL UpdateWindow(HWND window) override { return IsLive(window) ? TRUE : FALSE; }
  // The launcher handles no character input, so there is nothing to translate.
  BOOL TranslateMessage(const MSG*) override { return FALSE; }
  LRESULT DispatchMessage(const MSG* message) override { return SdlDispatchMessage(message); }
  LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return SdlSendMessage(window, message, wParam, lParam);
  }
  BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return SdlPostMessage(window, message, wParam, lParam);
  }
  void PostQuitMessage(int exitCode) override { SdlPostQuitMessage(exitCode); }
  LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return SdlDefWindowProc(window, message, wParam, lParam);
  }
  int MessageBox(HWND owner, const char* text, const char* caption,
                 UINT flags) override {
    // Said on stderr first, so that a player at a terminal and the tests see
    // it even where no box can be shown.
    fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "",
            text != nullptr ? text : "");
    fflush(stderr);
    if (!HasDisplay() || !StartVideo()) return IDOK;
    if (ShowMessageBox(SdlWindowOf(owner), caption, text, flags, QueueEvent)) return IDOK;
    // No font at all: SDL's own box, which may still find core X fonts.
    Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
    if ((flags & 0xF0) == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
    if ((flags & 0xF0) == MB_ICONWARNING) kind = SDL_MESSAGEBOX_WARNING;
    SDL_ShowSimpleMessageBox(kind, caption, text, SdlWindowOf(owner));
    return IDOK;
  }

  HWND CreateWindowEx(DWORD, const char* className, const char* title,
                      DWORD style, int x, int y, int width, int height,
                      HINSTANCE) override {
    WNDPROC procedure = nullptr;
    {
      UserState& state = State();
      std::lock_guard<std::mutex> hold(state.lock);
      auto found = className != nullptr ? state.classes.find(className)
                                        : state.classes.end();
      if (found == state.classes.end()) {
        SetLastError(kErrorCannotFindClass);
        return nullptr;
      }
      procedure = found->second.procedure;
    }
    if (!StartVideo()) return nullptr;
    Uint32 flags = (style & WS_VISIBLE) ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
    if (style & WS_POPUP) flags |= SDL_WINDOW_BORDERLESS;
    SDL_Window* sdl = SDL_CreateWindow(title != nullptr ? title : "", x, y, width,
                                       height, flags);
    if (sdl == nullptr) return nullptr;
    auto window = std::make_unique<HWND__>();
    window->sdl = sdl;
    window->procedure = procedure;
    HWND handle = window.get();
    UserState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.windows.push_back(std::move(window));
    return handle;
  }

  BOOL ShowWindow(HWND window, int command) override {
    if (!IsLive(window)) return FALSE;
    bool wasVisible = (SDL_GetWindowFlags(window->sdl) & SDL_WINDOW_SHOWN) != 0;
    if (command == SW_HIDE) {
      SDL_HideWindow(window->sdl);
    } else {
      SDL_ShowWindow(window->sdl);
      Activate(window->sdl);
    }
    return wasVisible ? TRUE : FALSE;
  }

  BOOL GetCursorPos(POINT* point) override {
    if (point == nullptr || !StartVideo()) return FALSE;
    int x, y;
    GlobalMouseState(&x, &y);
    point->x = x;
    point->y = y;
    return TRUE;
  }

  // From where SDL last placed the window or heard it was moved to: the
  // same place GetWindowRect and SetWindowPos work with, so a drag stays in
  // step with itself.
  BOOL ScreenToClient(HWND window, POINT* point) override {
    if (!IsLive(window) || point == nullptr) return FALSE;
    int x, y;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    point->x -= x;
    point->y -= y;
    return TRUE;
  }

  BOOL GetWindowRect(HWND window, RECT* rect) override {
    if (!IsLive(window) || rect == nullptr) return FALSE;
    int x, y, w, h;
    SDL_GetWindowPosition(window->sdl, &x, &y);
    SDL_GetWindowSize(window->sdl, &w, &h);
    *rect = RECT{x, y, x + w, y + h};
    return TRUE;
  }

  // Moves the window and, as SetWindowPos without SWP_NOZORDER and
  // SWP_NOACTIVATE does, raises and activates it.
  BOOL SetWindowPos(HWND window, int x, int y, UINT) override {
    if (!IsLive(window)) return FALSE;
    SDL_SetWindowPosition(window->sdl, x, y);
    Activate(window->sdl);
    return TRUE;
  }

  int GetSystemMetrics(int index) override {
    if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
    SDL_Rect bounds;
    if (!StartVideo() || SDL_GetDisplayBounds(0, &bounds) != 0) return 0;
    return index == SM_CXSCREEN ? bounds.w : bounds.h;
  }

  BOOL PeekMessage(MSG* message, UINT remove) override { return PeekQueued(message, remove); }

 private:
  // SDL shows its boxes through X11 (or Wayland); without either it would
  // only fail, so the box is not even tried.
  static bool HasDisplay() {
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') ||
           (wayland != nullptr && wayland[0] != '\0');
  }
};

}  // namespace

WindowApi* WindowApi::Default() {
  static SdlWindows windows;
  return &windows;
}


SDL_Window* SdlWindowOf(HWND window) { return IsLive(window) ? window->sdl : nullptr; }

SDL_Window* AnyLiveWindow() {
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  SDL_Window* any = nullptr;
  for (const auto& w : state.windows) {
    if (!w->destroyed) any = w->sdl;
  }
  return any;
}

bool StartVideo() {
  static bool started = [] {
    // The launcher decides itself when to end: a closed last window or a
    // termination signal becomes WM_CLOSE, never a quit behind its back.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // Without a Wayland session, probing Wayland only prints a stray
    // "XDG_RUNTIME_DIR is invalid" to the player's terminal: X11 it is.
    const char* wayland = getenv("WAYLAND_DISPLAY");
    if (wayland == nullptr || wayland[0] == '\0') SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return false;
    // Without a display SDL falls back to a driver that shows nothing: a
    // window nobody can see is a window that could not be made. A driver
    // asked for by name (SDL_VIDEODRIVER, as tests may) is what was wanted.
    const char* asked = getenv("SDL_VIDEODRIVER");
    const char* driver = SDL_GetCurrentVideoDriver();
    bool unseen = driver != nullptr && (strcmp(driver, "offscreen") == 0 ||
                                        strcmp(driver, "dummy") == 0 ||
                                        strcmp(driver, "evdev") == 0);
    if (unseen && (asked == nullptr || asked[0] == '\0')) {
      SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
      return false;
    }
    return true;
  }();
  return started;
}

}  // namespace platform

using platform::WindowApi;

int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags) {
  return WindowApi::Current()->MessageBox(owner, text, caption, flags);
}

HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style,
                            int x, int y, int width, int height, HWND, HMENU,
                            HINSTANCE instance, LPVOID) {
  return WindowApi::Current()->CreateWindowEx(exStyle, className, title, style, x, y,
                                              width, height, instance);
}

HICON WINAPI LoadIconA(HINSTANCE, LPCSTR name) { return WindowApi::Current()->LoadIcon(name); }

HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR name) {
  return WindowApi::Current()->LoadCursor(name);
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass) {
  return WindowApi::Current()->RegisterClassEx(windowClass);
}

BOOL WINAPI DestroyWindow(HWND window) { return WindowApi::Current()->DestroyWindow(window); }

BOOL WINAPI ShowWindow(HWND window, int command) {
  return WindowApi::Current()->ShowWindow(window, command);
}

BOOL WINAPI UpdateWindow(HWND window) { return WindowApi::Current()->UpdateWindow(window); }

int WINAPI GetSystemMetrics(int index) {
  return WindowApi::Current()->GetSystemMetrics(index);
}

BOOL WINAPI PeekMessageA(MSG* message, HWND, UINT, UINT, UINT remove) {
  return WindowApi::Current()->PeekMessage(message, remove);
}

BOOL WINAPI GetCursorPos(POINT* point) { return WindowApi::Current()->GetCursorPos(point); }

BOOL WINAPI ScreenToClient(HWND window, POINT* point) {
  return WindowApi::Current()->ScreenToClient(window, point);
}

BOOL WINAPI GetWindowRect(HWND window, RECT* rect) {
  return WindowApi::Current()->GetWindowRect(window, rect);
}

BOOL WINAPI SetWindowPos(HWND window, HWND, int x, int y, int, int, UINT flags) {
  return WindowApi::Current()->SetWindowPos(window, x, y, flags);
}
