/*
 * Gives an act resource a texture that can be drawn into and keeps it usable across device resets.
 * Create makes the texture and joins the restore protocol; OnLost then unloads it and OnReset puts
 * a new one under the same handle, filled from the backup if SaveContents made one. For captures,
 * BeginCapture sizes the target to the back buffer, a script's SetCapture raises a request, and
 * the next Capture copies the picture and clears the request. Clones draw from the same texture
 * and leave its restoring to the owner.
 */
#include "act/doc/act_render_target.h"

#include <algorithm>
#include <new>

#include "act/doc/act_types.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"

using NamespaceProperty::CBinder;

namespace {

void RegisterRenderTargetProperties(TUserData<CActRenderTarget>& table) {
  using R = CActRenderTarget;
  // The members all come from the base classes, so the value types are spelled out rather than
  // deduced from the member pointers.
  table.AddProperty<std::int32_t>("resourceID", &R::resourceID);
  table.AddProperty<std::string>("stName", &R::stName);
  table.AddProperty<std::string>("stTextureName", &R::stTextureName);
  table.AddProperty<std::int32_t>("image_width", &R::image_width);
  table.AddProperty<std::int32_t>("image_height", &R::image_height);
  table.AddProperty<float>("src_x", &R::src_x);
  table.AddProperty<float>("src_y", &R::src_y);
  table.AddProperty<float>("src_width", &R::src_width);
  table.AddProperty<float>("src_height", &R::src_height);
}

CBinder<CActRenderTarget> gRenderTargetBinder(act_class::kRenderTarget, RegisterRenderTargetProperties);

CActResource* ReadRenderTargetInstance(HSQUIRRELVM v, SQInteger idx) {
  return Sqrat::GetNative<CActRenderTarget>(v, idx);
}

// Constructed during static initialisation, so GetScriptResource recognises render targets without
// a set-up call.
struct RegisterRenderTargetReader {
  RegisterRenderTargetReader() { AddScriptResourceReader(&ReadRenderTargetInstance); }
} gRegisterRenderTargetReader;

// Level 0 of a handle's 2D texture (a reference the caller releases), or null.
IDirect3DSurface9* Level0(TextureHandle handle) {
  IDirect3DTexture9* texture = g_TextureManager.GetTexture2D(handle);
  IDirect3DSurface9* surface = nullptr;
  if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface))) return nullptr;
  return surface;
}

// The surface comes with a reference the caller must release; null when there is no device or the
// call fails. A back-buffer reference still held would make a later device reset fail.
IDirect3DSurface9* BackBuffer() {
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  IDirect3DSurface9* surface = nullptr;
  if (!device || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &surface))) return nullptr;
  return surface;
}

// Each side is raised to at least 1, so 0 by 480 asks for a 1 by 480 texture.
TextureHandle NewTarget(std::int32_t width, std::int32_t height) {
  return g_Renderer.CreateRenderTarget(std::max(1, width), std::max(1, height));
}

// "LoadTexture"(file name) -> bool: an image file's texture in place of the target's.
SQInteger SqLoadTexture(HSQUIRRELVM v) {
  CActRenderTarget* self = Sqrat::GetNative<CActRenderTarget>(v, 1);
  if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");
  const SQChar* name = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &name))) return sq_throwerror(v, "parameter 1: string expected");
  // The argument reaches LoadTexture as the folder, while stTextureName supplies the name, so the
  // result is false as long as stTextureName is empty.
  sq_pushbool(v, self->LoadTexture(name) ? SQTrue : SQFalse);
  return 1;
}

// Raises the request and copies nothing itself; several calls before the next Capture amount to
// one copy.
SQInteger SqSetCapture(HSQUIRRELVM v) {
  CActRenderTarget* self = Sqrat::GetNative<CActRenderTarget>(v, 1);
  if (!self) return sq_throwerror(v, "the method is called on an object that is not of its class");
  self->captureRequested = true;
  return 0;
}

}  // namespace

CActRenderTarget::~CActRenderTarget() {
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  // The device must not keep drawing into a texture that is about to go.
  if (!borrowed && texture != 0) g_Renderer.SetRenderTargetAt(0, TextureHandle{});
  // Whatever the texture: a registration left behind would call a freed object at the next reset.
  UnregisterRestore();
  // Sets the handle to 0, so the base destructor's own Release finds nothing left to free.
  Release();
  if (backupTexture != 0) g_TextureManager.Release(backupTexture);
  backupTexture = {};
}

NamespaceProperty::IPropertyBinder* CActRenderTarget::GetBinder() const { return &gRenderTargetBinder; }

bool CActRenderTarget::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  if (!gRenderTargetBinder.ReadRecord(stream, *this)) return false;
  // Keeps the source rectangle from the record when a texture is loaded later.
  wholeImage = false;
  return true;
}

bool CActRenderTarget::Write(ByteWriter& stream) {
  gRenderTargetBinder.WriteRecord(stream, *this);
  return true;
}

bool CActRenderTarget::Create(std::int32_t width, std::int32_t height) {
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  // Runs before borrowed is cleared: a clone that creates its own target must let go of the shared
  // texture without releasing it.
  Release();
  src_x = src_y = 0.0f;
  src_width = static_cast<float>(width);
  src_height = static_cast<float>(height);
  image_width = width;
  image_height = height;
  borrowed = false;
  wholeImage = false;
  texture = NewTarget(width, height);
  // Joins even when the creation failed; OnReset then sees handle 0 and does nothing. The device
  // lock is taken a second time inside, so it has to be re-entrant.
  RegisterRestore();
  return true;
}

