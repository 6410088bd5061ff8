// What the Direct3D files of the Linux layer share: the device, which
// records each frame and draws it at Present (d3d9.cc), and the managed-pool
// texture (d3dx9_texture.cc); and how the D3DX objects are made
// (d3dx9_sprite.cc, d3dx9_font.cc, d3dx9_texture.cc).
#ifndef ORVANEL_PLATFORM_LINUX_D3D9_DEVICE_H_
#define ORVANEL_PLATFORM_LINUX_D3D9_DEVICE_H_

#include <SDL.h>

#include <atomic>
#include <vector>

#include "platform/linux/com.h"
#include "platform/linux/d3d9.h"

namespace platform {

class SdlDevice;

// A managed-pool texture: its pixels stay in memory, so the device can build
// the SDL texture again after a reset.
class SdlTexture : public Counted<IDirect3DTexture9> {
 public:
  SdlTexture(SdlDevice* device, SDL_Surface* pixels);
  ~SdlTexture() override;

  bool Upload();  // (re)creates the SDL texture from the pixels
  void Drop();    // the SDL texture goes; the pixels stay
  SDL_Texture* texture() const { return texture_; }
  int width() const { return pixels_->w; }
  int height() const { return pixels_->h; }
  void Detach() { device_ = nullptr; Drop(); }

 private:
  SdlDevice* device_;
  SDL_Surface* pixels_;
  SDL_Texture* texture_ = nullptr;
};

// One drawing step of a frame. Frames are recorded and drawn at Present, and
// a frame that repeats the last one exactly is not drawn or presented again:
// the launcher's idle screen then costs next to nothing.
struct Command {
  SDL_Texture* texture;  // nullptr: clear the back buffer to colour
  SDL_Rect source;
  SDL_FRect target;
  SDL_Rect clip;
  int clipped;
  int flip;
  int blend;
  Uint32 colour;
};
bool operator==(const Command& a, const Command& b);

class SdlDevice : public Counted<IDirect3DDevice9> {
 public:
  SdlDevice(SDL_Renderer* renderer, const D3DPRESENT_PARAMETERS& parameters);
  ~SdlDevice() override;

  // Adds one step to the frame under way.
  void Record(SDL_Texture* texture, const SDL_Rect& source, const SDL_FRect& target,
              const SDL_Rect* clip, int flip, SDL_BlendMode blend, Uint32 colour);
  // Draws what the frame has recorded so far into the back buffer, so that a
  // texture the commands name can go, and makes the next Present show it.
  void Flush();

  bool ok() const { return backBuffer_ != nullptr; }
  SDL_Renderer* renderer() const { return renderer_; }
  void Add(SdlTexture* texture);
  void Remove(SdlTexture* texture);
  // Every draw goes to the back buffer.
  void Target() { SDL_SetRenderTarget(renderer_, backBuffer_); }
  bool ReadBack(std::vector<uint32_t>* pixels, int* width, int* height);

  HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
  HRESULT STDMETHODCALLTYPE Reset(D3DPRESENT_PARAMETERS* parameters) override;
  HRESULT STDMETHODCALLTYPE Present(const RECT*, const RECT*, HWND, const RGNDATA*) override;
  HRESULT STDMETHODCALLTYPE BeginScene() override;
  HRESULT STDMETHODCALLTYPE EndScene() override;
  HRESULT STDMETHODCALLTYPE Clear(DWORD, const D3DRECT*, DWORD flags, D3DCOLOR color, float,
                                  DWORD) override;

 private:
  static int SDLCALL WatchEvents(void* context, SDL_Event* event);
  void MakeBackBuffer(const D3DPRESENT_PARAMETERS& parameters);
  void Pace();

  SDL_Renderer* renderer_;
  SDL_Texture* backBuffer_ = nullptr;
  std::vector<SdlTexture*> textures_;
  std::atomic<bool> lost_{false};
  bool inScene_ = false;
  std::vector<Command> frame_;  // recorded since the last Present
  std::vector<Command> shown_;  // what the window shows
  bool changed_ = true;         // the window must be drawn anew
  Uint64 lastPresent_ = 0;
};

// The D3DX objects of the default backend, on the device.
ID3DXSprite* NewSprite(SdlDevice* device);
HRESULT NewFont(SdlDevice* device, INT height, const char* faceName, ID3DXFont** font);
HRESULT NewTextureFromFile(SdlDevice* device, const char* path, IDirect3DTexture9** texture);
HRESULT ImageInfoFromFile(const char* path, D3DXIMAGE_INFO* info);

}  // namespace platform

#endif  // ORVANEL_PLATFORM_LINUX_D3D9_DEVICE_H_
