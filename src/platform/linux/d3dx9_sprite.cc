// ID3DXSprite on the device: each draw becomes one step of the frame,
// placed by the scale and translation of the sprite's transform.
#include <SDL.h>

#include "platform/linux/d3d9.h"
#include "platform/linux/d3d9_device.h"

namespace platform {
namespace {

// Draws are only recorded between Begin and End, each as one step on the device, which this sprite
// holds a reference on for its life.
class SdlSprite : public Counted<ID3DXSprite> {
 public:
  explicit SdlSprite(SdlDevice* device) : device_(device) {
    device_->AddRef();
    // The identity transform applies until SetTransform.
    D3DXMatrixScaling(&transform_, 1, 1, 1);
  }
  ~SdlSprite() override { device_->Release(); }

  HRESULT STDMETHODCALLTYPE SetTransform(const D3DXMATRIX* transform) override {
    if (transform == nullptr) return D3DERR_INVALIDCALL;
    transform_ = *transform;
    return D3D_OK;
  }
  HRESULT STDMETHODCALLTYPE OnLostDevice() override { return D3D_OK; }
  HRESULT STDMETHODCALLTYPE OnResetDevice() override { return D3D_OK; }

  HRESULT STDMETHODCALLTYPE Begin(DWORD flags) override {
    // A second Begin without End is refused; the flags decide blending for every Draw until End.
    if (began_) return D3DERR_INVALIDCALL;
    began_ = true;
    flags_ = flags;
    return D3D_OK;
  }

  // Scale and translation of the transform; the launcher draws nothing
  // rotated.
  HRESULT STDMETHODCALLTYPE Draw(IDirect3DTexture9* texture, const RECT* source,
                                 const D3DXVECTOR3* center, const D3DXVECTOR3* position,
                                 D3DCOLOR color) override {
    if (!began_) return D3DERR_INVALIDCALL;
    SdlTexture* image = dynamic_cast<SdlTexture*>(texture);
    // Only textures of this layer pass, and only while their SDL texture exists; one dropped after
    // a lost device is refused.
    if (image == nullptr || image->texture() == nullptr) return D3DERR_INVALIDCALL;
    SDL_Rect from = {0, 0, image->width(), image->height()};
    if (source != nullptr) {
      from = {source->left, source->top, source->right - source->left,
              source->bottom - source->top};
    }
    // With position (100, 50), center (8, 8), x scale 2 and x translation 10, the target x is (100
    // - 8) * 2 + 10 = 194, and a 32-wide source is drawn 64 wide.
    float x = (position ? position->x : 0.0f) - (center ? center->x : 0.0f);
    float y = (position ? position->y : 0.0f) - (center ? center->y : 0.0f);
    float width = static_cast<float>(from.w) * transform_._11;
    float height = static_cast<float>(from.h) * transform_._22;
    SDL_FRect to = {x * transform_._11 + transform_._41, y * transform_._22 + transform_._42,
                    width, height};
    int flip = SDL_FLIP_NONE;
    // A negative scale mirrors: x scale -1 at x 0 with a 32-wide source gives x -32, width 32 and
    // a horizontal flip.
    if (to.w < 0) {
      to.x += to.w;
      to.w = -to.w;
      flip |= SDL_FLIP_HORIZONTAL;
    }
    if (to.h < 0) {
      to.y += to.h;
      to.h = -to.h;
      flip |= SDL_FLIP_VERTICAL;
    }
    device_->Record(image->texture(), from, to, nullptr, flip,
                    (flags_ & D3DXSPRITE_ALPHABLEND) ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE,
                    color);
    return D3D_OK;
  }

  HRESULT STDMETHODCALLTYPE End() override {
    // End only closes the pair; the steps are already on the device.
    if (!began_) return D3DERR_INVALIDCALL;
    began_ = false;
    return D3D_OK;
  }

 private:
  SdlDevice* device_;
  D3DXMATRIX transform_;
  bool began_ = false;
  DWORD flags_ = 0;
};

}  // namespace

ID3DXSprite* NewSprite(SdlDevice* device) { return new SdlSprite(device); }

}  // namespace platform

HRESULT WINAPI D3DXCreateSprite(IDirect3DDevice9* device, ID3DXSprite** sprite) {
  return platform::D3d9Api::Current()->CreateSprite(device, sprite);
}

