// Device state of the Direct3D stand-in: Direct3D 9's defaults, the setters and getters of render,
// texture-stage and sampler states, transforms, viewport, targets, vertex formats, streams, shaders
// and their constant registers. Setters change the shared state block copy-on-write, and only when
// the value differs, so queued draws keep what they were recorded with.
#include <cstring>

#include "platform/d3d9/d3d9_internal.h"

namespace orv_d3d9 {

// Overwrites every render, stage and sampler state, unbinds textures, declaration and shaders, and
// resets the matrices and constants. Render targets, the depth surface and the viewport are left
// as they were, so the caller has to set those itself. autoDepth decides one thing: whether depth
// testing starts switched on.
void SetDefaultStates(StateBlock* b, bool autoDepth) {
  // Clearing first means that any render state not named below reads back as 0, even when the
  // block held other values before.
  b->rs.fill(0);
  auto& rs = b->rs;
  rs[D3DRS_ZENABLE] = autoDepth ? D3DZB_TRUE : D3DZB_FALSE;
  rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
  rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
  rs[D3DRS_ZWRITEENABLE] = TRUE;
  rs[D3DRS_LASTPIXEL] = TRUE;
  rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
  rs[D3DRS_CULLMODE] = D3DCULL_CCW;
  rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
  rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
  rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
  rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
  rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_CLIPPING] = TRUE;
  rs[D3DRS_LIGHTING] = TRUE;
  rs[D3DRS_COLORVERTEX] = TRUE;
  rs[D3DRS_LOCALVIEWER] = TRUE;
  rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
  rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
  const float one = 1.0f;
  // Render states are DWORDs, so a float state is stored as its bit pattern: 1.0f becomes
  // 0x3F800000. A plain assignment would convert the number and store 1 instead.
  std::memcpy(&rs[D3DRS_POINTSIZE], &one, 4);
  rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
  rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
  rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = 0xF;
  rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
  rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
  rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
  rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
  for (int s = 0; s < kStages; ++s) {
    auto& t = b->tss[s];
    t.fill(0);
    // Stage 0 alone starts active: it multiplies the texture colour by the current colour and
    // takes alpha from the texture. The other stages are disabled, which ends the fixed-function
    // cascade after stage 0.
    t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
    t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
    t[D3DTSS_COLORARG1] = t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
    t[D3DTSS_COLORARG2] = t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
    t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    // Each stage starts with the texture coordinate set of its own number, so stage 3 reads set 3.
    t[D3DTSS_TEXCOORDINDEX] = static_cast<DWORD>(s);
    auto& p = b->samp[s];
    p.fill(0);
    p[D3DSAMP_ADDRESSU] = p[D3DSAMP_ADDRESSV] = p[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    p[D3DSAMP_MAGFILTER] = p[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    p[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    p[D3DSAMP_MAXANISOTROPY] = 1;
    b->textures[s].reset();
  }
  D3DMATRIX identity{};
  identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
  b->world = b->view = b->projection = identity;
  b->fvf = 0;
  b->decl.reset();
  b->vertexShader.reset();
  b->pixelShader.reset();
  // One constant block is created on the first call and shared by both shader kinds and by every
  // state block reset here. That works because SetConstants installs a modified copy and does not
  // write to the block it finds.
  static const auto zero = std::make_shared<const Constants>();
  b->vertexConstants = b->pixelConstants = zero;
}

// Target 0 has to be bound at all times, so null is refused there, while null at a higher index
// unbinds that target. The surface's owner must have been created with render-target usage. All
// checks come before Mutable, so a refused call leaves the state untouched.
HRESULT Device::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
  if (index >= kTargets || (index == 0 && !surface)) return D3DERR_INVALIDCALL;
  std::shared_ptr<Surface> shared;
  if (surface) {
    shared = ShareSurface(surface);
    if (!shared || !(shared->owner()->usage() & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  block->targets[index] = shared;
  // Changing target 0 resets the viewport to the whole surface with depth range 0 to 1, so a
  // caller wanting a smaller viewport must set it after the target. Shared cannot be null here,
  // because index 0 with a null surface was refused above.
  if (index == 0) block->viewport = {0, 0, shared->width(), shared->height(), 0.0f, 1.0f};
  return D3D_OK;
}

// With nothing bound at the index, the caller gets a null pointer together with D3DERR_NOTFOUND.
// On success the surface carries an added reference that the caller must release.
HRESULT Device::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
  if (!surface || index >= kTargets) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Surface* target = state_->targets[index].get();
  *surface = target;
  if (!target) return D3DERR_NOTFOUND;
  target->AddRef();
  return D3D_OK;
}

// Null is accepted and unbinds the depth surface. Unlike a change of render target 0, this leaves
// the viewport alone.
HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* surface) {
  std::shared_ptr<Surface> shared;
  if (surface) {
    shared = ShareSurface(surface);
    if (!shared || !(shared->owner()->usage() & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Mutable()->depth = shared;
  return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** surface) {
  if (!surface) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Surface* depth = state_->depth.get();
  *surface = depth;
  if (!depth) return D3DERR_NOTFOUND;
  depth->AddRef();
  return D3D_OK;
}

// World, view and projection are the three transforms kept. Any other type returns D3D_OK and
// stores nothing, while GetTransform answers the same type with D3DERR_INVALIDCALL.
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  if (type == D3DTS_WORLD)
    block->world = *matrix;
  else if (type == D3DTS_VIEW)
    block->view = *matrix;
  else if (type == D3DTS_PROJECTION)
    block->projection = *matrix;
  return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
  if (!matrix) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (type == D3DTS_WORLD)
    *matrix = state_->world;
  else if (type == D3DTS_VIEW)
    *matrix = state_->view;
  else if (type == D3DTS_PROJECTION)
    *matrix = state_->projection;
  else
    return D3DERR_INVALIDCALL;
  return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Surface* target = state_->targets[0].get();
  // The viewport must lie inside render target 0. On a 640 by 480 target, X 600 with Width 100
  // ends at 700 and is refused, while X 540 with the same width ends exactly at 640 and passes.
  // With no target bound there is nothing to measure against, so the rectangle is taken as given.
  if (target && (viewport->X + viewport->Width > target->width() || viewport->Y + viewport->Height > target->height()))
    return D3DERR_INVALIDCALL;
  Mutable()->viewport = *viewport;
  return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* viewport) {
  if (!viewport) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *viewport = state_->viewport;
  return D3D_OK;
}

// The call is recorded once the index is known to be in range, and before the comparison, so
// setting a value that is already in place is still recorded. The comparison reads state_
// directly, so a redundant set does not reach Mutable.
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
  if (state >= ORV_D3DRS_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::RenderState, 0, state, value);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->rs[state] != value) Mutable()->rs[state] = value;
  return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) {
  if (!value || state >= ORV_D3DRS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->rs[state];
  return D3D_OK;
}

// An empty stage is not an error: the result is D3D_OK with a null texture. A bound texture is
// returned with an added reference, which the caller must release.
HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** texture) {
  if (!texture || stage >= kStages) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Texture* bound = state_->textures[stage].get();
  *texture = bound ? bound->AsBase() : nullptr;
  if (bound) bound->AddRef();
  return D3D_OK;
}

HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
  // Recording comes before every check here, so calls for ignored or refused stages are recorded
  // too. The last argument notes just whether a texture was given.
  RecordCall(OrvD3D9StateCall::Texture, stage, 0, texture ? 1 : 0);
  if (stage >= D3DDMAPSAMPLER) return D3D_OK;  // vertex-texture samplers are not emulated
  // This test has to follow the one above. Stages from kStages up to just below D3DDMAPSAMPLER are
  // errors, but the higher ones must report success, and with the tests swapped they would fail as
  // well.
  if (stage >= kStages) return D3DERR_INVALIDCALL;
  std::shared_ptr<Texture> shared;
  if (texture) {
    // The cast gives null for a texture object of another implementation, which is refused. For
    // our own, shared_from_this joins the existing ownership, so the state block keeps the texture
    // alive while it is bound.
    auto* t = dynamic_cast<Texture*>(texture);
    if (!t) return D3DERR_INVALIDCALL;
    shared = t->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->textures[stage] != shared) Mutable()->textures[stage] = shared;
  return D3D_OK;
}

HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) {
  if (!value || stage >= kStages || type >= ORV_D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->tss[stage][type];
  return D3D_OK;
}

HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
  if (stage >= kStages || type >= ORV_D3DTSS_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::TextureStage, stage, type, value);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->tss[stage][type] != value) Mutable()->tss[stage][type] = value;
  return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD* value) {
  if (!value || sampler >= kStages || type >= ORV_D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *value = state_->samp[sampler][type];
  return D3D_OK;
}

// The type is checked before recording and the sampler number after it. A bad type therefore
// leaves no record, while a sampler number that is ignored or refused below does.
HRESULT Device::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
  if (type >= ORV_D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
  RecordCall(OrvD3D9StateCall::Sampler, sampler, type, value);
  if (sampler >= D3DDMAPSAMPLER) return D3D_OK;
  if (sampler >= kStages) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (state_->samp[sampler][type] != value) Mutable()->samp[sampler][type] = value;
  return D3D_OK;
}

HRESULT Device::SetFVF(DWORD fvf) {
  RecordCall(OrvD3D9StateCall::Fvf, 0, 0, fvf);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The format code and the declaration exclude each other, so a bound declaration forces a change
  // even when the code is equal. For example, after SetVertexDeclaration has set fvf to 0,
  // SetFVF(0) still has to drop the declaration.
  if (state_->fvf != fvf || state_->decl) {
    StateBlock* block = Mutable();
    block->fvf = fvf;
    block->decl.reset();
  }
  return D3D_OK;
}

HRESULT Device::GetFVF(DWORD* fvf) {
  if (!fvf) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *fvf = state_->fvf;
  return D3D_OK;
}

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
  if (!elements || !decl) return D3DERR_INVALIDCALL;
  std::vector<D3DVERTEXELEMENT9> list;
  // The list ends at the element whose Stream is 0xFF, or after MAXD3DDECLLENGTH elements if no
  // end marker turns up. The index is tested first, so nothing past that limit is read. The end
  // marker itself is not stored.
  for (int i = 0; i < MAXD3DDECLLENGTH && elements[i].Stream != 0xFF; ++i) {
    const D3DVERTEXELEMENT9& e = elements[i];
    // An element must name an existing stream, have a type whose size DeclTypeSize knows, and use
    // the default method. One bad element refuses the whole declaration, and decl is then not
    // written.
    if (e.Stream >= streams_.size() || DeclTypeSize(e.Type) == 0 || e.Method != D3DDECLMETHOD_DEFAULT)
      return D3DERR_INVALIDCALL;
    // One element per usage and usage index: a second one could feed no input of its own.
    for (const D3DVERTEXELEMENT9& other : list)
      if (other.Usage == e.Usage && other.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
    list.push_back(e);
  }
  auto made = std::make_shared<VertexDecl>(this, std::move(list));
  // The caller receives a raw pointer, so its reference must be taken while the local shared_ptr
  // still holds the object. That local owner goes away on return.
  made->AddRef();
  *decl = made.get();
  return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
  std::shared_ptr<VertexDecl> shared;
  if (decl) {
    auto* d = dynamic_cast<VertexDecl*>(decl);
    if (!d) return D3DERR_INVALIDCALL;
    shared = d->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  StateBlock* block = Mutable();
  block->decl = shared;
  // Clearing the code is the other half of the rule in SetFVF: whichever of the two was set last
  // is the one in force. Passing null clears both.
  block->fvf = 0;
  return D3D_OK;
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** decl) {
  if (!decl) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *decl = state_->decl.get();
  if (*decl) state_->decl->AddRef();
  return D3D_OK;
}

// Stream bindings live in the device's own streams_ array and not in the state block, so Mutable
// is not involved. A null buffer unbinds the stream, yet the offset and stride given with it are
// stored and come back from GetStreamSource.
HRESULT Device::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
  if (stream >= streams_.size()) return D3DERR_INVALIDCALL;
  std::shared_ptr<Buffer> shared;
  if (buffer) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    if (!b) return D3DERR_INVALIDCALL;
    shared = b->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  streams_[stream] = {shared, offset, stride};
  return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT stream, IDirect3DVertexBuffer9** buffer, UINT* offset, UINT* stride) {
  if (stream >= streams_.size() || !buffer || !offset || !stride) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const Stream& s = streams_[stream];
  *buffer = s.buffer.get();
  if (*buffer) s.buffer->AddRef();
  *offset = s.offset;
  *stride = s.stride;
  return D3D_OK;
}

// Like the streams, the index buffer is a member of the device outside the state block. Null
// unbinds it.
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* buffer) {
  std::shared_ptr<Buffer> shared;
  if (buffer) {
    auto* b = dynamic_cast<Buffer*>(buffer);
    if (!b) return D3DERR_INVALIDCALL;
    shared = b->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  indices_ = shared;
  return D3D_OK;
}

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** buffer) {
  if (!buffer) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  *buffer = indices_.get();
  if (*buffer) indices_->AddRef();
  return D3D_OK;
}

