/*
 * Draws an image layer as one textured quad and exposes its settings to files and scripts. Attach
 * or Update takes the texture handle from the layer's resource, Update turns the settings into
 * transformed, coloured vertices, and Draw submits those vertices, so Draw depends on an earlier
 * successful Update. Settings arrive by three routes, the property record, the script class and
 * the pointers handed to the layer, and they meet in the same public fields. Of these routes, the
 * colour setters clamp, which is why VertexColor limits its values again.
 */
#include "act/layout/sprite_layout.h"

#include <algorithm>
#include <new>
#include <typeinfo>

#include "act/doc/act_layer.h"
#include "act/doc/act_resource.h"
#include "act/doc/act_types.h"
#include "act/layout/blend.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "framework/script/sqrat_class.h"

using NamespaceProperty::CBinder;

namespace {

// These names belong to the property record and differ from the script class's: roll and scale use
// a dot here and an underscore there, so a renamed field has to be changed in both lists.
void RegisterProperties(TUserData<C2DLayout>& table) {
  using L = C2DLayout;
  table.AddProperty("roll.x", &L::roll_x);
  table.AddProperty("roll.y", &L::roll_y);
  table.AddProperty("roll.z", &L::roll_z);
  table.AddProperty("cor_x", &L::cor_x);
  table.AddProperty("cor_y", &L::cor_y);
  table.AddProperty("cor_z", &L::cor_z);
  table.AddProperty("scale.x", &L::scale_x);
  table.AddProperty("scale.y", &L::scale_y);
  table.AddProperty("scale.z", &L::scale_z);
  table.AddProperty("cos_x", &L::cos_x);
  table.AddProperty("cos_y", &L::cos_y);
  table.AddProperty("cos_z", &L::cos_z);
  table.AddProperty("alpha", &L::alpha);
  table.AddProperty("blend", &L::blend);
  table.AddProperty("colorR", &L::colorR);
  table.AddProperty("colorG", &L::colorG);
  table.AddProperty("colorB", &L::colorB);
}

CBinder<C2DLayout> g2DLayoutBinder(act_class::k2DLayout, RegisterProperties);

std::int32_t ClampByte(std::int32_t v) { return std::clamp<std::int32_t>(v, 0, 255); }

// Colour accessors of the script class: reads give the integer, writes store it clamped.
template <std::int32_t (C2DLayout::*Get)() const>
SQInteger ColorGet(HSQUIRRELVM v) {
  // Stack index 1 is the instance the accessor was called on; for a write, index 2 holds the new
  // value.
  C2DLayout* self = Sqrat::GetNative<C2DLayout>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  sq_pushinteger(v, (self->*Get)());
  return 1;
}
template <void (C2DLayout::*Set)(std::int32_t)>
SQInteger ColorSet(HSQUIRRELVM v) {
  C2DLayout* self = Sqrat::GetNative<C2DLayout>(v, 1);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  // The value is narrowed to -1..256 before the cast to 32 bits, so a large script integer cannot
  // wrap into the valid range. The setter then does the real clamp: 300 becomes 256 here and 255
  // when stored, while -70 becomes -1 and then 0.
  SQInteger i = 0;
  SQFloat f = 0;
  if (SQ_SUCCEEDED(sq_getinteger(v, 2, &i))) {
  } else if (SQ_SUCCEEDED(sq_getfloat(v, 2, &f))) {
    i = static_cast<SQInteger>(f);
  } else {
    return sq_throwerror(v, "integer expected");
  }
  (self->*Set)(static_cast<std::int32_t>(std::clamp<SQInteger>(i, -1, 256)));
  return 0;
}

// Puts a new, non-owning script instance of the layout into target[slot].
bool PutInstance(C2DLayout* layout, const Sqrat::Object& target, const char* slot, bool raw) {
  HSQUIRRELVM v = target.GetVM();
  if (!v || target.IsNull()) return false;
  // The guard restores the stack top on each return path below, which is why the early returns pop
  // nothing.
  Sqrat::StackGuard guard(v);
  target.Push(v);
  sq_pushstring(v, slot, -1);
  Sqrat::PushInstance<C2DLayout>(v, layout, false);
  if (sq_gettype(v, -1) == OT_NULL) return false;
  // With target, slot name and instance pushed, the target sits at -3. A raw set bypasses the
  // target's metamethods; sq_newslot creates the slot when it does not exist yet.
  return SQ_SUCCEEDED(raw ? sq_rawset(v, -3) : sq_newslot(v, -3, SQFalse));
}

}  // namespace

NamespaceProperty::IPropertyBinder* C2DLayout::GetBinder() const { return &g2DLayoutBinder; }

bool C2DLayout::Write(ByteWriter& stream) {
  g2DLayoutBinder.WriteRecord(stream, *this);
  return true;
}

