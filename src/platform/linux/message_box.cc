// MessageBoxA's box: a small window of the layer's own, drawn with SDL_ttf
// and whatever font fontconfig offers. SDL's own box draws with core X
// fonts, which a plain desktop may not have; there it fails and the player
// sees nothing at all.
//
// Modal as on Windows: the call returns when the player presses OK, Enter,
// Space or Escape, or closes the box. Events of other windows that arrive
// meanwhile are queued as their messages, for after the box.
#include "platform/linux/message_box.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/text.h"

namespace platform {
namespace {

const int kPadding = 16;
const int kIconSize = 32;
const int kButtonWidth = 88;
const int kButtonHeight = 26;
const int kTextWidth = 360;  // where the text breaks into lines
const int kFontPixels = 15;

const SDL_Color kFace = {240, 240, 240, 255};
const SDL_Color kInk = {0, 0, 0, 255};
const SDL_Color kButtonFace = {225, 225, 225, 255};
const SDL_Color kButtonEdge = {0, 120, 215, 255};

void SetColour(SDL_Renderer* renderer, SDL_Color c) {
  SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, c.a);
}

// A filled polygon around (cx, cy): a triangle for the warning, a circle for
// the others.
void FillShape(SDL_Renderer* renderer, float cx, float cy, float radius, int corners,
               SDL_Color colour, float turn) {
  // Builds a triangle fan by hand: each corner adds the centre and two rim points, so 3 corners
  // give 9 vertices, drawn without an index list. With y pointing down, a turn of -π/2 puts the
  // first rim point straight above the centre.
  std::vector<SDL_Vertex> vertices;
  for (int i = 0; i < corners; ++i) {
    float a0 = turn + 6.2831853f * i / corners;
    float a1 = turn + 6.2831853f * (i + 1) / corners;
    vertices.push_back({{cx, cy}, colour, {0, 0}});
    vertices.push_back({{cx + radius * std::cos(a0), cy + radius * std::sin(a0)}, colour, {0, 0}});
    vertices.push_back({{cx + radius * std::cos(a1), cy + radius * std::sin(a1)}, colour, {0, 0}});
  }
  SDL_RenderGeometry(renderer, nullptr, vertices.data(), static_cast<int>(vertices.size()),
                     nullptr, 0);
}

// Renders into a texture the caller must destroy and reports its pixel size; a positive wrap
// breaks lines at that width. A failed render returns nullptr and leaves w and h untouched; a
// failed texture also gives nullptr, with the size already set.
SDL_Texture* RenderText(SDL_Renderer* renderer, TTF_Font* font, const std::string& utf8,
                        Uint32 wrap, SDL_Color colour, int* w, int* h) {
  SDL_Surface* surface = wrap > 0 ? TTF_RenderUTF8_Blended_Wrapped(font, utf8.c_str(), colour, wrap)
                                  : TTF_RenderUTF8_Blended(font, utf8.c_str(), colour);
  if (surface == nullptr) return nullptr;
  *w = surface->w;
  *h = surface->h;
  SDL_Texture* texture = SDL_CreateTextureFromSurface(renderer, surface);
  SDL_FreeSurface(surface);
  return texture;
}

// Lays out and draws one box and tells its events from other windows'. It owns the two text
// textures, which must be destroyed before the renderer they were made with.
class Box {
 public:
  Box(SDL_Window* window, SDL_Renderer* renderer, TTF_Font* font, const std::string& text,
      UINT icon)
      : window_(window), renderer_(renderer), icon_(icon & 0xF0) {
    message_ = RenderText(renderer, font, text, kTextWidth, kInk, &textW_, &textH_);
    label_ = RenderText(renderer, font, "OK", 0, kInk, &labelW_, &labelH_);
  }
  ~Box() {
    if (message_ != nullptr) SDL_DestroyTexture(message_);
    if (label_ != nullptr) SDL_DestroyTexture(label_);
  }

