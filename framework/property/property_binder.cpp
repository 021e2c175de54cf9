/*
 * Keeps the map from raw type names to binders and creates objects from ids read out of a stream.
 * Binders are not owned here: each enters and removes itself.
 */
#include "framework/property/property_binder.h"

namespace NamespaceProperty {

void BinderRegistry::Register(IPropertyBinder* binder) { binders_[binder->GetTypeName()] = binder; }

void BinderRegistry::Unregister(IPropertyBinder* binder) {
  auto it = binders_.find(binder->GetTypeName());
  if (it != binders_.end() && it->second == binder) binders_.erase(it);
}

IPropertyBinder* BinderRegistry::FindByClassId(std::uint32_t classId) const {
  // The map is keyed by name, so an id lookup hashes each name in turn until one matches.
  for (auto& [name, binder] : binders_)
    if (ClassIdOf(name) == classId) return binder;
  return nullptr;
}

IPropertyBinder* BinderRegistry::FindByName(const std::string& rawTypeName) const {
  auto it = binders_.find(rawTypeName);
  return it == binders_.end() ? nullptr : it->second;
}

BinderRegistry& GetBinderRegistry() {
  static BinderRegistry registry;
  return registry;
}

ISerializable* CreateFromClassId(BoundedReader& stream) {
  std::uint32_t classId = 0;
  if (!stream.ReadU32(classId)) return nullptr;
  IPropertyBinder* binder = GetBinderRegistry().FindByClassId(classId);
  ISerializable* object = nullptr;
  // A null binder is tested first, so an unknown id never reaches Create.
  if (!binder || !binder->Create(&object)) return nullptr;
  return object;
}

}  // namespace NamespaceProperty
