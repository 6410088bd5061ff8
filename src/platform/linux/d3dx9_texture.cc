// Textures of the managed pool, loaded from image files with SDL2_image at
// their own size, in ARGB. Their pixels stay in memory, so that the device
// can rebuild them after a reset.
#include <SDL.h>
#include <SDL_image.h>

#include <string>

#include "platform/linux/d3d9.h"
#include "platform/linux/d3d9_device.h"
#include "platform/linux/kernel.h"

namespace platform {
namespace {

SDL_Surface* LoadImage(const char* path) {
  static bool started = IMG_Init(IMG_INIT_PNG | IMG_INIT_JPG) != 0;
  (void)started;
  SDL_Surface* loaded = IMG_Load(NativePath(path).c_str());
  if (loaded == nullptr) return nullptr;
  SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  return argb;
}

}  // namespace

SdlTexture::SdlTexture(SdlDevice* device, SDL_Surface* pixels) : device_(device), pixels_(pixels) {
  device_->Add(this);
  Upload();
}

SdlTexture::~SdlTexture() {
  if (device_ != nullptr) device_->Remove(this);
  Drop();
  SDL_FreeSurface(pixels_);
}

bool SdlTexture::Upload() {
  Drop();
  if (device_ == nullptr) return false;
  // No resampling: every pixel of the image is one pixel on the screen.
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
  texture_ = SDL_CreateTextureFromSurface(device_->renderer(), pixels_);
  return texture_ != nullptr;
}

void SdlTexture::Drop() {
  if (texture_ == nullptr) return;
  if (device_ != nullptr) device_->Flush();  // no recorded step may name it afterwards
  SDL_DestroyTexture(texture_);
  texture_ = nullptr;
}

HRESULT NewTextureFromFile(SdlDevice* device, const char* path, IDirect3DTexture9** texture) {
  SDL_Surface* pixels = LoadImage(path);
  if (pixels == nullptr) return D3DXERR_INVALIDDATA;
  *texture = new SdlTexture(device, pixels);
  return D3D_OK;
}

HRESULT ImageInfoFromFile(const char* path, D3DXIMAGE_INFO* info) {
  if (path == nullptr || info == nullptr) return D3DERR_INVALIDCALL;
  SDL_Surface* pixels = LoadImage(path);
  if (pixels == nullptr) return D3DXERR_INVALIDDATA;
  *info = D3DXIMAGE_INFO();
  info->Width = static_cast<UINT>(pixels->w);
  info->Height = static_cast<UINT>(pixels->h);
  info->Depth = 1;
  info->MipLevels = 1;
  info->Format = D3DFMT_A8R8G8B8;
  info->ResourceType = D3DRTYPE_TEXTURE;
  std::string name = path;
  bool jpeg = name.size() >= 4 && (name.compare(name.size() - 4, 4, ".jpg") == 0 ||
                                   name.compare(name.size() - 4, 4, ".JPG") == 0);
  info->ImageFileFormat = jpeg ? D3DXIFF_JPG : D3DXIFF_PNG;
  SDL_FreeSurface(pixels);
  return D3D_OK;
}

}  // namespace platform

using platform::D3d9Api;

// The image at its own size, in ARGB, kept in memory: the managed pool.
HRESULT WINAPI D3DXCreateTextureFromFileExA(IDirect3DDevice9* device, LPCSTR path, UINT, UINT,
                                            UINT, DWORD, D3DFORMAT, D3DPOOL, DWORD, DWORD,
                                            D3DCOLOR, D3DXIMAGE_INFO* info, PALETTEENTRY*,
                                            IDirect3DTexture9** texture) {
  HRESULT result = D3d9Api::Current()->CreateTextureFromFile(device, path, texture);
  if (SUCCEEDED(result) && info != nullptr) D3d9Api::Current()->GetImageInfoFromFile(path, info);
  return result;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR path, D3DXIMAGE_INFO* info) {
  return D3d9Api::Current()->GetImageInfoFromFile(path, info);
}

