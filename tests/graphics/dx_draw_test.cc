// CDxDraw and CSprite against recording fakes of Direct3D.
#include "graphics/dx_draw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/kernel.h"
#include "platform/linux/window.h"
#include "support/fake_d3d9.h"
#include "support/fake_urlmon.h"
#include "support/fake_windows.h"
#include "support/scratch_dir.h"

namespace {

// Sleeps counted and skipped; DLLs missing on request.
class CountedSleep : public platform::KernelApiWrapper {
 public:
  // Records each requested delay instead of waiting, so the loss tests run at once and can assert
  // how many 20 ms waits EndFrame made.
  void Sleep(DWORD milliseconds) override { sleeps.push_back(milliseconds); }
  // With noDlls set, every library load returns null, which is how the tests stand for a machine
  // without D3DX; otherwise the base wrapper's load runs.
  HMODULE LoadLibrary(const char* name) override {
    return noDlls ? nullptr : KernelApiWrapper::LoadLibrary(name);
  }
  std::vector<DWORD> sleeps;
  bool noDlls = false;
};

// Members are built in declaration order, so each fake exists before its Scoped* member installs
// it as the platform API, and draw_ is built last. On teardown the order reverses, so draw_ goes
// first while the fakes are still installed.
class DxDrawTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
  FakeD3d9 d3d_;
  FakeWindows windows_;
  CountedSleep kernel_;
  platform::ScopedD3d9Api scopedD3d_{&d3d_};
  platform::ScopedWindowApi scopedWindows_{&windows_};
  platform::ScopedKernelApi scopedKernel_{&kernel_};
  std::unique_ptr<CDxDraw> draw_ = std::make_unique<CDxDraw>();  // 25000 slots: on the heap
};

// deviceResults are handed out in order, one per device attempt: the first fails and the second
// succeeds, so exactly two attempts are recorded, both HAL, with 0x40 and then 0x80 as flags. A
// successful Create returns 0 and has made a font.
TEST_F(DxDrawTest, HardwareFailsMixedSucceedsReferenceNeverTried) {
  d3d_.deviceResults = {D3DERR_NOTAVAILABLE, D3D_OK};
  EXPECT_EQ(draw_->Create(nullptr, 800, 600), 0);
  ASSERT_EQ(d3d_.record.attempts.size(), 2u);
  EXPECT_EQ(d3d_.record.attempts[0], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x40)));
  EXPECT_EQ(d3d_.record.attempts[1], std::make_pair(D3DDEVTYPE_HAL, DWORD(0x80)));
  EXPECT_NE(draw_->font, nullptr);
  // The present parameters Create filled in: the requested 800 x 600 as the back buffer, windowed,
  // no depth buffer, discard swaps.
  const D3DPRESENT_PARAMETERS& p = draw_->presentParams;
  EXPECT_EQ(p.BackBufferWidth, 800u);
  EXPECT_EQ(p.BackBufferHeight, 600u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_EQ(p.Windowed, TRUE);
  EXPECT_EQ(p.EnableAutoDepthStencil, FALSE);
  EXPECT_EQ(p.PresentationInterval, 0u);
  draw_->Destroy();
}

// With every attempt failing, Create returns the third (reference) attempt's HRESULT rather than
// the first, makes no font and shows no box.
TEST_F(DxDrawTest, AllThreeAttemptsFailing) {
  d3d_.deviceResults = {D3DERR_NOTAVAILABLE, D3DERR_NOTAVAILABLE, D3DERR_INVALIDCALL};
  EXPECT_EQ(draw_->Create(nullptr, 800, 600), D3DERR_INVALIDCALL) << "the reference attempt's";
  ASSERT_EQ(d3d_.record.attempts.size(), 3u);
  EXPECT_EQ(d3d_.record.attempts[2], std::make_pair(D3DDEVTYPE_REF, DWORD(0x20)));
  EXPECT_EQ(draw_->font, nullptr);
  EXPECT_TRUE(windows_.boxes.empty()) << "the shell reports it, not the device";
  draw_->Destroy();
  // After a failed Create, Destroy releases only the Direct3D object, because no device or font
  // was made, and logs its one line.
  EXPECT_EQ(d3d_.record.released, std::vector<std::string>{"direct3d"});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"(TESTCODE) Deleting DxDraw Dump."});
}

// With Direct3D unavailable, Create fails before any device attempt and shows the warning box
// itself.
TEST_F(DxDrawTest, Direct3DUnavailableIsFatalAtOnce) {
  d3d_.available = false;
  EXPECT_NE(draw_->Create(nullptr, 800, 600), 0);
  EXPECT_EQ(windows_.BoxTexts(), std::vector<std::string>{"Direct3D create interface pointer is undefined."});
  EXPECT_EQ(windows_.BoxIcons(), std::vector<UINT>{MB_ICONWARNING});
  EXPECT_TRUE(d3d_.record.attempts.empty());
}

