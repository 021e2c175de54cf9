/*
 * Sends render states, screen-space shapes and finished frames to the one Direct3D device, and
 * skips state calls whose value the cache already holds. Init takes the device and joins the
 * restore listeners; from then on OnLost gives up the saved surfaces before a reset, and OnReset
 * fetches them again and replays the cached states. Drawing ends with the frame-ready flag set,
 * and Present clears it once the swap chain accepts the frame. Texture binding goes through
 * g_TextureManager, whose per-stage record has to agree with the device. The effect methods at the
 * end forward loss and reset to D3DX and look up passes and samplers.
 */
#include "device/graphics/renderer.h"

#include <vector>

#include "device/graphics/texture_manager.h"

CRenderer g_Renderer;

namespace {

struct LineVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
// The size is the stride given to DrawPrimitiveUP and must match the FVF: four floats for XYZRHW
// (16 bytes) and one DIFFUSE colour (4 bytes).
static_assert(sizeof(LineVertex) == 20);

struct BlendRow {
  DWORD op, source, dest;
};
// Modes 1 to 4; 0 and 5 and above leave the device's blend states alone.
const BlendRow kBlendRows[5] = {
    {0, 0, 0},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
    {D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
    {D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCCOLOR},
};

// Shared scratch of GetPassSamplers.
D3DXHANDLE g_samplerHandles[16];
D3DXPARAMETER_DESC g_samplerDescriptions[16];

}  // namespace

// A missing device leaves the member null, so Init can be called again later; once it has
// succeeded, further calls return false and the listener is not registered twice.
bool CRenderer::Init() {
  if (device) return false;
  device = g_GraphicsDevice.GetDevice();
  if (!device) return false;
  g_GraphicsDevice.AddRestoreListener(this);
  frameReady = 0;
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
  device->SetRenderState(D3DRS_STENCILMASK, 255);
  // Stencil is cleared in its own call because Direct3D rejects a clear that names stencil when
  // the depth format has none; colour and depth are then cleared all the same.
  device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
  SaveSurfaces();
  return true;
}

// Both getters add a reference and overwrite the pointers, so call this only while they are null:
// at Init or after OnLost.
void CRenderer::SaveSurfaces() {
  device->GetRenderTarget(0, &savedBackBuffer);
  device->GetDepthStencilSurface(&savedDepthStencil);
}

// Direct3D refuses a reset while references to the back buffer are held. Nulling the pointers lets
// this run twice in a row after a failed reset, and again at shutdown.
void CRenderer::OnLost() {
  if (savedBackBuffer) {
    savedBackBuffer->Release();
    savedBackBuffer = nullptr;
  }
  if (savedDepthStencil) {
    savedDepthStencil->Release();
    savedDepthStencil = nullptr;
  }
}

// Relies on OnLost having run first, since SaveSurfaces overwrites the saved pointers. The wanted
// states are copied out, the cache is zeroed, and the setters then see a difference for each
// nonzero value and send it.
void CRenderer::OnReset() {
  if (!device) return;
  for (DWORD stage = 0; stage < 8; ++stage) {
    device->SetTexture(stage, nullptr);
    g_TextureManager.ClearStage(stage);
  }
  const int savedBlend = blendMode, savedFilter = filter, savedCull = cullMode, savedZFunc = zFunc;
  const BYTE savedZ = zEnable, savedZWrite = zWriteEnable, savedAlphaBlend = alphaBlendEnable,
             savedAlphaTest = alphaTestEnable;
  const int savedAlphaFunc = alphaFunc, savedAlphaRef = alphaRef;
  blendMode = filter = cullMode = zFunc = alphaFunc = alphaRef = 0;
  zEnable = zWriteEnable = alphaBlendEnable = alphaTestEnable = 0;
  // The back buffer's contents did not survive the reset, so a frame finished before it must not
  // be presented.
  frameReady = 0;
  SaveSurfaces();
  // Put each state back through the cache against zeroed values, so a saved 0 (the device
  // default after a reset) is not sent again. Depth states are always sent.
  SetAlphaState(savedAlphaBlend != 0, savedAlphaTest != 0);
  SetAlphaFunc(savedAlphaFunc);
  SetAlphaRef(savedAlphaRef);
  SetDepthState(savedZ != 0, savedZWrite != 0);
  // Sent directly because SetZFunc would skip a saved value of 0.
  device->SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(savedZFunc));
  zFunc = savedZFunc;
  SetFilter(savedFilter);
  SetBlendMode(savedBlend);
  // A cull mode outside the device's range is remembered but never sent.
  if (savedCull >= D3DCULL_NONE && savedCull <= D3DCULL_CCW)
    device->SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(savedCull));
  cullMode = savedCull;
  device->SetRenderState(D3DRS_STENCILMASK, 255);
  device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.0f, 0);
}

