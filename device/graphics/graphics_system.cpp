/*
 * Forwards the game scene's device questions to g_GraphicsDevice through one stateless object, so
 * nothing is cached here and answers are current.
 */
#include "device/graphics/graphics_system.h"

#include "device/graphics/graphics_device.h"

namespace {

class CGraphicsSystem : public IGraphicsSystem {
 public:
  // Reads the stored result of the last test and does not ask the device.
  bool DeviceUsable() override { return g_GraphicsDevice.GetCooperativeLevel() == D3D_OK; }
  void ToggleFullscreen() override { g_GraphicsDevice.ToggleFullscreen(); }
};

}  // namespace

IGraphicsSystem& GetGraphicsSystem() {
  static CGraphicsSystem graphics;
  return graphics;
}