// Checks a shader blob and splits it into a full copy and its source text. The header is three
// DWORDs: the tag, the total size in bytes, and the number of zero-terminated strings that come
// before the source. With size 32 the text area runs from byte 12 to byte 32, and the copy is 8
// DWORDs. Both outputs are written only after everything has passed.
bool ShaderSource(const DWORD* function, std::vector<DWORD>* blob, std::string* source) {
  // A blob larger than this is not one of ours.
  constexpr DWORD kMaxBlobBytes = 1u << 20;
  // The order matters: the size is examined once the tag matches, and function[2] is read after
  // the size is known to cover the 12-byte header. The size must be a multiple of 4 because the
  // blob is copied in whole DWORDs.
  if (!function || function[0] != ORV_SHADER_TAG || function[1] < 12 || function[1] > kMaxBlobBytes ||
      function[1] % 4 != 0)
    return false;
  const DWORD bytes = function[1];
  const char* text = reinterpret_cast<const char*>(function + 3);
  const char* end = reinterpret_cast<const char*>(function) + bytes;
  // Skips the leading strings one terminator at a time. A string that runs to the end of the blob
  // without a terminator makes the blob invalid, which also ends the loop early when the count is
  // larger than the strings present.
  for (DWORD i = 0; i < function[2]; ++i) {
    const void* terminator = std::memchr(text, 0, static_cast<size_t>(end - text));
    if (!terminator) return false;
    text = static_cast<const char*>(terminator) + 1;
  }
  const void* terminator = std::memchr(text, 0, static_cast<size_t>(end - text));
  // The source may end at a zero byte or simply at the end of the blob. The zero padding that
  // fills the last DWORD is thus left out of the text. Empty source is refused on the next line.
  const char* stop = terminator ? static_cast<const char*>(terminator) : end;
  if (stop == text) return false;
  source->assign(text, stop);
  blob->assign(function, function + bytes / 4);
  return true;
}