// Never blocks the caller: a busy device lock, a missing swap chain or a driver still drawing all
// return false. In those cases frameReady stays set and a later call tries the same frame again.
bool CRenderer::Present() {
  if (!frameReady) return false;
  QV::CCriticalSection& lock = g_GraphicsDevice.DeviceLock();
  if (!lock.TryEnter()) return false;
  IDirect3DSwapChain9* swapChain = g_GraphicsDevice.GetSwapChain();
  if (!swapChain) {
    lock.Leave();
    return false;
  }
  HRESULT result;
  const D3DPRESENT_PARAMETERS& params = g_GraphicsDevice.GetPresentParameters();
  if (params.SwapEffect == D3DSWAPEFFECT_COPY) {
    // Direct3D accepts source and destination rectangles only with the COPY swap effect. The
    // presented part of the back buffer is stretched to the full back-buffer size.
    const RECT source = {0, 0, g_GraphicsDevice.GetPresentedWidth(), g_GraphicsDevice.GetPresentedHeight()};
    const RECT dest = {0, 0, static_cast<LONG>(params.BackBufferWidth), static_cast<LONG>(params.BackBufferHeight)};
    result = swapChain->Present(&source, &dest, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
  } else {
    result = swapChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT);
  }
  if (result != D3D_OK) {
    lock.Leave();
    return false;  // the frame stays pending
  }
  frameReady = 0;
  lock.Leave();
  return true;
}

// Modes outside 1 to 3 are remembered but send nothing, so sampler 0 keeps its previous filter.
// Other samplers are not touched.
void CRenderer::SetFilter(int mode) {
  if (mode == filter) return;
  DWORD value = 0;
  if (mode == 1) value = D3DTEXF_POINT;
  if (mode == 2) value = D3DTEXF_LINEAR;
  if (mode == 3) value = D3DTEXF_GAUSSIANQUAD;
  if (value && device) {
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, value);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, value);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, value);
  }
  filter = mode;
}

// Sends only the columns that differ between two known rows. Going from mode 1 to 2 changes just
// the destination factor, one call; from 2 to 3 just the operation. Passing through mode 0 makes
// the next row go out in full.
void CRenderer::SetBlendMode(int mode) {
  if (mode == blendMode) return;
  const int previous = blendMode;
  blendMode = mode;
  if (mode < 1 || mode > 4 || !device) return;
  const BlendRow& to = kBlendRows[mode];
  // Only from a mode 1 to 4 do we know what the device holds; from any other mode send the row.
  const bool known = previous >= 1 && previous <= 4;
  const BlendRow& from = kBlendRows[known ? previous : 0];
  if (!known || from.op != to.op) device->SetRenderState(D3DRS_BLENDOP, to.op);
  if (!known || from.source != to.source) device->SetRenderState(D3DRS_SRCBLEND, to.source);
  if (!known || from.dest != to.dest) device->SetRenderState(D3DRS_DESTBLEND, to.dest);
}

void CRenderer::SetAlphaState(bool alphaBlend, bool alphaTest) {
  if (!device) return;
  if (static_cast<BYTE>(alphaBlend) != alphaBlendEnable) {
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, alphaBlend);
    alphaBlendEnable = alphaBlend;
  }
  if (static_cast<BYTE>(alphaTest) != alphaTestEnable) {
    device->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    alphaTestEnable = alphaTest;
  }
  // Stage 0's alpha operation is not cached, so it is sent on each call even when both flags are
  // unchanged.
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
}

void CRenderer::SetDepthState(bool zOn, bool zWriteOn) {
  if (!device) return;
  device->SetRenderState(D3DRS_ZENABLE, zOn);
  device->SetRenderState(D3DRS_ZWRITEENABLE, zWriteOn);
  zEnable = zOn;
  zWriteEnable = zWriteOn;
}

void CRenderer::SetCullMode(int mode) {
  if (!device || mode == cullMode) return;
  device->SetRenderState(D3DRS_CULLMODE, static_cast<DWORD>(mode));
  cullMode = mode;
}

void CRenderer::SetZFunc(int func) {
  if (!device || func == zFunc) return;
  device->SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(func));
  zFunc = func;
}

void CRenderer::SetAlphaFunc(int func) {
  if (!device || func == alphaFunc) return;
  device->SetRenderState(D3DRS_ALPHAFUNC, static_cast<DWORD>(func));
  alphaFunc = func;
}

void CRenderer::SetAlphaRef(int ref) {
  if (!device || ref == alphaRef) return;
  device->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(ref));
  alphaRef = ref;
}

TextureHandle CRenderer::CreateRenderTarget(int width, int height) {
  if (!device || width < 1 || height < 1) return TextureHandle{};
  // Square-only hardware gets the larger side twice: 300 x 200 becomes 300 x 300.
  if (g_GraphicsDevice.IsSquareOnly()) width = height = std::max(width, height);
  IDirect3DTexture9* texture = nullptr;
  if (FAILED(D3DXCreateTexture(device, static_cast<UINT>(width), static_cast<UINT>(height), 1, D3DUSAGE_RENDERTARGET,
                               D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture)))
    return TextureHandle{};
  // A nonzero handle means the manager now owns the reference. With handle 0 it is still ours and
  // is released here.
  const TextureHandle handle = g_TextureManager.AddTexture(texture);
  if (!handle) texture->Release();
  return handle;
}

void CRenderer::SetRenderTarget(TextureHandle handle) { SetRenderTargetAt(0, handle); }

