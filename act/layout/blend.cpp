/*
 * Maps a blend mode to Direct3D 9 blend operation and factors and sets them on a device, doing
 * nothing when there is none.
 */
#include "act/layout/blend.h"

#include "device/graphics/graphics_device.h"

BlendStates GetBlendStates(std::int32_t mode) {
  static constexpr BlendStates kModes[] = {
      {D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO},      {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},  {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR}, {D3DBLENDOP_ADD, D3DBLEND_DESTCOLOR, D3DBLEND_ONE},
  };
  // Unknown modes fall back to row 0, which overwrites the target.
  if (mode < 0 || mode > 5) mode = 0;
  return kModes[mode];
}

void SetBlendRenderStates(IDirect3DDevice9* device, std::int32_t mode) {
  if (!device) return;
  const BlendStates s = GetBlendStates(mode);
  device->SetRenderState(D3DRS_BLENDOP, s.blendOp);
  device->SetRenderState(D3DRS_SRCBLEND, s.srcBlend);
  device->SetRenderState(D3DRS_DESTBLEND, s.destBlend);
}

void SetBlendRenderStates(std::int32_t mode) { SetBlendRenderStates(g_GraphicsDevice.GetDevice(), mode); }