// Shared by both shader kinds. The shader is compiled at creation, so source that does not compile
// fails here and not at the first draw. The output pointer is written on success alone, with one
// reference belonging to the caller.
HRESULT Device::CreateShader(bool pixel, const DWORD* function, Shader** shader) {
  std::vector<DWORD> blob;
  std::string source;
  if (!shader || !ShaderSource(function, &blob, &source)) return D3DERR_INVALIDCALL;
  auto made = std::make_shared<Shader>(this, pixel, std::move(blob), std::move(source));
  Renderer* renderer = renderer_.get();
  bool compiled = false;
  // The lambda captures locals by reference and compiled is read straight afterwards, so this
  // relies on Run returning only once the lambda has finished.
  renderer->Run([&] { compiled = renderer->CompileShader(made.get()); });
  if (!compiled) return D3DERR_INVALIDCALL;
  made->AddRef();
  *shader = made.get();
  return D3D_OK;
}

HRESULT Device::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  // A Shader pointer cannot be filled in through an interface pointer's address, so a local
  // receives it and the assignment below converts it. The output was set to null first and stays
  // null if creation fails.
  Shader* made = nullptr;
  const HRESULT result = CreateShader(false, function, &made);
  if (SUCCEEDED(result)) *shader = made;
  return result;
}

