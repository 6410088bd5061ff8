// ID3DXFont on SDL2_ttf: the face fontconfig offers for the name, sized so
// that a line is as high as the D3DX height; lines measured, broken and
// rendered as D3DX does, the rendered ones kept between frames.
#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/linux/d3d9.h"
#include "platform/linux/d3d9_device.h"
#include "platform/linux/d3dx9_font.h"
#include "platform/linux/text.h"

namespace platform {

// Line feeds split the text first, so "a\nb\n" gives the paragraphs "a", "b" and an empty last
// one; only DT_WORDBREAK then splits a paragraph any further.
std::vector<std::string> BreakLines(const std::string& text, DWORD format, int width,
                                    const std::function<int(const std::string&)>& measure) {
  std::vector<std::string> paragraphs;
  if (format & DT_SINGLELINE) {
    paragraphs.push_back(text);
  } else {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      paragraphs.push_back(text.substr(start, end - start));
    }
    paragraphs.push_back(text.substr(start));
  }
  // Without DT_WORDBREAK the width and measure are not used at all.
  if (!(format & DT_WORDBREAK)) return paragraphs;
  std::vector<std::string> lines;
  for (const std::string& paragraph : paragraphs) {
    std::string line;
    size_t start = 0;
    // The <= makes an empty paragraph still take one pass and push one empty line, so blank lines
    // keep their height; two spaces in a row give an empty word and the joined line keeps both
    // spaces. For "ab cd" at 6 pixels a character and width 24: "ab" starts the line, "ab cd"
    // measures 30 > 24, so "ab" is pushed and "cd" starts the next line, which is pushed after the
    // loop.
    while (start <= paragraph.size()) {
      size_t end = paragraph.find(' ', start);
      if (end == std::string::npos) end = paragraph.size();
      std::string word = paragraph.substr(start, end - start);
      std::string joined = line.empty() ? word : line + " " + word;
      // A line's first word is taken whatever its width, so no line is ever left empty by a wide
      // word.
      if (!line.empty() && measure(joined) > width) {
        lines.push_back(line);
        line = word;
      } else {
        line = joined;
      }
      start = end + 1;
    }
    lines.push_back(line);
  }
  return lines;
}

namespace {

// Holds a reference on the device for its whole life and keeps rendered lines keyed by their UTF-8
// text, each with its own SDL texture on the device's renderer.
class SdlFont : public Counted<ID3DXFont> {
 public:
  SdlFont(SdlDevice* device, TTF_Font* font) : device_(device), font_(font) {
    device_->AddRef();
    lineHeight_ = TTF_FontHeight(font_);
  }
  // ForgetTexts comes first because it flushes the device, which must still be held then.
  ~SdlFont() override {
    ForgetTexts();
    TTF_CloseFont(font_);
    device_->Release();
  }

