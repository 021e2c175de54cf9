// The six blend modes shared by the layouts and the player's blit commands, as the scripts see them
// (BLEND_NORMAL .. BLEND_INVERT). Callers switch alpha blending on themselves; any other mode value
// draws as BLEND_NORMAL.
#pragma once

#include <cstdint>

#include "platform/d3d9.h"

struct BlendStates {
  DWORD blendOp, srcBlend, destBlend;
};

// The states of a mode (out-of-range values give mode 0's).
BlendStates GetBlendStates(std::int32_t mode);
// Sets BLENDOP, SRCBLEND and DESTBLEND of the mode on the device directly, in that order (the
// renderer's cache is bypassed: the callers save and restore these states around their draws).
void SetBlendRenderStates(IDirect3DDevice9* device, std::int32_t mode);
void SetBlendRenderStates(std::int32_t mode);