HRESULT Device::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  *shader = nullptr;
  Shader* made = nullptr;
  const HRESULT result = CreateShader(true, function, &made);
  if (SUCCEEDED(result)) *shader = made;
  return result;
}

HRESULT Device::SetShader(bool pixel, IUnknown* shader) {
  std::shared_ptr<Shader> shared;
  if (shader) {
    auto* s = dynamic_cast<Shader*>(shader);
    // One Shader class serves both kinds, so the cast alone would let a pixel shader into the
    // vertex slot. The flag has to match as well. A null shader skips these checks and unbinds the
    // slot.
    if (!s || s->pixel() != pixel) return D3DERR_INVALIDCALL;
    shared = s->shared_from_this();
  }
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto& slot = pixel ? state_->pixelShader : state_->vertexShader;
  // The slot reference points into the current state_, which Mutable may replace. It is therefore
  // used for the comparison, and the write goes through the block that Mutable returns.
  if (slot != shared) (pixel ? Mutable()->pixelShader : Mutable()->vertexShader) = shared;
  return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* shader) { return SetShader(false, shader); }
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* shader) { return SetShader(true, shader); }

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Shader* bound = state_->vertexShader.get();
  *shader = bound;
  if (bound) bound->AddRef();
  return D3D_OK;
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** shader) {
  if (!shader) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Shader* bound = state_->pixelShader.get();
  *shader = bound;
  if (bound) bound->AddRef();
  return D3D_OK;
}