  INT STDMETHODCALLTYPE DrawTextA(ID3DXSprite*, LPCSTR text, INT count, RECT* rect, DWORD format,
                                  D3DCOLOR color) override {
    if (text == nullptr || rect == nullptr) return 0;
    // A negative count means the text ends at its NUL.
    size_t length = count < 0 ? strlen(text) : static_cast<size_t>(count);
    // The text is converted before it is measured or broken, since every TTF call here takes
    // UTF-8; lines break at the width of the rect.
    std::vector<std::string> lines =
        BreakLines(Windows1252ToUtf8(text, length), format, rect->right - rect->left,
                   [this](const std::string& line) { return Width(line); });
    // The returned height counts empty lines too: 3 lines at a line height of 16 give 48.
    int height = lineHeight_ * static_cast<int>(lines.size());
    // Only measures; nothing is recorded. Rendering here also leaves each line in the cache for a
    // draw of the same text.
    if (format & DT_CALCRECT) {
      int width = 0;
      for (const std::string& line : lines) {
        const Text* rendered = Render(line);
        width = std::max(width, rendered != nullptr ? rendered->width : Width(line));
      }
      rect->right = rect->left + width;
      rect->bottom = rect->top + height;
      return height;
    }
    SDL_Rect clip = {rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
    bool clipped = !(format & DT_NOCLIP);
    // With clipping on and an empty rect nothing is drawn, but the height is still returned.
    if (clipped && (clip.w <= 0 || clip.h <= 0)) return height;
    int y = rect->top;
    for (const std::string& line : lines) {
      const Text* drawn = Render(line);
      if (drawn != nullptr) {
        int x = rect->left;
        if (format & DT_RIGHT) x = rect->right - drawn->width;
        // DT_CENTER is tested after DT_RIGHT, so it wins when both are set: a 40-pixel line in a
        // rect from 0 to 100 starts at 30.
        if (format & DT_CENTER) x = rect->left + (rect->right - rect->left - drawn->width) / 2;
        SDL_Rect from = {0, 0, drawn->width, drawn->height};
        SDL_FRect to = {static_cast<float>(x), static_cast<float>(y),
                        static_cast<float>(drawn->width), static_cast<float>(drawn->height)};
        // Lines are rendered white; the D3DX colour goes with the step.
        device_->Record(drawn->texture, from, to, clipped ? &clip : nullptr, 0,
                        SDL_BLENDMODE_BLEND, color);
      }
      y += lineHeight_;
    }
    return height;
  }

  // Rendered lines are dropped here and rendered again by Render when next drawn.
  HRESULT STDMETHODCALLTYPE OnLostDevice() override {
    ForgetTexts();
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override { return D3D_OK; }

 private:
  struct Text {
    SDL_Texture* texture;
    int width;
    int height;
  };

  // From the rendered line where there is one: the screen measures the
  // same texts every frame.
  int Width(const std::string& line) {
    if (line.empty()) return 0;
    auto found = texts_.find(line);
    if (found != texts_.end()) return found->second.width;
    int width = 0;
    // Should TTF_SizeUTF8 fail, the width stays 0.
    TTF_SizeUTF8(font_, line.c_str(), &width, nullptr);
    return width;
  }

  // Rendered lines are kept between frames: the screen draws the same few
  // texts every frame.
  const Text* Render(const std::string& line) {
    if (line.empty()) return nullptr;
    auto found = texts_.find(line);
    if (found != texts_.end()) return &found->second;
    // The whole cache goes at once, which also invalidates every Text pointer returned earlier, so
    // each result is used before the next call.
    if (texts_.size() >= 256) ForgetTexts();
    SDL_Color white = {255, 255, 255, 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, line.c_str(), white);
    if (surface == nullptr) return nullptr;
    // The hint is read when the texture is created, so it is set just before.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_Texture* texture = SDL_CreateTextureFromSurface(device_->renderer(), surface);
    // The size is taken before the surface is freed; a texture that failed is not cached, so the
    // next call tries again.
    Text text = {texture, surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (texture == nullptr) return nullptr;
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    return &(texts_[line] = text);
  }

  void ForgetTexts() {
    if (texts_.empty()) return;
    device_->Flush();  // no recorded step may name a text that goes
    for (auto& entry : texts_) SDL_DestroyTexture(entry.second.texture);
    texts_.clear();
  }

  SdlDevice* device_;
  TTF_Font* font_;
  int lineHeight_;
  std::unordered_map<std::string, Text> texts_;
};

}  // namespace

HRESULT NewFont(SdlDevice* sdl, INT height, const char* faceName, ID3DXFont** font) {
  // TTF is started only on the first font.
  if (!TTF_WasInit() && TTF_Init() != 0) return E_FAIL;
  std::string path = MatchFont(faceName != nullptr ? faceName : "sans-serif");
  if (path.empty()) return E_FAIL;
  // A D3DX font of height h has a character cell h pixels high: the largest
  // size whose line is no higher, and whose underscore, which some faces
  // set below their descent, still falls inside it (what is drawn under
  // the cell, such as a progress bar, would cover it).
  int target = height < 0 ? -height : height;
  TTF_Font* chosen = nullptr;
  // Sizes are tried from twice the height downwards and the first that fits is kept; a height of 0
  // tries none and fails. For a height of 16, a size with line height 16, ascent 13 and an
  // underscore reaching 3 below the baseline fits, as 13 + 3 = 16.
  for (int points = target * 2; points >= 4 && chosen == nullptr; --points) {
    TTF_Font* candidate = TTF_OpenFont(path.c_str(), points);
    // A face that will not open at one size ends the whole call.
    if (candidate == nullptr) return E_FAIL;
    int underscoreBottom = 0;
    if (TTF_GlyphMetrics(candidate, '_', nullptr, nullptr, &underscoreBottom, nullptr,
                         nullptr) != 0) {
      // Without underscore metrics only the ascent is checked.
      underscoreBottom = 0;
    }
    if (TTF_FontHeight(candidate) <= target &&
        TTF_FontAscent(candidate) - underscoreBottom <= target) {
      chosen = candidate;
    } else {
      TTF_CloseFont(candidate);
    }
  }
  if (chosen == nullptr) return E_FAIL;
  *font = new SdlFont(sdl, chosen);
  return D3D_OK;
}

}  // namespace platform

HRESULT WINAPI D3DXCreateFontA(IDirect3DDevice9* device, INT height, UINT, UINT, UINT, BOOL,
                               DWORD, DWORD, DWORD, DWORD, LPCSTR faceName, ID3DXFont** font) {
  return platform::D3d9Api::Current()->CreateFont(device, height, faceName, font);
}

