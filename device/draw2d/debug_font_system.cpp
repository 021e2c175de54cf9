#include "device/draw2d/debug_font_system.h"

#include "device/draw2d/debug_text.h"
#include "device/graphics/graphics_device.h"

namespace {

class CDebugFont : public IDebugFont {
 public:
  void Init() override { InitDebugFont(); }
  void ReleaseTexture() override { ReleaseDebugFontTexture(); }
  void EndUpdate() override { EndDebugDrawUpdate(); }
};

class CDebugOverlayActs : public IActSystem {
 public:
  void Update() override {}
  bool Draw() override {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    if (!device) return true;
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (FAILED(device->BeginScene())) return false;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(16, 24, 40), 1.0f, 0);
    DrawDebugOverlay();
    device->EndScene();
    return true;
  }
  void ReleaseAll() override {}
};

}  // namespace

IDebugFont& GetDebugFont() {
  static CDebugFont font;
  return font;
}

IActSystem& GetDebugOverlayActs() {
  static CDebugOverlayActs acts;
  return acts;
}
