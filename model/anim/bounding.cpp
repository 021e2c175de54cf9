/*
 * Stores a volume as its name followed by raw floats, four for a sphere and sixteen for a box.
 * ReadBoundingVolume consumes the kind word that picks the class, then hands the stream to that
 * class's Load. Neither Save writes the kind word, so a caller must write GetKind() first if
 * ReadBoundingVolume is to read the volume back.
 */
#include "model/anim/bounding.h"

#include <new>

namespace {

bool VersionKnown(std::uint32_t version) { return version >= 1 && version <= 16; }

}  // namespace

bool CBoundingSphere::Load(BoundedReader& stream, std::uint32_t version) {
  if (!VersionKnown(version)) return false;
  return stream.ReadString(name) && stream.ReadF32(x) && stream.ReadF32(y) && stream.ReadF32(z) &&
         stream.ReadF32(radius);
}

bool CBoundingSphere::Save(ByteWriter& stream) const {
  stream.WriteString(name);
  return stream.WriteF32(x) && stream.WriteF32(y) && stream.WriteF32(z) && stream.WriteF32(radius);
}

CBounding* CBoundingSphere::Clone() const { return new (std::nothrow) CBoundingSphere(*this); }

bool CBoundingBox::Load(BoundedReader& stream, std::uint32_t version) {
  if (!VersionKnown(version)) return false;
  if (!stream.ReadString(name)) return false;
  for (auto& row : matrix)
    for (float& f : row)
      if (!stream.ReadF32(f)) return false;
  return true;
}

bool CBoundingBox::Save(ByteWriter& stream) const {
  stream.WriteString(name);
  for (const auto& row : matrix)
    for (float f : row)
      if (!stream.WriteF32(f)) return false;
  return true;
}

CBounding* CBoundingBox::Clone() const { return new (std::nothrow) CBoundingBox(*this); }

std::unique_ptr<CBounding> ReadBoundingVolume(BoundedReader& stream, std::uint32_t version) {
  std::uint32_t kind = 0;
  if (!stream.ReadU32(kind)) return nullptr;
  std::unique_ptr<CBounding> volume;
  if (kind == 1)
    volume = std::make_unique<CBoundingSphere>();
  else if (kind == 2)
    volume = std::make_unique<CBoundingBox>();
  if (!volume || !volume->Load(stream, version)) {
    // An unknown kind, or a version that Load refuses, leaves the reader itself without an error,
    // so it is failed here explicitly.
    stream.Fail();
    return nullptr;
  }
  return volume;
}
