// ISerializable: the base of every object stored as a record behind a class id (curves, Act
// documents). Objects made through a binder belong to the caller, who frees them with Delete.
// Records are read from a BoundedReader and written into a ByteWriter; any thread, one at a time.
#pragma once

#include <cstdint>
#include <typeinfo>

class BoundedReader;
class ByteWriter;

namespace NamespaceProperty {

struct ISerializable {
  virtual ~ISerializable() = default;
  virtual bool Write(ByteWriter& stream) = 0;
  virtual bool Read(BoundedReader& stream, std::uint32_t version) = 0;
  // True with out = the object itself only when its dynamic type is exactly `type`.
  virtual bool QueryType(const std::type_info& type, void** out);
  virtual void Delete() { delete this; }
};

}  // namespace NamespaceProperty

// Process-wide export flag: when set, record writers leave out the schema block (has-schema 0).
// Nothing in the game sets it; writers of the Act documents consult it.
extern unsigned char PropertyExportFlag;