bool CActRenderTarget::BeginCapture() {
  captureRequested = false;
  // A target that already has a texture keeps it and its mode; just the pending request is
  // dropped.
  if (texture != 0) return true;
  stTextureName.clear();
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  IDirect3DSurface9* back = BackBuffer();
  if (!back) return false;
  D3DSURFACE_DESC desc{};
  back->GetDesc(&desc);
  Create(static_cast<std::int32_t>(desc.Width), static_cast<std::int32_t>(desc.Height));
  captureMode = true;
  back->Release();
  return true;
}

void CActRenderTarget::Capture() {
  if (!captureMode || !captureRequested) return;
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  IDirect3DSurface9* back = BackBuffer();
  if (!back) return;  // the request stays for the next frame
  if (IDirect3DSurface9* target = texture != 0 ? Level0(texture) : nullptr) {
    // The same rectangle on both sides makes the copy one to one, without scaling, from the top
    // left corner of the back buffer.
    const RECT rect{0, 0, image_width, image_height};
    g_GraphicsDevice.GetDevice()->StretchRect(back, &rect, target, &rect, D3DTEXF_NONE);
    target->Release();
  }
  back->Release();
  // Cleared even when the target had no surface to copy into, so such a request is not repeated on
  // later frames.
  captureRequested = false;
}

bool CActRenderTarget::SaveContents() {
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  // Created once and reused by later saves. GetRenderTargetData needs a system-memory destination,
  // and textures in that pool survive a device reset.
  if (backupTexture == 0) backupTexture = g_TextureManager.CreateTexture(image_width, image_height, D3DPOOL_SYSTEMMEM);
  IDirect3DSurface9* source = Level0(texture);
  IDirect3DSurface9* backup = Level0(backupTexture);
  if (source && backup) g_GraphicsDevice.GetDevice()->GetRenderTargetData(source, backup);
  if (source) source->Release();
  if (backup) backup->Release();
  return true;
}

void CActRenderTarget::RegisterRestore() {
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  // Once per object however often Create runs: the destructor removes the one registration.
  if (registered_) return;
  // The callbacks hold a plain this, so the registration must not outlive the object; the same
  // pointer is the key for removing it.
  g_GraphicsDevice.AddRestoreFunction(
      this, [this] { OnLost(); }, [this] { OnReset(); });
  registered_ = true;
}

void CActRenderTarget::UnregisterRestore() {
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  if (!registered_) return;
  g_GraphicsDevice.RemoveRestoreFunction(this);
  registered_ = false;
}

// Direct3D 9 refuses a reset while default-pool textures such as render targets exist. The handle
// stays non-zero, which tells OnReset that there is something to rebuild.
void CActRenderTarget::OnLost() {
  if (texture != 0) g_TextureManager.Unload(texture);
}

void CActRenderTarget::OnReset() {
  if (texture == 0) return;
  const TextureHandle fresh = NewTarget(image_width, image_height);
  // The old handle is kept on failure, so the next reset tries again.
  if (fresh == 0) return;
  if (backupTexture != 0) {
    IDirect3DTexture9* backup = g_TextureManager.GetTexture2D(backupTexture);
    IDirect3DTexture9* made = g_TextureManager.GetTexture2D(fresh);
    if (backup && made) {
      // UpdateTexture copies just the dirty regions of its source, so the whole backup is marked
      // first. The restored picture is that of the last SaveContents, not of the last frame.
      backup->AddDirtyRect(nullptr);
      g_GraphicsDevice.GetDevice()->UpdateTexture(backup, made);
    }
  }
  // The resource's own handle, which its clones share, takes the new texture; the fresh handle
  // goes with the old, already unloaded one.
  g_TextureManager.ExchangeTextures(texture, fresh);
  g_TextureManager.Release(fresh);
}

CActResource* CActRenderTarget::Clone() {
  auto* copy = new (std::nothrow) CActRenderTarget();
  if (!copy) return nullptr;
  // The backup and the registration stay with the source, whose reset swaps the texture under the
  // shared handle and so restores the picture for the copy too.
  CopyInto(*copy);
  copy->captureRequested = captureRequested;
  copy->captureMode = captureMode;
  copy->borrowed = true;
  return copy;
}

HRESULT CActRenderTarget::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<CActRenderTarget, Sqrat::NoConstructor> cls(vm);
  // The count includes the object itself. The mask demands an instance but lets any argument
  // through, so a number passed as the name is caught by the string check in SqLoadTexture.
  cls.BindNative("LoadTexture", &SqLoadTexture, 2, "x.");
  cls.BindNative("SetCapture", &SqSetCapture, 1, "x");
  cls.Var("resourceID", &CActRenderTarget::resourceID)
      .Var("stName", &CActRenderTarget::stName)
      .Var("image_width", &CActRenderTarget::image_width)
      .Var("image_height", &CActRenderTarget::image_height)
      .Var("src_x", &CActRenderTarget::src_x)
      .Var("src_y", &CActRenderTarget::src_y)
      .Var("src_width", &CActRenderTarget::src_width)
      .Var("src_height", &CActRenderTarget::src_height);
  Sqrat::RootTable(vm).Bind("CActRenderTarget", cls);
  return S_OK;
}

HRESULT CActRenderTarget::BindScript(const Sqrat::Object& table, const char* name) {
  HSQUIRRELVM v = table.GetVM();
  if (table.IsNull() || !v) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  // The class goes into the root table on the first bind in a VM; the slot test keeps later binds
  // from registering it again.
  if (!RootHasSlot(v, "CActRenderTarget") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  return PutResourceInstance(this, table, name && *name ? name : stName.c_str(), false);
}

HRESULT CActRenderTarget::BindScriptAs(const Sqrat::Object& object, const char* name) {
  HSQUIRRELVM v = object.GetVM();
  if (object.IsNull() || !v || !name || !*name) return E_FAIL;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "CActRenderTarget") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  return PutResourceInstance(this, object, name, true);
}