namespace {

// The registers of one kind in a constant block: their storage, components per register, count.
template <class T>
T* Registers(Constants* c, char kind, UINT* components, UINT* count, bool pixel) {
  if (kind == 'F') {
    *components = 4;
    *count = pixel ? kPixelFloatConstants : kVertexFloatConstants;
    return reinterpret_cast<T*>(c->f.data());
  }
  if (kind == 'I') {
    *components = 4;
    *count = kIntConstants;
    return reinterpret_cast<T*>(c->i.data());
  }
  *components = 1;
  *count = kBoolConstants;
  return reinterpret_cast<T*>(c->b.data());
}

}  // namespace

template <class T>
HRESULT Device::SetConstants(bool pixel, char kind, UINT start, const T* data, UINT count) {
  // Values are compared and copied as raw 4-byte words, and Registers reinterprets the storage as
  // T. BOOL is a typedef of int, so T cannot tell bool registers from integer ones and the kind
  // letter has to.
  static_assert(sizeof(T) == 4);
  if (!data) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::shared_ptr<const Constants>& current = pixel ? state_->pixelConstants : state_->vertexConstants;
  UINT components = 0, registers = 0;
  // The const is cast away just to share Registers with the write path below. The result is held
  // as a pointer to const, since this block may belong to queued draws.
  const T* old = Registers<T>(const_cast<Constants*>(current.get()), kind, &components, &registers, pixel);
  // Written as a subtraction so that a huge start plus count cannot wrap around and pass. With 16
  // registers, start 14 and count 3 fails because 3 exceeds the 2 left, while start 16 with count
  // 0 is accepted as an empty range.
  if (start > registers || count > registers - start) return D3DERR_INVALIDCALL;
  // Registers are turned into components here: for floats, start 10 and count 2 give at 40 and n
  // 8, which is 32 bytes.
  const size_t at = static_cast<size_t>(start) * components, n = static_cast<size_t>(count) * components;
  // The comparison is by bits, not by float value. A NaN with the same bits counts as unchanged,
  // while replacing 0.0 with -0.0 counts as a change.
  if (n == 0 || std::memcmp(old + at, data, n * sizeof(T)) == 0) return D3D_OK;
  // Queued draws keep the block they were recorded with.
  auto copy = std::make_shared<Constants>(*current);
  // The pointer must be fetched again because it has to lead into the copy. Bools are stored as 0
  // or 1, so a 5 passed in reads back as 1.
  T* registersOut = Registers<T>(copy.get(), kind, &components, &registers, pixel);
  if (kind == 'B')
    for (size_t i = 0; i < n; ++i) registersOut[at + i] = data[i] ? 1 : 0;
  else
    std::memcpy(registersOut + at, data, n * sizeof(T));
  // Current refers to a member of state_, which Mutable may replace, so the copy is finished
  // before this call and current is not used after it.
  StateBlock* block = Mutable();
  (pixel ? block->pixelConstants : block->vertexConstants) = std::move(copy);
  return D3D_OK;
}

