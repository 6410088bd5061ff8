// User-interface services of the Linux layer on SDL2: the window class and
// window, the thread's message queue, message boxes and the primary display.
//
// The queue follows Windows: the window manager's close request arrives as
// WM_CLOSE, Alt+F4 as WM_SYSKEYDOWN, and DefWindowProcA turns both into
// DestroyWindow, which sends WM_DESTROY. A termination signal (SIGINT,
// SIGTERM) closes every window the same way.
#ifndef ORVANEL_PLATFORM_LINUX_WINDOW_H_
#define ORVANEL_PLATFORM_LINUX_WINDOW_H_

#include "platform/linux/backend.h"
#include "platform/linux/kernel.h"
#include "platform/linux/message_box.h"
#include "platform/linux/scoped_api.h"
#include "platform/linux/types.h"

// Declared only, so callers of SdlWindowOf and AnyLiveWindow need not include SDL's headers.
struct SDL_Window;

// The procedure a class registers through lpfnWndProc; each HWND__ keeps one in its procedure
// field.
typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

// Laid out as Win32's, so code written for Windows fills it unchanged; of its fields, a registered
// WindowClass can hold only the procedure and the style, since it has no other member.
typedef struct tagWNDCLASSEXA {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCSTR lpszMenuName;
  LPCSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXA;

// One entry of the UI thread's queue, which UserState keeps as a deque of these in arrival order;
// time and pt follow Win32's layout.
typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG;

#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSCOMMAND 0x0112
// With WM_SYSCOMMAND, SC_CLOSE is the system menu's close; VK_F4 is the key code that a
// WM_SYSKEYDOWN for Alt+F4 carries in wParam.
#define SC_CLOSE 0xF060
#define VK_F4 0x73

// The last argument of PeekMessageA: with PM_NOREMOVE the message stays at the head of the queue,
// so the next peek returns it again.
#define PM_NOREMOVE 0
#define PM_REMOVE 1

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define SWP_NOSIZE 0x0001
// A null handle; the backend's SetWindowPos has no insertAfter, width or height parameter, so only
// the position and the flags reach it.
#define HWND_TOP ((HWND)0)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

#define CS_VREDRAW 0x0001
#define CS_HREDRAW 0x0002
#define CS_DBLCLKS 0x0008
#define CS_OWNDC 0x0020

#define WS_POPUP 0x80000000u
#define WS_SYSMENU 0x00080000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_VISIBLE 0x10000000u

#define IDOK 1

// Both ids are 32512; which resource is meant comes only from the loader that receives it,
// LoadIconA or LoadCursorA.
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDC_ARROW MAKEINTRESOURCEA(32512)

// The Win32 names the program calls; WindowApi below has one virtual method for each of these
// calls, some with fewer parameters.
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);
HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR name);
HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR name);
ATOM WINAPI RegisterClassExA(const WNDCLASSEXA* windowClass);
// parent, menu and parameter have no counterpart in the backend's CreateWindowEx, which keeps only
// the instance of the three handles.
HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title,
                            DWORD style, int x, int y, int width, int height,
                            HWND parent, HMENU menu, HINSTANCE instance,
                            LPVOID parameter);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI ShowWindow(HWND window, int command);
BOOL WINAPI UpdateWindow(HWND window);
int WINAPI GetSystemMetrics(int index);
// window, first and last have no counterpart in the backend's PeekMessage, which takes only the
// message and remove, so no filter by window or by message range can reach the backend.
BOOL WINAPI PeekMessageA(MSG* message, HWND window, UINT first, UINT last,
                         UINT remove);
BOOL WINAPI TranslateMessage(const MSG* message);
LRESULT WINAPI DispatchMessageA(const MSG* message);
LRESULT WINAPI SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
LRESULT WINAPI DefWindowProcA(HWND window, UINT message, WPARAM wParam,
                              LPARAM lParam);
BOOL WINAPI GetCursorPos(POINT* point);
BOOL WINAPI ScreenToClient(HWND window, POINT* point);
BOOL WINAPI GetWindowRect(HWND window, RECT* rect);
BOOL WINAPI SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height,
                         UINT flags);

// The system's entry point, which the layer's main calls.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine,
                   int show);

namespace platform {

// The user-interface family's backend; see KernelApi for the pattern.
class WindowApi : public Backend<WindowApi> {
 public:
  // Lets a backend be destroyed through a WindowApi pointer.
  virtual ~WindowApi() = default;

