// Direct3D 9 on SDL2's renderer: the Direct3D object, the device, which
// records each frame and draws it at Present, presentation pacing and device
// loss; and the family's backend. The D3DX objects have files of their own.
#include "platform/linux/d3d9.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "platform/linux/d3d9_device.h"
#include "platform/linux/window.h"

namespace platform {

// Frames compare bytewise: Record zeroes every command, padding included.
bool operator==(const Command& a, const Command& b) { return memcmp(&a, &b, sizeof a) == 0; }

// CreateDevice checks ok() once this returns and releases the device if it fails.
SdlDevice::SdlDevice(SDL_Renderer* renderer, const D3DPRESENT_PARAMETERS& parameters)
    : renderer_(renderer) {
  SDL_AddEventWatch(WatchEvents, this);
  MakeBackBuffer(parameters);
}

// Drawing only appends to frame_; nothing reaches SDL until Flush. A null texture marks a clear,
// filled with colour.
void SdlDevice::Record(SDL_Texture* texture, const SDL_Rect& source, const SDL_FRect& target,
                       const SDL_Rect* clip, int flip, SDL_BlendMode blend, Uint32 colour) {
  Command command;
  memset(&command, 0, sizeof command);  // padding too: frames compare bytewise
  command.texture = texture;
  command.source = source;
  command.target = target;
  if (clip != nullptr) {
    command.clip = *clip;
    command.clipped = 1;
  }
  command.flip = flip;
  command.blend = blend;
  command.colour = colour;
  frame_.push_back(command);
}

// Replays frame_ into the back buffer in recorded order, then empties it and sets changed_ so the
// next Present copies the result to the window.
void SdlDevice::Flush() {
  Target();
  for (const Command& c : frame_) {
    SDL_RenderSetClipRect(renderer_, c.clipped ? &c.clip : nullptr);
    // colour is ARGB: 0x80FF0000 gives a 0x80, r 0xFF, g 0 and b 0.
    Uint8 a = (c.colour >> 24) & 0xFF, r = (c.colour >> 16) & 0xFF, g = (c.colour >> 8) & 0xFF,
          b = c.colour & 0xFF;
    if (c.texture == nullptr) {
      // Blending is off for a clear, so its alpha is written as is rather than mixed.
      SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
      SDL_SetRenderDrawColor(renderer_, r, g, b, a);
      SDL_RenderClear(renderer_);
      continue;
    }
    // The texture's blend, tint and alpha are set per command, since one texture may be drawn
    // several ways in a frame.
    SDL_SetTextureBlendMode(c.texture, static_cast<SDL_BlendMode>(c.blend));
    SDL_SetTextureColorMod(c.texture, r, g, b);
    SDL_SetTextureAlphaMod(c.texture, a);
    SDL_RenderCopyExF(renderer_, c.texture, &c.source, &c.target, 0.0, nullptr,
                      static_cast<SDL_RendererFlip>(c.flip));
  }
  // The clip is reset so drawing after Flush, such as Present's copy to the window, is not
  // clipped.
  SDL_RenderSetClipRect(renderer_, nullptr);
  frame_.clear();
  changed_ = true;
}

SdlDevice::~SdlDevice() {
  // The watch holds this pointer; removing it first keeps WatchEvents from writing to a freed
  // device.
  SDL_DelEventWatch(WatchEvents, this);
  // Each texture still registered hears Detach before the renderer is destroyed.
  for (SdlTexture* texture : textures_) texture->Detach();
  if (backBuffer_ != nullptr) SDL_DestroyTexture(backBuffer_);
  SDL_DestroyRenderer(renderer_);
}

void SdlDevice::Add(SdlTexture* texture) { textures_.push_back(texture); }

void SdlDevice::Remove(SdlTexture* texture) {
  // Removes every entry equal to texture.
  textures_.erase(std::remove(textures_.begin(), textures_.end(), texture), textures_.end());
}

HRESULT STDMETHODCALLTYPE SdlDevice::TestCooperativeLevel() {
  return lost_ ? D3DERR_DEVICENOTRESET : D3D_OK;
}

HRESULT STDMETHODCALLTYPE SdlDevice::Reset(D3DPRESENT_PARAMETERS* parameters) {
  if (parameters == nullptr) return D3DERR_INVALIDCALL;
  // Order matters: textures drop their SDL textures, the back buffer is remade, then each texture
  // uploads again.
  frame_.clear();
  changed_ = true;
  for (SdlTexture* texture : textures_) texture->Drop();
  MakeBackBuffer(*parameters);
  for (SdlTexture* texture : textures_) texture->Upload();
  lost_ = false;
  return ok() ? D3D_OK : D3DERR_DEVICELOST;
}

HRESULT STDMETHODCALLTYPE SdlDevice::Present(const RECT*, const RECT*, HWND, const RGNDATA*) {
  if (lost_) return D3DERR_DEVICELOST;
  // A frame byte-identical to the one last shown, with nothing marking the window changed, is not
  // drawn again; the loop then costs only the pacing.
  if (changed_ || !(frame_ == shown_)) {
    // Copied because Flush empties frame_; the copy becomes shown_ for the next comparison.
    std::vector<Command> drawn = frame_;
    Flush();
    // A null target is the window: the back buffer is copied over all of it.
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_RenderCopy(renderer_, backBuffer_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
    Target();
    shown_.swap(drawn);
    changed_ = false;
  }
  frame_.clear();
  Pace();
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE SdlDevice::BeginScene() {
  // Scenes only check pairing: a second BeginScene without EndScene, or EndScene without
  // BeginScene, is D3DERR_INVALIDCALL; recording is not affected.
  if (inScene_) return D3DERR_INVALIDCALL;
  inScene_ = true;
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE SdlDevice::EndScene() {
  if (!inScene_) return D3DERR_INVALIDCALL;
  inScene_ = false;
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE SdlDevice::Clear(DWORD, const D3DRECT*, DWORD flags, D3DCOLOR color,
                                            float, DWORD) {
  // Only the target flag is honoured; rectangles, depth and stencil are ignored, so the whole
  // target is cleared when Flush replays it.
  if (flags & D3DCLEAR_TARGET) {
    SDL_Rect none = {0, 0, 0, 0};
    SDL_FRect nowhere = {0, 0, 0, 0};
    Record(nullptr, none, nowhere, nullptr, 0, SDL_BLENDMODE_NONE, color);
  }
  return D3D_OK;
}

bool SdlDevice::ReadBack(std::vector<uint32_t>* pixels, int* width, int* height) {
  // Flushes first so the pixels include pending commands; an 800 x 600 buffer gives 480000 values
  // at a pitch of 3200 bytes.
  Flush();
  SDL_QueryTexture(backBuffer_, nullptr, nullptr, width, height);
  pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), 0);
  return SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels->data(),
                              *width * 4) == 0;
}

int SDLCALL SdlDevice::WatchEvents(void* context, SDL_Event* event) {
  SdlDevice* device = static_cast<SdlDevice*>(context);
  // It only sets flags that Present and TestCooperativeLevel read.
  if (event->type == SDL_RENDER_TARGETS_RESET || event->type == SDL_RENDER_DEVICE_RESET) {
    device->lost_ = true;
  }
  if (event->type == SDL_WINDOWEVENT && (event->window.event == SDL_WINDOWEVENT_EXPOSED ||
                                         event->window.event == SDL_WINDOWEVENT_SHOWN)) {
    device->changed_ = true;  // the window lost what it showed
  }
  return 0;
}

void SdlDevice::MakeBackBuffer(const D3DPRESENT_PARAMETERS& parameters) {
  if (backBuffer_ != nullptr) SDL_DestroyTexture(backBuffer_);
  int width = static_cast<int>(parameters.BackBufferWidth);
  int height = static_cast<int>(parameters.BackBufferHeight);
  // A zero width or height takes the renderer's output size.
  if (width == 0 || height == 0) SDL_GetRendererOutputSize(renderer_, &width, &height);
  backBuffer_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_TARGET, width, height);
  // Blending off lets Present's copy replace the window's pixels instead of mixing with them.
  if (backBuffer_ != nullptr) SDL_SetTextureBlendMode(backBuffer_, SDL_BLENDMODE_NONE);
  Target();
}

// At most 60 presents a second, whatever the display's refresh.
void SdlDevice::Pace() {
  const Uint64 frequency = SDL_GetPerformanceFrequency();
  const Uint64 interval = frequency / 60;
  Uint64 now = SDL_GetPerformanceCounter();
  // With a frequency of 1000000 the interval is 16666; 5000 ticks after the last present it waits
  // 11666 ticks, 11 ms after integer division.
  if (lastPresent_ != 0 && now - lastPresent_ < interval) {
    Uint64 wait = interval - (now - lastPresent_);
    SDL_Delay(static_cast<Uint32>(wait * 1000 / frequency));
    now = SDL_GetPerformanceCounter();
  }
  // lastPresent_ starts at 0, so the first present never waits.
  lastPresent_ = now;
}

namespace {

class SdlDirect3D : public Counted<IDirect3D9> {
 public:
  HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE type, HWND focusWindow, DWORD,
                                         D3DPRESENT_PARAMETERS* parameters,
                                         IDirect3DDevice9** device) override {
    if (device == nullptr || parameters == nullptr) return D3DERR_INVALIDCALL;
    *device = nullptr;
    HWND target = parameters->hDeviceWindow != nullptr ? parameters->hDeviceWindow : focusWindow;
    SDL_Window* window = SdlWindowOf(target);
    if (window == nullptr) return D3DERR_INVALIDCALL;
    // Both renderers need target textures, since every draw goes to the back-buffer texture.
    Uint32 flags = type == D3DDEVTYPE_REF
                       ? SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE
                       : SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    // Only the default interval asks for vsync; with any other, Pace alone limits the rate.
    if (parameters->PresentationInterval == D3DPRESENT_INTERVAL_DEFAULT) {
      flags |= SDL_RENDERER_PRESENTVSYNC;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, flags);
    if (renderer == nullptr) return D3DERR_NOTAVAILABLE;
    SdlDevice* made = new SdlDevice(renderer, *parameters);
    if (!made->ok()) {
      // Release, not delete: the count drops from 1 to 0 and Counted deletes it, whose destructor
      // destroys the renderer.
      made->Release();
      return D3DERR_NOTAVAILABLE;
    }
    *device = made;
    return D3D_OK;
  }
};

class SdlD3d9 : public D3d9Api {
 public:
  IDirect3D9* Direct3DCreate9(UINT sdkVersion) override {
    // Any other SDK version, or a failed StartVideo, gives nullptr.
    if (sdkVersion != D3D_SDK_VERSION || !StartVideo()) return nullptr;
    return new SdlDirect3D();
  }
  HRESULT CreateFont(IDirect3DDevice9* device, INT height, LPCSTR faceName,
                     ID3DXFont** font) override {
    if (font == nullptr) return D3DERR_INVALIDCALL;
    *font = nullptr;
    // The D3DX factories take only this layer's devices; any other device gives
    // D3DERR_INVALIDCALL.
    SdlDevice* sdl = dynamic_cast<SdlDevice*>(device);
    return sdl != nullptr ? NewFont(sdl, height, faceName, font) : D3DERR_INVALIDCALL;
  }
  HRESULT CreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite) override {
    if (sprite == nullptr) return D3DERR_INVALIDCALL;
    SdlDevice* sdl = dynamic_cast<SdlDevice*>(device);
    *sprite = sdl != nullptr ? NewSprite(sdl) : nullptr;
    return sdl != nullptr ? D3D_OK : D3DERR_INVALIDCALL;
  }
  HRESULT CreateTextureFromFile(IDirect3DDevice9* device, LPCSTR path,
                                IDirect3DTexture9** texture) override {
    if (texture == nullptr) return D3DERR_INVALIDCALL;
    *texture = nullptr;
    SdlDevice* sdl = dynamic_cast<SdlDevice*>(device);
    if (sdl == nullptr || path == nullptr) return D3DERR_INVALIDCALL;
    return NewTextureFromFile(sdl, path, texture);
  }
  HRESULT GetImageInfoFromFile(LPCSTR path, D3DXIMAGE_INFO* info) override {
    return ImageInfoFromFile(path, info);
  }
};

}  // namespace

D3d9Api* D3d9Api::Default() {
  // Built on first use and returned by Current whenever no backend is installed.
  static SdlD3d9 d3d9;
  return &d3d9;
}


bool ReadBackBuffer(IDirect3DDevice9* device, std::vector<uint32_t>* pixels, int* width,
                    int* height) {
  SdlDevice* sdl = dynamic_cast<SdlDevice*>(device);
  return sdl != nullptr && sdl->ReadBack(pixels, width, height);
}

}  // namespace platform

using platform::D3d9Api;

IDirect3D9* WINAPI Direct3DCreate9(UINT sdkVersion) {
  // Goes through Current, so an installed test backend receives the call.
  return D3d9Api::Current()->Direct3DCreate9(sdkVersion);
}

