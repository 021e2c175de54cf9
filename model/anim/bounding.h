// Bounding volumes: a named sphere or box that follows the model node of that name. Motion
// data own them through CBounding pointers (hit, body and key-frame volumes); a loaded volume
// is not changed afterwards and may be read by any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"

class CBounding {
 public:
  virtual ~CBounding() = default;
  // 0 for the base, 1 sphere, 2 box: the kind word motion data store in front of a volume.
  virtual std::int32_t GetKind() const { return 0; }
  // False for a version outside 1 to 16 (nothing read) or a short record (fields read so far kept).
  virtual bool Load(BoundedReader& stream, std::uint32_t version) = 0;
  virtual bool Save(ByteWriter& stream) const = 0;
  // A new independent copy, or null when allocation fails.
  virtual CBounding* Clone() const = 0;

  std::string name;  // node the volume follows
};

class CBoundingSphere final : public CBounding {
 public:
  std::int32_t GetKind() const override { return 1; }
  bool Load(BoundedReader& stream, std::uint32_t version) override;
  bool Save(ByteWriter& stream) const override;
  CBounding* Clone() const override;

  float x = 0, y = 0, z = 0;  // centre in the node's space
  float radius = 0;
};

class CBoundingBox final : public CBounding {
 public:
  std::int32_t GetKind() const override { return 2; }
  bool Load(BoundedReader& stream, std::uint32_t version) override;
  bool Save(ByteWriter& stream) const override;
  CBounding* Clone() const override;

  // Rows 0-2: the box's axes, each as long as the full edge along it; row 3: the centre.
  float matrix[4][4] = {};
};

// Reads a kind word and the volume it announces; null (reader failed) for a kind other than 1 or 2
// or a volume that does not load.
std::unique_ptr<CBounding> ReadBoundingVolume(BoundedReader& stream, std::uint32_t version);
