/*
 * Defines the export flag, clear at start, and the default exact-type query.
 */
#include "framework/property/serializable.h"

unsigned char PropertyExportFlag = 0;

namespace NamespaceProperty {

bool ISerializable::QueryType(const std::type_info& type, void** out) {
  if (!out) return false;
  // Asking for a base class fails; a match yields the most derived object's address.
  if (typeid(*this) == type) {
    *out = dynamic_cast<void*>(this);
    return true;
  }
  *out = nullptr;
  return false;
}

}  // namespace NamespaceProperty
