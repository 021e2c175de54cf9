// CActResource: the base of what an Act draws from (images, render targets, chip sets). Every
// resource owns itself through a shared self handle made by its constructor; whoever keeps it (a
// layer showing it) copies that handle, and the holder of a resource list drops an entry by
// resetting the self handle, so a resource still shown survives its removal from the list.
// CActResource2D: an image resource over a texture of the texture manager, with the source
// rectangle the layouts draw from and the script class "CActResource2D".
// Resources are loaded and bound on the script thread; the draw side reads them under the device lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/core/handles.h"
#include "framework/property/property_binder.h"
#include "act/doc/script_instances.h"
#include "framework/script/sqrat_class.h"
#include "platform/win32_types.h"

// Always made with new (the self handle deletes it); dropped with ResetSelfHandle or Delete.
class CActResource : public NamespaceProperty::ISerializable {
 public:
  std::int32_t resourceID = -1;
  std::string stName = "Resource#";

  CActResource();
  ~CActResource() override = default;
  CActResource(const CActResource&) = delete;
  CActResource& operator=(const CActResource&) = delete;

  // Drops the self handle: the object goes as soon as no other copy of the handle remains.
  void Delete() override { ResetSelfHandle(this); }

  virtual NamespaceProperty::IPropertyBinder* GetBinder() const = 0;
  virtual HRESULT RegisterScriptClass(HSQUIRRELVM vm) = 0;
  // Stores a script instance of the resource into object[name] by a raw set; the name must be given.
  virtual HRESULT BindScriptAs(const Sqrat::Object& object, const char* name) = 0;
  // Adds a script instance of the resource to the table as a new slot under name, or stName.
  virtual HRESULT BindScript(const Sqrat::Object& table, const char* name) = 0;
  // A new resource owned by the caller (through its own self handle); null on failure.
  virtual CActResource* Clone() = 0;
  virtual std::string GetSourceName() = 0;
  // Called once per rendered frame of the Act; only render targets do something here.
  virtual void Capture() {}

  std::shared_ptr<CActResource> SelfHandle() const { return self_; }
  static void ResetSelfHandle(CActResource* resource);
  // The instances scripts got of this resource; they are cut loose when it goes.
  ScriptInstanceList& Instances() { return instances_; }

 private:
  std::shared_ptr<CActResource> self_;
  ScriptInstanceList instances_;
};

// The resource behind the script instance at idx (any resource class bound in the VM), or null.
CActResource* GetScriptResource(HSQUIRRELVM v, SQInteger idx);
// Lets GetScriptResource recognise the instances of one more resource class.
void AddScriptResourceReader(CActResource* (*reader)(HSQUIRRELVM v, SQInteger idx));

class CActResource2D : public CActResource {
 public:
  bool borrowed = false;  // the texture belongs to another resource and is never released here
  std::string stTextureName;
  TextureHandle texture;
  std::int32_t image_width = 256;
  std::int32_t image_height = 256;
  float src_x = 0.0f;
  float src_y = 0.0f;
  float src_width = 0.0f;
  float src_height = 0.0f;
  bool wholeImage = true;  // a successful load makes the source rectangle the whole texture

  CActResource2D() = default;
  ~CActResource2D() override;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT BindScriptAs(const Sqrat::Object& object, const char* name) override;
  HRESULT BindScript(const Sqrat::Object& table, const char* name) override;
  CActResource* Clone() override;
  std::string GetSourceName() override { return stTextureName; }

  // Loads the texture from the folder (or "./"): name.dds, name.bmp, name.png, then the bare name.
  bool LoadTexture(const char* basePath);
  // Releases the texture unless borrowed; the handle becomes 0 in every case. Always true.
  bool Release();

 protected:
  // The copied state of Clone, shared with derived resources.
  void CopyInto(CActResource2D& copy) const;

 private:
  bool LoadTextureScript(const std::string& basePath) { return LoadTexture(basePath.c_str()); }
};

// Puts a new script instance of T referring to object (not owning it) into target[slot]: a new slot
// of a table, or a raw set (replacing a declared member of an instance). 0 or E_FAIL.
template <class T>
HRESULT PutResourceInstance(T* object, const Sqrat::Object& target, const char* slot, bool raw) {
  HSQUIRRELVM v = target.GetVM();
  if (!v || target.IsNull() || !slot || !*slot) return E_FAIL;
  Sqrat::StackGuard guard(v);
  target.Push(v);
  sq_pushstring(v, slot, -1);
  Sqrat::PushInstance<T>(v, object, false);
  if (sq_gettype(v, -1) == OT_NULL) return E_FAIL;
  object->Instances().AddTop(v);
  const SQRESULT r = raw ? sq_rawset(v, -3) : sq_newslot(v, -3, SQFalse);
  return SQ_SUCCEEDED(r) ? S_OK : E_FAIL;
}

// Whether the root table of v has a slot of that name.
bool RootHasSlot(HSQUIRRELVM v, const char* name);

// The folder with a separator at its end ("" stays ""); shared by the resource loaders.
std::string WithTrailingSeparator(const std::string& folder);
