// The UI thread's message queue on SDL2. SDL's events become the messages
// Windows would post for them when PeekMessageA pumps them: the window
// manager's close request is WM_CLOSE, Alt+F4 WM_SYSKEYDOWN, a termination
// signal WM_CLOSE to every window. DefWindowProcA turns the close into
// DestroyWindow, which sends WM_DESTROY.
#include <SDL.h>

#include "platform/linux/window.h"
#include "platform/linux/window_state.h"

namespace platform {

void Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m = {};
  m.hwnd = window;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = SDL_WasInit(SDL_INIT_TIMER) ? SDL_GetTicks() : 0;
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.queue.push_back(m);
}

// Turns one SDL event into the message Windows would post for it.
void QueueEvent(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
        HWND window = WindowOfSdl(event.window.windowID);
        if (window != nullptr) Post(window, WM_CLOSE, 0, 0);
      }
      if (event.window.event == SDL_WINDOWEVENT_SHOWN) {
        // Only a mapped window can take the focus that showing it promised.
        SDL_Window* shown = SDL_GetWindowFromID(event.window.windowID);
        if (shown != nullptr) SDL_SetWindowInputFocus(shown);
      }
      break;
    case SDL_MOUSEBUTTONDOWN: {
      // A click activates the window it lands on, as on Windows; without a
      // window manager nothing else would give the focus back.
      SDL_Window* clicked = SDL_GetWindowFromID(event.button.windowID);
      if (clicked != nullptr && WindowOfSdl(event.button.windowID) != nullptr) {
        SDL_RaiseWindow(clicked);
        SDL_SetWindowInputFocus(clicked);
      }
      break;
    }
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_F4 && (event.key.keysym.mod & KMOD_ALT)) {
        HWND window = WindowOfSdl(event.key.windowID);
        // Bit 29 of lParam: the Alt key was down.
        if (window != nullptr) Post(window, WM_SYSKEYDOWN, VK_F4, LPARAM(1) << 29);
      }
      break;
    case SDL_QUIT: {
      std::vector<HWND> live;
      {
        UserState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        for (const auto& w : state.windows) {
          if (!w->destroyed) live.push_back(w.get());
        }
      }
      for (HWND window : live) Post(window, WM_CLOSE, 0, 0);
      break;
    }
    default:
      break;
  }
}

BOOL PeekQueued(MSG* message, UINT remove) {
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) QueueEvent(event);
  }
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.queue.empty()) {
    *message = state.queue.front();
    if (remove & PM_REMOVE) state.queue.pop_front();
    return TRUE;
  }
  if (state.quitPending) {
    *message = MSG();
    message->message = WM_QUIT;
    message->wParam = static_cast<WPARAM>(state.quitCode);
    if (remove & PM_REMOVE) state.quitPending = false;
    return TRUE;
  }
  return FALSE;
}

LRESULT SdlDispatchMessage(const MSG* message) {
  if (message == nullptr || !IsLive(message->hwnd)) return 0;
  return message->hwnd->procedure(message->hwnd, message->message, message->wParam,
                                  message->lParam);
}

LRESULT SdlSendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!IsLive(window)) return 0;
  return window->procedure(window, message, wParam, lParam);
}

BOOL SdlPostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window != nullptr && !IsLive(window)) return FALSE;
  Post(window, message, wParam, lParam);
  return TRUE;
}

void SdlPostQuitMessage(int exitCode) {
  UserState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.quitPending = true;
  state.quitCode = exitCode;
}

LRESULT SdlDefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_SYSKEYDOWN:
      if (wParam == VK_F4 && (lParam & (LPARAM(1) << 29))) {
        SendMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0);
      }
      return 0;
    case WM_SYSCOMMAND:
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(window, WM_CLOSE, 0, 0);
      return 0;
    default:
      return 0;
  }
}

}  // namespace platform

using platform::WindowApi;

BOOL WINAPI TranslateMessage(const MSG* message) {
  return WindowApi::Current()->TranslateMessage(message);
}

LRESULT WINAPI DispatchMessageA(const MSG* message) {
  return WindowApi::Current()->DispatchMessage(message);
}

LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowApi::Current()->SendMessage(window, message, wParam, lParam);
}

BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowApi::Current()->PostMessage(window, message, wParam, lParam);
}

void WINAPI PostQuitMessage(int exitCode) { WindowApi::Current()->PostQuitMessage(exitCode); }

LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowApi::Current()->DefWindowProc(window, message, wParam, lParam);
}