  // Three paddings (left, between icon and text, right) plus the icon and the text, at least 160
  // wide: text 200 wide gives 48 + 32 + 200 = 280.
  int Width() const { return kPadding * 3 + kIconSize + std::max(textW_, 160); }
  // Three paddings plus the taller of icon and text plus the button: text 18 high gives 48 + 32 +
  // 26 = 106.
  int Height() const { return kPadding * 3 + std::max(kIconSize, textH_) + kButtonHeight; }
  // Bottom-right corner, one padding in: a 280 × 106 box puts the button at (176, 64).
  SDL_Rect Button() const {
    return SDL_Rect{Width() - kPadding - kButtonWidth, Height() - kPadding - kButtonHeight,
                    kButtonWidth, kButtonHeight};
  }

  void Draw() {
    SetColour(renderer_, kFace);
    SDL_RenderClear(renderer_);
    DrawIcon(kPadding + kIconSize / 2.0f, kPadding + kIconSize / 2.0f);
    // Text shorter than the icon is centred on it: 18 high starts at 16 + 7 = 23. Taller text
    // starts at the padding.
    int textTop = kPadding + std::max(0, (kIconSize - textH_) / 2);
    SDL_Rect where = {kPadding * 2 + kIconSize, textTop, textW_, textH_};
    if (message_ != nullptr) SDL_RenderCopy(renderer_, message_, nullptr, &where);
    SDL_Rect button = Button();
    SetColour(renderer_, kButtonFace);
    SDL_RenderFillRect(renderer_, &button);
    SetColour(renderer_, kButtonEdge);
    SDL_RenderDrawRect(renderer_, &button);
    SDL_Rect label = {button.x + (button.w - labelW_) / 2, button.y + (button.h - labelH_) / 2,
                      labelW_, labelH_};
    if (label_ != nullptr) SDL_RenderCopy(renderer_, label_, nullptr, &label);
    SDL_RenderPresent(renderer_);
  }

  // True once the event dismisses the box.
  bool Dismisses(const SDL_Event& event) const {
    Uint32 id = SDL_GetWindowID(window_);
    // SDL_QUIT dismisses whatever window it came for. A click counts only on release inside the
    // button, so a press alone does nothing.
    switch (event.type) {
      case SDL_QUIT:
        return true;
      case SDL_WINDOWEVENT:
        return event.window.windowID == id && event.window.event == SDL_WINDOWEVENT_CLOSE;
      case SDL_KEYDOWN: {
        SDL_Keycode key = event.key.keysym.sym;
        return event.key.windowID == id && (key == SDLK_RETURN || key == SDLK_KP_ENTER ||
                                            key == SDLK_ESCAPE || key == SDLK_SPACE);
      }
      case SDL_MOUSEBUTTONUP: {
        SDL_Point at = {event.button.x, event.button.y};
        SDL_Rect button = Button();
        return event.button.windowID == id && SDL_PointInRect(&at, &button);
      }
      default:
        return false;
    }
  }

  // Events tagged with this window's ID. SDL_QUIT and any event type not listed count as other
  // windows' and are handed on.
  bool IsOwn(const SDL_Event& event) const {
    Uint32 id = SDL_GetWindowID(window_);
    switch (event.type) {
      case SDL_WINDOWEVENT: return event.window.windowID == id;
      case SDL_KEYDOWN:
      case SDL_KEYUP: return event.key.windowID == id;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: return event.button.windowID == id;
      case SDL_MOUSEMOTION: return event.motion.windowID == id;
      default: return false;
    }
  }