  // Takes only the name: the instance argument of LoadIconA and LoadCursorA does not reach the
  // backend.
  virtual HICON LoadIcon(const char* name) = 0;
  virtual HCURSOR LoadCursor(const char* name) = 0;
  virtual ATOM RegisterClassEx(const WNDCLASSEXA* windowClass) = 0;
  virtual BOOL DestroyWindow(HWND window) = 0;
  virtual BOOL UpdateWindow(HWND window) = 0;
  virtual BOOL TranslateMessage(const MSG* message) = 0;
  virtual LRESULT DispatchMessage(const MSG* message) = 0;
  virtual LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;
  virtual LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

  virtual int MessageBox(HWND owner, const char* text, const char* caption,
                         UINT flags) = 0;
  virtual HWND CreateWindowEx(DWORD exStyle, const char* className,
                              const char* title, DWORD style, int x, int y,
                              int width, int height, HINSTANCE instance) = 0;
  virtual BOOL ShowWindow(HWND window, int command) = 0;
  virtual int GetSystemMetrics(int index) = 0;
  // In the default backend, PeekQueued pumps SDL's events before it takes a message, so events
  // become messages only while something keeps peeking.
  virtual BOOL PeekMessage(MSG* message, UINT remove) = 0;
  virtual BOOL GetCursorPos(POINT* point) = 0;
  virtual BOOL ScreenToClient(HWND window, POINT* point) = 0;
  virtual BOOL GetWindowRect(HWND window, RECT* rect) = 0;
  virtual BOOL SetWindowPos(HWND window, int x, int y, UINT flags) = 0;

  static WindowApi* Default();  // on SDL2
};

// Forwards every call to target_ unchanged, so a subclass overrides just the calls it means to
// change and the rest pass through to the wrapped backend.
class WindowApiWrapper : public WindowApi {
 public:
  // The default argument is evaluated at each construction, so the wrapper binds to whichever
  // backend WindowApi::Current() returns at that moment and keeps it even if another becomes
  // current later.
  explicit WindowApiWrapper(WindowApi* target = WindowApi::Current())
      : target_(target) {}

  HICON LoadIcon(const char* name) override { return target_->LoadIcon(name); }
  HCURSOR LoadCursor(const char* name) override { return target_->LoadCursor(name); }
  ATOM RegisterClassEx(const WNDCLASSEXA* windowClass) override {
    return target_->RegisterClassEx(windowClass);
  }
  BOOL DestroyWindow(HWND window) override { return target_->DestroyWindow(window); }
  BOOL UpdateWindow(HWND window) override { return target_->UpdateWindow(window); }
  BOOL TranslateMessage(const MSG* message) override { return target_->TranslateMessage(message); }
  LRESULT DispatchMessage(const MSG* message) override { return target_->DispatchMessage(message); }
  LRESULT SendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return target_->SendMessage(window, message, wParam, lParam);
  }
  BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return target_->PostMessage(window, message, wParam, lParam);
  }
  void PostQuitMessage(int exitCode) override { target_->PostQuitMessage(exitCode); }
  LRESULT DefWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    return target_->DefWindowProc(window, message, wParam, lParam);
  }
  int MessageBox(HWND owner, const char* text, const char* caption,
                 UINT flags) override {
    return target_->MessageBox(owner, text, caption, flags);
  }
  HWND CreateWindowEx(DWORD exStyle, const char* className, const char* title,
                      DWORD style, int x, int y, int width, int height,
                      HINSTANCE instance) override {
    return target_->CreateWindowEx(exStyle, className, title, style, x, y, width,
                                   height, instance);
  }
  BOOL ShowWindow(HWND window, int command) override {
    return target_->ShowWindow(window, command);
  }
  int GetSystemMetrics(int index) override { return target_->GetSystemMetrics(index); }
  BOOL PeekMessage(MSG* message, UINT remove) override {
    return target_->PeekMessage(message, remove);
  }
  BOOL GetCursorPos(POINT* point) override { return target_->GetCursorPos(point); }
  BOOL ScreenToClient(HWND window, POINT* point) override {
    return target_->ScreenToClient(window, point);
  }
  BOOL GetWindowRect(HWND window, RECT* rect) override {
    return target_->GetWindowRect(window, rect);
  }
  BOOL SetWindowPos(HWND window, int x, int y, UINT flags) override {
    return target_->SetWindowPos(window, x, y, flags);
  }

 private:
  // The wrapper never deletes it, so the wrapped backend must outlive the wrapper.
  WindowApi* target_;
};

using ScopedWindowApi = ScopedApi<WindowApi>;

// For the other families of the layer (the Direct3D device presents into the
// window, the mouse asks whether it has the focus): the SDL window behind a
// handle, or nullptr.
SDL_Window* SdlWindowOf(HWND window);
// Some live window of the process, or nullptr: a way to the display.
SDL_Window* AnyLiveWindow();

// Starts SDL's video subsystem once; false where no display can be opened.
bool StartVideo();

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_WINDOW_H_