// A Windows without DirectX's D3DX: the device refuses as it does without
// Direct3D, before it asks for any.
TEST_F(DxDrawTest, WithoutD3dxItRefusesAsWithoutDirect3D) {
  kernel_.noDlls = true;
  EXPECT_NE(draw_->Create(nullptr, 800, 600), 0);
  EXPECT_EQ(windows_.BoxTexts(), std::vector<std::string>{"Direct3D create interface pointer is undefined."});
  EXPECT_TRUE(d3d_.record.attempts.empty());
  // A failed library load leaves direct3d null as well as recording no attempts.
  EXPECT_EQ(draw_->direct3d, nullptr);
}

// One BeginFrame failure: whether Create runs first, the results the fake device gives for Clear
// and BeginScene, and the box text expected.
struct BeginCase {
  const char* name;
  bool device;
  HRESULT clear, begin;
  const char* message;
};

TEST_F(DxDrawTest, BeginFrameFailuresAreFatal) {
  const BeginCase cases[] = {
      {"no device", false, D3D_OK, D3D_OK, "Direct3D device is undefined."},
      {"clear", true, D3DERR_INVALIDCALL, D3D_OK, "Failed to clear the backbuffer."},
      {"scene", true, D3D_OK, D3DERR_INVALIDCALL, "Failed to initiate the scene."},
  };
  // Each case gets a fresh CDxDraw and an emptied box list, so no device or message from an
  // earlier case carries over.
  for (const BeginCase& c : cases) {
    auto draw = std::make_unique<CDxDraw>();
    windows_.boxes.clear();
    if (c.device) {
      ASSERT_EQ(draw->Create(nullptr, 800, 600), 0);
      // d3d_.direct3d->device is the device the Create just above made, so these results affect
      // only this case.
      d3d_.direct3d->device->clear = c.clear;
      d3d_.direct3d->device->begin = c.begin;
    }
    EXPECT_FALSE(draw->BeginFrame()) << c.name;
    EXPECT_EQ(windows_.BoxTexts(), std::vector<std::string>{c.message}) << c.name;
    draw->Destroy();
  }
}

// Every LossTest starts with sprites loaded and a frame begun, and Present answers DEVICELOST, so
// EndFrame always enters loss handling; cooperative lists the results the device's
// cooperative-level check returns, one per poll.
class LossTest : public DxDrawTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(draw_->Create(nullptr, 800, 600), 0);
    draw_->LoadSprites();
    device_ = d3d_.direct3d->device;
    device_->present = D3DERR_DEVICELOST;
    ASSERT_TRUE(draw_->BeginFrame());
  }
  void TearDown() override { draw_->Destroy(); }
  FakeDevice* device_ = nullptr;
};

// One DEVICELOST poll gives one 20 ms wait, with no reset and no log line, and then EndFrame
// returns.
TEST_F(LossTest, StillLostWaitsOnceAndLetsTheFrameGo) {
  device_->cooperative = {D3DERR_DEVICELOST};
  draw_->EndFrame();
  EXPECT_EQ(kernel_.sleeps, std::vector<DWORD>{20});
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(d3d_.record.resets, 0);
}

// Trace: NOTRESET runs lost handling and a device reset; 0x12345 only waits and polls again; the
// second NOTRESET repeats the lost handling and reset; D3D_OK restores resources once and logs
// Handle Reset. Four polls, one 20 ms wait each.
TEST_F(LossTest, ResetUntilTheDeviceIsBack) {
  device_->cooperative = {D3DERR_DEVICENOTRESET, 0x12345 /* anything else: again */,
                          D3DERR_DEVICENOTRESET, D3D_OK};
  draw_->EndFrame();
  EXPECT_EQ(kernel_.sleeps, (std::vector<DWORD>{20, 20, 20, 20}));
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"(TESTCODE) Handle Lost DxDraw Dump.",
                                                 "(TESTCODE) Handle Lost DxDraw Dump.",
                                                 "(TESTCODE) Handle Reset DxDraw Dump."}));
  EXPECT_EQ(d3d_.record.resets, 2);
  // Lost handling touches the five sprites and the font on each of the two passes, but the restore
  // happens once, after D3D_OK.
  EXPECT_EQ(d3d_.record.spriteLost, 10) << "five sprites, two passes";
  EXPECT_EQ(d3d_.record.spriteReset, 5);
  EXPECT_EQ(d3d_.record.fontLost, 2);
  EXPECT_EQ(d3d_.record.fontReset, 1);
  EXPECT_TRUE(windows_.boxes.empty());
}

