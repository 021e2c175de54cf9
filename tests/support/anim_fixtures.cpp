/*
 * Writes the key-list, take, motion, movie and camera formats from plain descriptions. The writers
 * of whole files each fill a LeBytes of their own and hand it to helpers that append their part,
 * so the order of calls is the order in the file. WriteKeyListFixture is shared by take nodes,
 * camera curves and switch lists. Motion data passes its version down, and the helpers test it
 * field by field. The Keys functions at the end build the flat key lists that the others write.
 */
#include "tests/support/anim_fixtures.h"

void WriteKeyListFixture(LeBytes& out, const KeyListFixture& keys) {
  out.U32(static_cast<std::uint32_t>(keys.times.size()));
  for (auto t : keys.times) out.U32(t);
  // Counts whole keys, not floats: 6 numbers with 3 components store 2. components has to be
  // nonzero, and numbers left over after the last full key are written but not counted.
  const auto stored = keys.values.size() / keys.components;
  out.U32(keys.storedValueCount.value_or(static_cast<std::uint32_t>(stored)));
  for (float v : keys.values) {
    // Integer lists are held as floats too and lose any fraction here: 2.9 is stored as 2.
    if (keys.intValues)
      out.I32(static_cast<std::int32_t>(v));
    else
      out.Float(v);
  }
}

void WriteVolumeFixture(LeBytes& out, const VolumeFixture& volume) {
  out.U32(volume.kind).Str(volume.name);
  // No count is written, so the list has to have the length its kind calls for.
  for (float f : volume.floats) out.Float(f);
}

void WriteTakeNodeFixture(LeBytes& out, const TakeNodeFixture& node) {
  out.Str(node.name).U8(node.hasKeys);
  // Three lists are written per take with no take count in front, so keys needs one entry for each
  // of the file's lengths.
  if (node.hasKeys)
    for (const auto& take : node.keys)
      for (const auto& list : take) WriteKeyListFixture(out, list);
  out.U32(static_cast<std::uint32_t>(node.children.size()));
  for (const auto& child : node.children) WriteTakeNodeFixture(out, child);
}

std::vector<std::uint8_t> WriteTakeFileFixture(const TakeFileFixture& take) {
  LeBytes out;
  out.U32(static_cast<std::uint32_t>(take.lengths.size()));
  // The names carry no count of their own; the one above comes from lengths, so a well-formed file
  // needs as many names as lengths.
  for (const auto& [name, index] : take.takeNames) out.Str(name).U32(index);
  for (auto l : take.lengths) out.U32(l);
  WriteTakeNodeFixture(out, take.root);
  return out.Bytes();
}

namespace {

void WriteEntry(LeBytes& out, std::uint32_t v, const EntryFixture& e) {
  out.Str(e.fileName);
  // Version 13 stores just the file name, 14 adds slot and part, 15 adds kind.
  if (v >= 14) out.U32(e.slot).U32(e.part);
  if (v >= 15) out.U32(e.kind);
}

void WriteVolumes(LeBytes& out, const std::vector<VolumeFixture>& volumes) {
  out.U32(static_cast<std::uint32_t>(volumes.size()));
  for (const auto& vol : volumes) WriteVolumeFixture(out, vol);
}

void WriteKeyFrame(LeBytes& out, std::uint32_t v, const KeyFrameFixture& k) {
  out.U32(k.word0).U32(k.endFrame);
  WriteVolumes(out, k.volumes);
  out.U32(static_cast<std::uint32_t>(k.flags.size()));
  for (auto f : k.flags) out.U8(f);
  out.U32(static_cast<std::uint32_t>(k.values.size()));
  for (auto x : k.values) out.I32(x);
  if (v >= 12) {
    out.U32(static_cast<std::uint32_t>(k.strings.size()));
    for (const auto& s : k.strings) out.Str(s);
  }
}

void WriteMotionTake(LeBytes& out, std::uint32_t v, const MotionTakeFixture& t) {
  out.Str(t.name).U8(t.flagA);
  // This flag sits between two that every version stores, so its place in the sequence matters.
  if (v >= 8) out.U8(t.flagB);
  out.U8(t.flagC).Str(t.referenceNode).U8(t.loop).U32(t.blendFrames);
  if (v >= 11) out.U8(t.keepNodeOnEnter).U8(t.keepNodeOnLeave);
  out.U32(static_cast<std::uint32_t>(t.keyFrames.size()));
  for (const auto& k : t.keyFrames) WriteKeyFrame(out, v, k);
}

void WriteMotion(LeBytes& out, std::uint32_t v, const MotionFixture& m) {
  out.Str(m.name).U32(m.id).U32(static_cast<std::uint32_t>(m.takes.size()));
  for (const auto& t : m.takes) WriteMotionTake(out, v, t);
  // The three tails add up: version 12 writes only the mesh index, 13 adds word84 and 16 adds 64
  // bytes of transform.
  if (v >= 9) out.I32(m.meshIndex);
  if (v >= 13) out.U32(m.word84);
  if (v >= 16)
    for (float f : m.transform) out.Float(f);
}

void WriteStringList(LeBytes& out, const std::vector<std::string>& list) {
  out.U32(static_cast<std::uint32_t>(list.size()));
  for (const auto& s : list) out.Str(s);
}

}  // namespace