// Fails on another version, a missing flag byte or an unreadable schema. A flag of 0 means no
// schema precedes the values.
bool C2DLayout::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  std::uint8_t hasSchema = 0;
  if (!stream.ReadU8(hasSchema)) return false;
  if (hasSchema != 0 && !g2DLayoutBinder.ReadSchema(stream)) return false;
  // Values that cannot be read keep their defaults; the record still counts as read.
  g2DLayoutBinder.ReadValues(stream, *this);
  // Without this the first CentreOnImage would overwrite the pivots just read with the centre of
  // the image.
  centred = true;
  return true;
}

// The copy shares the layer pointer and texture handle of its source until it is attached
// elsewhere. Returns null when memory runs out.
CActLayerLayout* C2DLayout::Clone() const { return new (std::nothrow) C2DLayout(*this); }

void C2DLayout::SetColorR(std::int32_t value) { colorR = ClampByte(value); }
void C2DLayout::SetColorG(std::int32_t value) { colorG = ClampByte(value); }
void C2DLayout::SetColorB(std::int32_t value) { colorB = ClampByte(value); }

// Packs alpha, red, green and blue from the high byte down. An alpha of 0.5 scales to 127.5 and is
// cut to 127 (0x7F). Colours written straight to the fields may lie outside a byte and keep their
// low eight bits, so 256 counts as 0.
D3DCOLOR C2DLayout::VertexColor() const {
  // Compared in floating point first: a huge alpha must not overflow the integer conversion.
  const float scaled = alpha * 255.0f;
  const std::uint32_t a = scaled >= 255.0f ? 255u : scaled <= 0.0f ? 0u : static_cast<std::uint32_t>(scaled);
  return (a << 24) | ((static_cast<std::uint32_t>(colorR) & 0xFF) << 16) |
         ((static_cast<std::uint32_t>(colorG) & 0xFF) << 8) | (static_cast<std::uint32_t>(colorB) & 0xFF);
}

CActResource2D* C2DLayout::LayerImage() const {
  if (!layer || !layer->resource) return nullptr;
  return dynamic_cast<CActResource2D*>(layer->resource.get());
}

namespace {
const CActResource2D* PlainImage(const CActLayer& layer) {
  const CActResource* r = layer.resource.get();
  // The exact type is compared, so a class derived from CActResource2D gives null here although
  // LayerImage accepts it.
  return r && typeid(*r) == typeid(CActResource2D) ? static_cast<const CActResource2D*>(r) : nullptr;
}
}  // namespace

float C2DLayout::LayerWidth(const CActLayer& of) const {
  const CActResource2D* image = PlainImage(of);
  return image ? static_cast<float>(image->image_width) : 0.0f;
}

float C2DLayout::LayerHeight(const CActLayer& of) const {
  const CActResource2D* image = PlainImage(of);
  return image ? static_cast<float>(image->image_height) : 0.0f;
}

// Fails without changing anything while the image has no texture, so a later call can still do the
// centring. A source area of 64 by 32 puts both pivots at (32, 16); the z pivots are left alone.
HRESULT C2DLayout::CentreOnImage() {
  CActResource2D* image = LayerImage();
  if (!image || image->texture == 0) return E_FAIL;
  if (!centred) {
    cor_x = cos_x = image->src_width * 0.5f;
    cor_y = cos_y = image->src_height * 0.5f;
    centred = true;
  }
  layoutTexture = image->texture;
  return S_OK;
}

HRESULT C2DLayout::Attach(CActLayer* target) {
  if (!target) return E_FAIL;
  layer = target;
  // A failure here does not fail the attachment: the resource may have no texture yet, and Update
  // tries again.
  if (layoutTexture == 0) CentreOnImage();
  return S_OK;
}

// Rebuilds the quad from scratch, so transforms do not pile up from one call to the next. A hidden
// layer returns S_OK with the old vertices kept.
HRESULT C2DLayout::Update() {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  CActResource2D* image = LayerImage();
  if (!image) return E_FAIL;
  if (layoutTexture == 0 || layoutTexture != image->texture) {
    if (image->texture == 0) {
      // Forgetting the handle makes Draw refuse too, instead of drawing with a texture the
      // resource no longer has.
      layoutTexture = {};
      return E_FAIL;
    }
    CentreOnImage();
    if (layoutTexture == 0) return E_FAIL;
  }
  InitQuad(layoutTexture, static_cast<int>(image->src_x), static_cast<int>(image->src_y),
           static_cast<int>(image->src_width), static_cast<int>(image->src_height));
  // Scaling comes first, then rotation, then the move. The pivots are given in quad pixels, so the
  // quad must still stand at its own origin when they are applied; moving it earlier would shift
  // it away from them.
  ResetTransform();
  ScaleXAbout(cos_x, scale_x);
  ScaleYAbout(cos_y, scale_y);
  ScaleZAbout(cos_z, scale_z);
  Rotate(roll_z, roll_x, roll_y, cor_x, cor_y, cor_z);
  float x = 0, y = 0, z = 0;
  layer->GetWorldPosition(&x, &y, &z);
  Translate(x, y, z);
  SetColor(VertexColor());
  return S_OK;
}