// A driver internal error from the poll shows the exit box.
TEST_F(LossTest, DriverInternalErrorIsFatal) {
  device_->cooperative = {D3DERR_DRIVERINTERNALERROR};
  draw_->EndFrame();
  EXPECT_EQ(windows_.BoxTexts(),
            std::vector<std::string>{"Internal driver error. This program will now exit."});
}

// Only DEVICELOST from Present enters the wait loop; any other failure skips it, so nothing sleeps
// and no box appears.
TEST_F(LossTest, OtherPresentFailuresAreIgnored) {
  device_->present = D3DERR_INVALIDCALL;
  draw_->EndFrame();
  EXPECT_TRUE(kernel_.sleeps.empty());
  EXPECT_TRUE(windows_.boxes.empty());
}

// Thirteen releases in all, ending with font, device and Direct3D in that order, so the ten before
// them come from the sprites LoadSprites made.
TEST_F(DxDrawTest, DestroyReleasesSpritesThenFontDeviceAndDirect3D) {
  ASSERT_EQ(draw_->Create(nullptr, 800, 600), 0);
  draw_->LoadSprites();
  draw_->Destroy();
  std::vector<std::string> released = d3d_.record.released;
  ASSERT_EQ(released.size(), 13u);
  EXPECT_EQ(std::vector<std::string>(released.end() - 3, released.end()),
            (std::vector<std::string>{"font", "device", "direct3d"}));
}

// Requested width and height, the image size the fake reports, and the scale factors expected from
// them.
struct ScaleCase {
  int width, height;
  UINT imageWidth, imageHeight;
  float scaleX, scaleY;
};

// Each scale is requested size over image size, and a request of 0 keeps 1: 400/800 gives 0.5 and
// 300/100 gives 3. An image size of 0 keeps 1 even for a request of 50, instead of dividing by
// zero.
TEST_F(DxDrawTest, SpriteScaleFromRequestedSize) {
  const ScaleCase cases[] = {
      {0, 0, 800, 600, 1.0f, 1.0f}, {400, 0, 800, 600, 0.5f, 1.0f},
      {100, 300, 200, 100, 0.5f, 3.0f}, {0, 50, 0, 0, 1.0f, 1.0f} /* size unknown */,
  };
  for (const ScaleCase& c : cases) {
    d3d_.imageWidth = c.imageWidth;
    d3d_.imageHeight = c.imageHeight;
    CSprite sprite(nullptr, "x.png", c.width, c.height);
    EXPECT_FLOAT_EQ(sprite.scaleX, c.scaleX);
    EXPECT_FLOAT_EQ(sprite.scaleY, c.scaleY);
    EXPECT_FLOAT_EQ(sprite.scaleZ, 0.0f);
  }
}

// The transform scales first and translates after, so 0.25 shrinks only the x axis while the
// position 622, 494 stays unscaled; the sprite is drawn alpha-blended in opaque white, which
// leaves the texture's colours as they are.
TEST_F(DxDrawTest, SpriteDrawScalesAboutItsCorner) {
  CSprite sprite(nullptr, "x.png", 0, 0);
  sprite.scaleX = 0.25f;
  sprite.Draw(622, 494);
  FakeSprite* fake = d3d_.sprites.back();
  EXPECT_FLOAT_EQ(fake->transform._11, 0.25f);
  EXPECT_FLOAT_EQ(fake->transform._22, 1.0f);
  EXPECT_FLOAT_EQ(fake->transform._41, 622.0f) << "translation not scaled";
  EXPECT_FLOAT_EQ(fake->transform._42, 494.0f);
  EXPECT_EQ(fake->flags, DWORD(D3DXSPRITE_ALPHABLEND));
  EXPECT_EQ(fake->colour, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(sprite.posZ, 0.0f);
}

TEST_F(DxDrawTest, SpriteWithoutTextureDrawsNothing) {
  // A wrapper whose texture load fails and yields null, installed over the fake only for this
  // test's scope.
  class NoTextures : public platform::D3d9ApiWrapper {
   public:
    HRESULT CreateTextureFromFile(IDirect3DDevice9*, LPCSTR, IDirect3DTexture9** out) override {
      *out = nullptr;
      return D3DXERR_INVALIDDATA;
    }
  } missing;
  platform::ScopedD3d9Api scoped(&missing);
  CSprite sprite(nullptr, "missing.png", 0, 0);
  sprite.Draw(1, 2);
  // Without a texture, Draw makes no draw call on the sprite.
  EXPECT_EQ(d3d_.record.spriteDraws, 0);
}

}  // namespace