std::vector<std::uint8_t> WriteMotionDataFixture(const MotionDataFixture& d) {
  const std::uint32_t v = d.version;
  LeBytes out;
  out.U32(v);
  out.U32(static_cast<std::uint32_t>(d.takeFiles.size()));
  for (const auto& e : d.takeFiles) WriteEntry(out, v, e);
  WriteStringList(out, d.scriptFiles);
  out.U32(static_cast<std::uint32_t>(d.meshFiles.size()));
  for (const auto& e : d.meshFiles) WriteEntry(out, v, e);
  WriteVolumes(out, d.hitVolumes);
  WriteVolumes(out, d.bodyVolumes);
  out.U32(static_cast<std::uint32_t>(d.motions.size()));
  for (const auto& m : d.motions) WriteMotion(out, v, m);
  if (v >= 10) out.Str(d.baseFileName);
  return out.Bytes();
}

std::vector<std::uint8_t> WriteMovieFixture(const MovieFixture& m) {
  LeBytes out;
  out.U32(m.version).Str(m.cameraAnimationFile).U32(m.auxWord).Str(m.auxName).Str(m.pointName);
  out.U32(static_cast<std::uint32_t>(m.entries.size()));
  for (const auto& e : m.entries) {
    out.Str(e.modelName);
    WriteStringList(out, e.auxNames);
    WriteStringList(out, e.takeFileNames);
  }
  out.U32(static_cast<std::uint32_t>(m.properties.size()));
  for (const auto& [k, v] : m.properties) out.Str(k).Str(v);
  return out.Bytes();
}

void WriteCurveDataFixture(LeBytes& out, const std::vector<KeyListFixture>& lists) {
  out.U32(static_cast<std::uint32_t>(lists.size()));
  for (const auto& l : lists) WriteKeyListFixture(out, l);
}

std::vector<std::uint8_t> WriteCamtFixture(const CamtFixture& c) {
  LeBytes out;
  out.U32(c.magic).U32(c.version).U32(static_cast<std::uint32_t>(c.skipped.size())).Append(c.skipped);
  out.U32(static_cast<std::uint32_t>(c.lengths.size()));
  // Here the lengths come before the take names, the reverse of a take file.
  for (auto l : c.lengths) out.U32(l);
  for (const auto& [name, index] : c.takeNames) out.Str(name).U32(index);
  out.U32(c.auxWord).U32(static_cast<std::uint32_t>(c.cameras.size()));
  for (const auto& cam : c.cameras) {
    out.Str(cam.name).U32(static_cast<std::uint32_t>(cam.properties.size()));
    for (const auto& [k, v] : cam.properties) out.Str(k).Str(v);
    out.U32(static_cast<std::uint32_t>(cam.curves.size()));
    for (const auto& curve : cam.curves) {
      out.Str(curve.name).U32(curve.classId);
      WriteCurveDataFixture(out, curve.lists);
    }
  }
  out.U32(static_cast<std::uint32_t>(c.switchLists.size()));
  // A switch list goes out as integers only if its fixture has intValues set, as IntKeys does.
  for (const auto& l : c.switchLists) WriteKeyListFixture(out, l);
  return out.Bytes();
}

namespace {

KeyListFixture MakeKeys(std::vector<std::uint32_t> times, unsigned components, bool intValues = false) {
  KeyListFixture k;
  k.times = std::move(times);
  k.components = components;
  k.intValues = intValues;
  return k;
}

}  // namespace

KeyListFixture Vec3Keys(std::vector<std::uint32_t> times, std::vector<std::array<float, 3>> values) {
  KeyListFixture k = MakeKeys(std::move(times), 3);
  // Flattens the vectors, so 2 keys become 6 floats; times and values of different lengths are
  // kept as given.
  for (const auto& v : values) k.values.insert(k.values.end(), v.begin(), v.end());
  return k;
}

KeyListFixture QuatKeys(std::vector<std::uint32_t> times, std::vector<std::array<float, 4>> values) {
  KeyListFixture k = MakeKeys(std::move(times), 4);
  for (const auto& v : values) k.values.insert(k.values.end(), v.begin(), v.end());
  return k;
}

KeyListFixture FloatKeys(std::vector<std::uint32_t> times, std::vector<float> values) {
  KeyListFixture k = MakeKeys(std::move(times), 1);
  k.values = std::move(values);
  return k;
}

KeyListFixture IntKeys(std::vector<std::uint32_t> times, std::vector<std::int32_t> values) {
  KeyListFixture k = MakeKeys(std::move(times), 1, true);
  // A float holds whole numbers exactly up to 16777216, so values within that range come out
  // unchanged as i32.
  for (auto v : values) k.values.push_back(static_cast<float>(v));
  return k;
}
