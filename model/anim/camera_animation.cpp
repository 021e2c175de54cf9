/*
 * Turns a "CAMT" byte image into takes, cameras and switch lists. ParseCameraAnimation checks the
 * header and fills a scratch set; each camera in it reads its text properties, then its curves,
 * which are created by class id. Bind then turns those two maps into the typed key pointers and
 * plain float fields, so it has to run again whenever either map changes. Switch-list values
 * select cameras by a number that starts at one.
 */
#include "model/anim/camera_animation.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "framework/property/property_binder.h"
#include "model/anim/model_file.h"

namespace {

constexpr std::uint32_t kCamtMagic = 0x544D4143;  // "CAMT"
constexpr std::uint32_t kCamtVersion = 1;

template <class T>
TCurveKey<T>* BoundKeys(const std::map<std::string, std::shared_ptr<ICurveElement>>& curves, const char* name) {
  auto it = curves.find(name);
  return it == curves.end() ? nullptr : FirstKeys<T>(*it->second);
}

}  // namespace

bool ParseDecimalFloat(const std::string& text, float& out) {
  if (text.empty()) return false;
  // Only digits, a sign or a point may start a decimal number; this keeps "inf" and "nan" out.
  const char c = text.front();
  if (!(c == '-' || c == '.' || (c >= '0' && c <= '9'))) return false;
  float v = 0;
  auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  // The whole text must be consumed, so "1.5x" is refused, and isfinite stops "-inf", which passes
  // the first-character test. On failure out keeps its old value, and Bind relies on that.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

void CameraAnimation::Bind() {
  translateKeys = BoundKeys<D3DXVECTOR3>(curves, "Translate");
  rotateKeys = BoundKeys<D3DXQUATERNION>(curves, "Rotate");
  scaleKeys = BoundKeys<D3DXVECTOR3>(curves, "Scale");
  fovKeys = BoundKeys<float>(curves, "FV");
  struct Field {
    const char* name;
    float* field;
    float value;
  };
  const Field fields[] = {
      {"UpVector.x", &upVector[0], 1.0f},  {"UpVector.y", &upVector[1], 0.0f}, {"UpVector.z", &upVector[2], 0.0f},
      {"FocalLength", &focalLength, 1.0f}, {"NearPlane", &nearPlane, 0.0f},    {"FarPlane", &farPlane, 65535.0f},
  };
  // Each default is written before the lookup, so a missing or malformed property leaves it in
  // place: a FarPlane of "abc" still gives 65535.
  for (const auto& f : fields) {
    *f.field = f.value;
    auto it = properties.find(f.name);
    if (it != properties.end()) ParseDecimalFloat(it->second, *f.field);
  }
}

bool CameraAnimation::Read(BoundedReader& stream, std::uint32_t version) {
  properties.clear();
  curves.clear();
  // With both maps empty, this resets the key pointers, so an early return below leaves none
  // pointing at curves just released.
  Bind();
  if (!stream.ReadString(name)) return false;

  std::uint32_t count = 0;
  // A property takes at least two length words, one each for key and value, hence 8 bytes.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 8)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string key, value;
    if (!stream.ReadString(key) || !stream.ReadString(value)) return false;
    properties[std::move(key)] = std::move(value);
  }

  bool result = true;
  // A curve entry is at least its name length, its class id and a list count.
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 12)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string curveName;
    if (!stream.ReadString(curveName)) result = false;
    NamespaceProperty::ISerializable* object = NamespaceProperty::CreateFromClassId(stream);
    if (!object) return false;
    if (!object->Read(stream, version)) {
      object->Delete();
      return false;
    }
    auto* curve = dynamic_cast<ICurveElement*>(object);
    // The object has already been read, so the loop can go on to the next entry, but the camera as
    // a whole is still reported as failed.
    if (!curve) {
      object->Delete();
      result = false;
      continue;
    }
    // The map owns the curve from here and releases it through Delete, as the failure paths above
    // do. A repeated name replaces the earlier curve.
    curves[std::move(curveName)] = std::shared_ptr<ICurveElement>(curve, [](ICurveElement* c) { c->Delete(); });
  }
  // Binding waits until the last curve is in, since a repeated name could otherwise free keys
  // already bound.
  Bind();
  return result && stream.Ok();
}

bool CameraAnimationSet::Read(BoundedReader& stream, std::uint32_t version) {
  takeLengths.clear();
  takeIndexByName.clear();
  cameras.clear();

  // The minimum per take is 4 bytes for its length, plus 8 for a name length and an index.
  if (!stream.ReadU32(takeCount) || !stream.CheckCount(takeCount, 4 + 8)) return false;
  takeLengths.resize(takeCount);
  if (!stream.Read(takeLengths.data(), std::size_t(takeCount) * 4)) return false;
  for (std::uint32_t i = 0; i < takeCount; ++i) {
    std::string takeName;
    std::uint32_t index = 0;
    if (!stream.ReadString(takeName) || !stream.ReadU32(index)) return false;
    takeIndexByName[std::move(takeName)] = index;
  }

  std::uint32_t count = 0;
  // A camera is at least its name length, a property count and a curve count.
  if (!stream.ReadU32(auxWord) || !stream.ReadU32(count) || !stream.CheckCount(count, 12)) return false;
  cameras.resize(count);
  for (auto& camera : cameras)
    if (!camera.Read(stream, version)) return false;

  switchLists.clear();
  if (!stream.ReadU32(count) || !stream.CheckCount(count, 16)) return false;
  switchLists.resize(count);
  for (auto& keys : switchLists)
    if (!ReadCurveKeysInt(stream, keys)) return false;
  return true;
}

const CameraAnimation* CameraForSwitchValue(const CameraAnimationSet& set, std::int32_t value) {
  // With two cameras, 1 gives cameras[0], 2 gives cameras[1], and 0 or 3 gives null.
  if (value <= 0 || static_cast<std::size_t>(value) > set.cameras.size()) return nullptr;
  return &set.cameras[static_cast<std::size_t>(value) - 1];
}

bool ParseCameraAnimation(CameraAnimationSet& set, const void* bytes, std::size_t size) {
  // Curves are created by class id, so their binders must be registered before anything is parsed.
  if (!CurveBindersRegistered()) return false;
  BoundedReader stream(bytes, size);
  std::uint32_t magic = 0, version = 0, skip = 0;
  if (!stream.ReadU32(magic) || magic != kCamtMagic) return false;
  if (!stream.ReadU32(version) || version != kCamtVersion) return false;
  if (!stream.ReadU32(skip) || !stream.Skip(skip)) return false;
  // Reading into a scratch set keeps the caller's set unchanged when the file fails partway.
  CameraAnimationSet scratch;
  if (!scratch.Read(stream, version)) return false;
  set = std::move(scratch);
  return true;
}

bool LoadCameraAnimation(CameraAnimationSet& set, const char* fileName) {
  std::vector<std::uint8_t> bytes;
  if (!fileName || !ReadModelFile(fileName, bytes)) return false;
  return ParseCameraAnimation(set, bytes.data(), bytes.size());
}