template <class T>
HRESULT Device::GetConstants(bool pixel, char kind, UINT start, T* data, UINT count) {
  if (!data) return D3DERR_INVALIDCALL;
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const std::shared_ptr<const Constants>& current = pixel ? state_->pixelConstants : state_->vertexConstants;
  UINT components = 0, registers = 0;
  const T* in = Registers<T>(const_cast<Constants*>(current.get()), kind, &components, &registers, pixel);
  // The same range rule as in SetConstants, checked before any byte is written to the caller's
  // array. That array must hold count times components values: three float registers need 12
  // floats.
  if (start > registers || count > registers - start) return D3DERR_INVALIDCALL;
  std::memcpy(data, in + static_cast<size_t>(start) * components, static_cast<size_t>(count) * components * sizeof(T));
  return D3D_OK;
}

HRESULT Device::SetVertexShaderConstantF(UINT start, const float* data, UINT count) {
  return SetConstants(false, 'F', start, data, count);
}
HRESULT Device::GetVertexShaderConstantF(UINT start, float* data, UINT count) {
  return GetConstants(false, 'F', start, data, count);
}
HRESULT Device::SetVertexShaderConstantI(UINT start, const int* data, UINT count) {
  return SetConstants(false, 'I', start, data, count);
}
HRESULT Device::GetVertexShaderConstantI(UINT start, int* data, UINT count) {
  return GetConstants(false, 'I', start, data, count);
}
HRESULT Device::SetVertexShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return SetConstants(false, 'B', start, data, count);
}
HRESULT Device::GetVertexShaderConstantB(UINT start, BOOL* data, UINT count) {
  return GetConstants(false, 'B', start, data, count);
}
HRESULT Device::SetPixelShaderConstantF(UINT start, const float* data, UINT count) {
  return SetConstants(true, 'F', start, data, count);
}
HRESULT Device::GetPixelShaderConstantF(UINT start, float* data, UINT count) {
  return GetConstants(true, 'F', start, data, count);
}
HRESULT Device::SetPixelShaderConstantI(UINT start, const int* data, UINT count) {
  return SetConstants(true, 'I', start, data, count);
}
HRESULT Device::GetPixelShaderConstantI(UINT start, int* data, UINT count) {
  return GetConstants(true, 'I', start, data, count);
}
HRESULT Device::SetPixelShaderConstantB(UINT start, const BOOL* data, UINT count) {
  return SetConstants(true, 'B', start, data, count);
}
HRESULT Device::GetPixelShaderConstantB(UINT start, BOOL* data, UINT count) {
  return GetConstants(true, 'B', start, data, count);
}

}  // namespace orv_d3d9