void CRenderer::SetRenderTargetAt(DWORD index, TextureHandle handle) {
  if (!device) return;
  if (handle == 0) {
    // Target 0 can't be null in Direct3D 9, so handle 0 brings back the saved back buffer there
    // and switches off any other index.
    device->SetRenderTarget(index, index == 0 ? savedBackBuffer : nullptr);
    return;
  }
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
  if (!texture) return;
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(texture->GetSurfaceLevel(0, &surface))) return;
  device->SetRenderTarget(index, surface);
  // GetSurfaceLevel added a reference and the device holds its own while the surface is bound, so
  // ours is dropped at once.
  surface->Release();
}

void CRenderer::SetDepthStencil(TextureHandle handle) {
  if (!device) return;
  if (handle == 0) {
    device->SetDepthStencilSurface(savedDepthStencil);
    return;
  }
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
  if (!texture) return;
  IDirect3DSurface9* surface = nullptr;
  if (FAILED(texture->GetSurfaceLevel(0, &surface))) return;
  device->SetDepthStencilSurface(surface);
  surface->Release();
}

void CRenderer::DrawLine(D3DCOLOR color, float x0, float y0, float x1, float y1) {
  if (!device) return;
  // Untextured drawing unbinds stage 0 through the manager, which keeps its record of the stage
  // true for the next SetTexture.
  g_TextureManager.SetTexture(0, TextureHandle{});
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  const LineVertex v[2] = {{x0 - 0.5f, y0 - 0.5f, 0, 1, color}, {x1 - 0.5f, y1 - 0.5f, 0, 1, color}};
  device->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(LineVertex));
}

// Segment i runs from entry 2i to entry 2i + 1, each end with its own colour; all segments go out
// in one draw call.
void CRenderer::DrawLines(const D3DCOLOR* colors, const float* xs, const float* ys, int segments) {
  if (!device || segments <= 0 || !colors || !xs || !ys) return;
  std::vector<LineVertex> v(static_cast<size_t>(segments) * 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = {xs[i] - 0.5f, ys[i] - 0.5f, 0, 1, colors[i]};
  device->SetTexture(0, nullptr);
  // The unbind above went straight to the device. Without this the manager could take a later bind
  // of the old handle as already done.
  g_TextureManager.ClearStage(0);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->DrawPrimitiveUP(D3DPT_LINELIST, static_cast<UINT>(segments), v.data(), sizeof(LineVertex));
}

void CRenderer::DrawRect(D3DCOLOR color, float left, float top, float right, float bottom, bool filled) {
  if (!device) return;
  if (filled) {
    left -= 0.5f;
    top -= 0.5f;
    right -= 0.5f;
    bottom -= 0.5f;
    // Strip order: top left, top right, bottom left, bottom right, giving two triangles that share
    // the diagonal.
    const LineVertex v[4] = {{left, top, 0.5f, 1, color},
                             {right, top, 0.5f, 1, color},
                             {left, bottom, 0.5f, 1, color},
                             {right, bottom, 0.5f, 1, color}};
    g_TextureManager.SetTexture(0, TextureHandle{});
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LineVertex));
    return;
  }
  // The outline passes unshifted coordinates because DrawLine applies the half-pixel offset
  // itself.
  DrawLine(color, left, top, left, bottom);
  DrawLine(color, right, top, right, bottom);
  DrawLine(color, left, top, right, top);
  DrawLine(color, left, bottom, right, bottom);
}

void CBaseEffect::OnLost() {
  if (effect) effect->OnLostDevice();
}

void CBaseEffect::OnReset() {
  if (effect) effect->OnResetDevice();
}

int CBaseEffect::FindPass(D3DXHANDLE technique, D3DXHANDLE pass) {
  if (!effect) return -1;
  D3DXTECHNIQUE_DESC desc = {};
  if (FAILED(effect->GetTechniqueDesc(technique, &desc))) return -1;
  for (UINT i = 0; i < desc.Passes; ++i)
    if (effect->GetPass(technique, i) == pass) return static_cast<int>(i);
  return -1;
}

// With no effect, no pixel shader or a failed query the count is 0, and the shared array still
// holds entries of an earlier call; read only the first count entries.
void CBaseEffect::GetPassSamplers(D3DXHANDLE pass, const D3DXPARAMETER_DESC** descriptions, UINT* count) {
  UINT found = 0;
  D3DXPASS_DESC desc = {};
  LPCSTR names[16] = {};
  if (effect && SUCCEEDED(effect->GetPassDesc(pass, &desc)) && desc.pPixelShaderFunction &&
      SUCCEEDED(D3DXGetShaderSamplers(desc.pPixelShaderFunction, names, &found))) {
    for (UINT i = 0; i < found; ++i) {
      g_samplerHandles[i] = effect->GetParameterByName(nullptr, names[i]);
      g_samplerDescriptions[i] = {};
      effect->GetParameterDesc(g_samplerHandles[i], &g_samplerDescriptions[i]);
    }
  } else {
    found = 0;
  }
  if (count) *count = found;
  if (descriptions) *descriptions = g_samplerDescriptions;
}