 private:
  void DrawIcon(float cx, float cy) {
    if (icon_ == MB_ICONWARNING) {
      // The triangle is a little larger and lower than the circles, its first corner pointing up.
      FillShape(renderer_, cx, cy + 3, kIconSize / 2.0f + 2, 3, {255, 185, 0, 255}, -1.5707963f);
    } else {
      SDL_Color colour = icon_ == MB_ICONERROR ? SDL_Color{200, 30, 30, 255}
                                               : SDL_Color{0, 103, 192, 255};
      FillShape(renderer_, cx, cy, kIconSize / 2.0f, 32, colour, 0);
    }
    // The mark in the middle of the shape, in the face's contrast.
    SDL_Color markColour = icon_ == MB_ICONWARNING ? kInk : SDL_Color{255, 255, 255, 255};
    SetColour(renderer_, markColour);
    if (icon_ == MB_ICONERROR) {
      // The cross is drawn three times, a pixel apart sideways, for a stroke three pixels wide.
      for (int t = -1; t <= 1; ++t) {
        SDL_RenderDrawLineF(renderer_, cx - 7 + t, cy - 7, cx + 7 + t, cy + 7);
        SDL_RenderDrawLineF(renderer_, cx + 7 + t, cy - 7, cx - 7 + t, cy + 7);
      }
    } else {
      bool warning = icon_ == MB_ICONWARNING;
      // A dot above the bar reads as an i, below it as an exclamation mark.
      SDL_FRect bar = {cx - 1.5f, warning ? cy - 6 : cy - 3, 3, warning ? 10.0f : 11.0f};
      SDL_FRect dot = {cx - 1.5f, warning ? cy + 7 : cy - 9, 3, 3};
      SDL_RenderFillRectF(renderer_, &bar);
      SDL_RenderFillRectF(renderer_, &dot);
    }
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  UINT icon_;
  SDL_Texture* message_ = nullptr;
  SDL_Texture* label_ = nullptr;
  int textW_ = 0, textH_ = 0, labelW_ = 0, labelH_ = 0;
};

// SDL_ttf is initialised only when it isn't yet. An empty path from MatchFont means no font and so
// no box.
TTF_Font* OpenBoxFont() {
  if (!TTF_WasInit() && TTF_Init() != 0) return nullptr;
  std::string path = MatchFont("sans-serif");
  return path.empty() ? nullptr : TTF_OpenFont(path.c_str(), kFontPixels);
}

}  // namespace

bool ShowMessageBox(SDL_Window* owner, const char* caption, const char* text, UINT flags,
                    void (*otherEvent)(const SDL_Event&)) {
  TTF_Font* font = OpenBoxFont();
  if (font == nullptr) return false;
  // Sized to its text: a first window only to measure with.
  SDL_Window* window = SDL_CreateWindow(caption != nullptr ? caption : "", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, 100, 100, SDL_WINDOW_HIDDEN);
  // The renderer must exist before the box, whose text textures are made with it; failing here
  // undoes what was made and reports false.
  SDL_Renderer* renderer =
      window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
  if (renderer == nullptr) {
    if (window != nullptr) SDL_DestroyWindow(window);
    TTF_CloseFont(font);
    return false;
  }
  // SDL_ttf takes UTF-8, so the text is converted from Windows-1252 first; a null text shows an
  // empty box.
  std::string message = Windows1252ToUtf8(text != nullptr ? text : "", text != nullptr ? strlen(text) : 0);
  {
    // The box lives in its own scope so its textures are gone before the renderer is destroyed
    // below.
    Box box(window, renderer, font, message, flags);
    SDL_SetWindowSize(window, box.Width(), box.Height());
    if (owner != nullptr) {
      // Over the middle of the window it belongs to, as on Windows.
      int ox, oy, ow, oh;
      SDL_GetWindowPosition(owner, &ox, &oy);
      SDL_GetWindowSize(owner, &ow, &oh);
      // An owner at (100, 100), 800 × 600, and a 280 × 106 box put it at (360, 347).
      SDL_SetWindowPosition(window, ox + (ow - box.Width()) / 2, oy + (oh - box.Height()) / 2);
      SDL_SetWindowModalFor(window, owner);
    } else {
      SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    bool done = false;
    while (!done) {
      box.Draw();
      SDL_Event event;
      // The timeout bounds the wait, so the box is redrawn at least every 200 ms even with no
      // events.
      if (!SDL_WaitEventTimeout(&event, 200)) continue;
      do {
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_SHOWN &&
            box.IsOwn(event)) {
          SDL_SetWindowInputFocus(window);  // only a mapped window takes the focus
        }
        // Once set, done stays set; the rest of the batch is still drained so other windows'
        // events are kept.
        done = done || box.Dismisses(event);
        // Everything not of this box, SDL_QUIT included, goes to otherEvent, so a quit both
        // dismisses the box and reaches the other windows.
        if (!box.IsOwn(event) && otherEvent != nullptr) otherEvent(event);
      } while (SDL_PollEvent(&event));
    }
  }
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  TTF_CloseFont(font);
  return true;
}

}  // namespace platform