HRESULT C2DLayout::Draw(float x, float y) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  CActResource2D* image = LayerImage();
  // A texture changed since the last Update is refused rather than taken over, because the
  // vertices were still built for the old one.
  if (!image || layoutTexture == 0 || layoutTexture != image->texture) return E_FAIL;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return E_FAIL;
  // The four blend states are saved and put back around the quad, so the layer's blend mode does
  // not leak into whatever is drawn next.
  DWORD src = 0, dest = 0, op = 0, enable = 0;
  device->GetRenderState(D3DRS_SRCBLEND, &src);
  device->GetRenderState(D3DRS_DESTBLEND, &dest);
  device->GetRenderState(D3DRS_BLENDOP, &op);
  device->GetRenderState(D3DRS_ALPHABLENDENABLE, &enable);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  SetBlendRenderStates(device, blend);
  g_TextureManager.SetTexture(0, layoutTexture);
  DrawAt(x, y);
  g_TextureManager.SetTexture(0, TextureHandle{});
  device->SetRenderState(D3DRS_SRCBLEND, src);
  device->SetRenderState(D3DRS_DESTBLEND, dest);
  device->SetRenderState(D3DRS_BLENDOP, op);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
  return S_OK;
}

HRESULT C2DLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  Sqrat::FlexibleClass<C2DLayout, Sqrat::NoConstructor> cls(vm);
  Sqrat::ClassData& data = Sqrat::ClassStore<C2DLayout>::For(vm);
  cls.Var("roll_x", &C2DLayout::roll_x)
      .Var("roll_y", &C2DLayout::roll_y)
      .Var("roll_z", &C2DLayout::roll_z)
      .Var("cor_x", &C2DLayout::cor_x)
      .Var("cor_y", &C2DLayout::cor_y)
      .Var("cor_z", &C2DLayout::cor_z)
      .Var("scale_x", &C2DLayout::scale_x)
      .Var("scale_y", &C2DLayout::scale_y)
      .Var("scale_z", &C2DLayout::scale_z)
      .Var("cos_x", &C2DLayout::cos_x)
      .Var("cos_y", &C2DLayout::cos_y)
      .Var("coS_z", &C2DLayout::cos_z)
      .Var("alpha", &C2DLayout::alpha)
      .Var("blend", &C2DLayout::blend);
  // BindAccessor wants a data block, but ColorGet and ColorSet find their field through the
  // instance and a template argument, so its content does not matter. The colours go through
  // accessors rather than Var so that script writes are clamped.
  int unused = 0;
  cls.BindAccessor("colorR", &unused, sizeof unused, &ColorGet<&C2DLayout::GetColorR>, data.getTable);
  cls.BindAccessor("colorG", &unused, sizeof unused, &ColorGet<&C2DLayout::GetColorG>, data.getTable);
  cls.BindAccessor("colorB", &unused, sizeof unused, &ColorGet<&C2DLayout::GetColorB>, data.getTable);
  cls.BindAccessor("colorR", &unused, sizeof unused, &ColorSet<&C2DLayout::SetColorR>, data.setTable);
  cls.BindAccessor("colorG", &unused, sizeof unused, &ColorSet<&C2DLayout::SetColorG>, data.setTable);
  cls.BindAccessor("colorB", &unused, sizeof unused, &ColorSet<&C2DLayout::SetColorB>, data.setTable);
  Sqrat::RootTable(vm).Bind("C2DLayout", cls);
  return S_OK;
}

// A null target stands for the attached layer. The class is registered once per virtual machine,
// on the first bind that does not find it in the root table.
HRESULT C2DLayout::BindScript(CActLayer* target) {
  if (!target) target = layer;
  if (!target || target->scriptInstance.IsNull()) return E_FAIL;
  HSQUIRRELVM v = target->scriptInstance.GetVM();
  if (!v) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "C2DLayout") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  PutInstance(this, target->scriptInstance, "layout", true);
  const Sqrat::Object table = target->GetScriptTable();
  if (!table.IsNull()) PutInstance(this, table, "layout", false);
  // The layer receives pointers into this layout, valid only while the layout lives. The order is
  // the index order of the alias arrays: floatAlias[0] is roll_x, floatAlias[12] is alpha and
  // intAlias[0] is blend, so reordering changes what an index means.
  float* floats[AliasPtr::kFloatAliasCount] = {&roll_x,  &roll_y,  &roll_z, &cor_x, &cor_y, &cor_z, &scale_x,
                                               &scale_y, &scale_z, &cos_x,  &cos_y, &cos_z, &alpha};
  std::int32_t* ints[AliasPtr::kIntAliasCount] = {&blend, &colorR, &colorG, &colorB};
  std::copy(std::begin(floats), std::end(floats), target->floatAlias);
  std::copy(std::begin(ints), std::end(ints), target->intAlias);
  return S_OK;
}
