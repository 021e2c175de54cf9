/*
 * Turns Act and chip-file descriptions into the byte streams of the two formats. The record
 * functions fill a Record with defaults, and the Write functions append to a LeBytes buffer,
 * nested as the file is: WriteAct calls WriteLayer, which calls WriteKey, WriteTimeLine and
 * WriteScript. The container writes the class id of a layer, key or timeline before calling its
 * writer, so those writers start at the record. A list's count goes before its items, and an
 * override, where the fixture has one, replaces that number alone while the real items still
 * follow.
 */
#include "tests/support/act_writer.h"

#include <algorithm>
#include <cstring>

namespace act_fixture {

namespace {

// The alternative's position in Value is the type tag in the file: int32 0, float 1, bool 2,
// string 3. Reordering Value changes the tags and breaks the cases of WriteValue.
std::uint32_t TagOf(const Value& v) { return static_cast<std::uint32_t>(v.index()); }

void WriteValue(LeBytes& out, const Value& v) {
  switch (v.index()) {
    case 0: out.I32(std::get<0>(v)); break;
    case 1: out.Float(std::get<1>(v)); break;
    case 2: out.U8(std::get<2>(v) ? 1 : 0); break;
    default: out.Str(std::get<3>(v)); break;
  }
}

}  // namespace

void Record::WriteTo(LeBytes& out) const {
  out.U8(withSchema ? 1 : 0);
  if (withSchema) {
    out.U32(static_cast<std::uint32_t>(values.size()));
    for (auto& [name, value] : values) {
      out.Str(name);
      out.U32(TagOf(value));
    }
  }
  // Values follow in the map's name order, the same order as the schema, with no name or tag of
  // their own. Without a schema this order is all a reader has to tell them apart.
  for (auto& [name, value] : values) WriteValue(out, value);
}

Record ActRecord() {
  Record r;
  // The literal's type picks the tag: 0.0f is stored as a float, while 0 would be stored as an
  // int32 with another tag.
  r.Set("canvasB", 255).Set("canvasG", 255).Set("canvasR", 255).Set("loop", true);
  r.Set("marginBottom", 128).Set("marginLeft", 128).Set("marginRight", 128).Set("marginTop", 128);
  r.Set("offsetX", 0.0f).Set("offsetY", 0.0f).Set("resolutionMs", 16).Set("screenHeight", 720);
  r.Set("screenWidth", 1280).Set("stName", std::string("act")).Set("templateLayerID", -1).Set("visible", true);
  return r;
}

Record LayerRecord(std::int32_t layerID, std::int32_t parentID, const std::string& name, std::int32_t resourceID) {
  Record r;
  r.Set("debugOnly", false).Set("dst_x", 0.0f).Set("dst_y", 0.0f).Set("dst_z", 0.0f).Set("expand", true);
  r.Set("layerID", layerID).Set("ox", 0.0f).Set("oy", 0.0f).Set("oz", 0.0f).Set("parentID", parentID);
  r.Set("prev_x", 0.0f).Set("prev_y", 0.0f).Set("prev_z", 0.0f).Set("resourceID", resourceID);
  r.Set("stName", name).Set("useKeyTimeline", true).Set("visible", true);
  return r;
}

Record KeyRecord(std::int32_t beginFrame, std::int32_t activeLength, std::int32_t resourceID, float x, float y,
                 float z) {
  Record r;
  r.Set("activeLength", activeLength).Set("beginFrame", beginFrame).Set("layerX", x).Set("layerY", y);
  r.Set("layerZ", z).Set("resourceID", resourceID).Set("scriptFunction", std::string());
  return r;
}

Record TimeLineRecord(std::int32_t beginTime, std::int32_t timeLength, std::int32_t keyIndex) {
  return Record().Set("beginTime", beginTime).Set("keyIndex", keyIndex).Set("timeLength", timeLength);
}

Record ImageRecord(std::int32_t resourceID, const std::string& name, const std::string& textureName) {
  Record r;
  r.Set("image_height", 256).Set("image_width", 256).Set("resourceID", resourceID).Set("src_height", 0.0f);
  r.Set("src_width", 0.0f).Set("src_x", 0.0f).Set("src_y", 0.0f).Set("stName", name);
  r.Set("stTextureName", textureName);
  return r;
}

Record ChipResourceRecord(std::int32_t resourceID, const std::string& name, const std::string& chipFile) {
  return Record().Set("resourceID", resourceID).Set("stChipFile", chipFile).Set("stName", name);
}

ScriptFixture SourceScript(const std::string& text) {
  ScriptFixture s;
  s.code = text;
  return s;
}

ScriptFixture CompiledScript(const std::vector<std::uint8_t>& closure) {
  ScriptFixture s;
  s.record.Set("compiled", true);
  // The closure's bytes may include zeros; the string keeps them, since its length is counted and
  // not ended by a terminator.
  s.code.assign(closure.begin(), closure.end());
  return s;
}

void WriteScript(LeBytes& out, const ScriptFixture& script) {
  script.record.WriteTo(out);
  out.U32(script.sizeOverride.value_or(static_cast<std::uint32_t>(script.code.size())));
  out.Raw(script.code.data(), script.code.size());
}

void WriteKey(LeBytes& out, const KeyFixture& key) {
  key.record.WriteTo(out);
  // A key without a layout ends after this byte, with no class id.
  out.U8(key.layout ? 1 : 0);
  if (key.layout) {
    out.U32(key.layout->classId);
    out.Append(key.layout->bytes);
  }
}

void WriteTimeLine(LeBytes& out, const TimeLineFixture& timeline) {
  timeline.record.WriteTo(out);
  out.I32(timeline.pairCountOverride.value_or(static_cast<std::int32_t>(timeline.pairs.size())));
  for (auto& [a, b] : timeline.pairs) out.I32(a).I32(b);
}

void WriteLayer(LeBytes& out, const LayerFixture& layer) {
  // Raw bytes stand for everything after the class id, so no keys, timelines or script follow
  // them.
  if (layer.rawRecord) {
    out.Append(*layer.rawRecord);
    return;
  }
  layer.record.WriteTo(out);
  out.U32(static_cast<std::uint32_t>(layer.keys.size()));
  for (const KeyFixture& key : layer.keys) {
    out.U32(key.classId);
    WriteKey(out, key);
  }
  out.U32(static_cast<std::uint32_t>(layer.timelines.size()));
  for (const TimeLineFixture& timeline : layer.timelines) {
    out.U32(timeline.classId);
    WriteTimeLine(out, timeline);
  }
  // A layer given no script still ends with the default script record and a size of 0.
  WriteScript(out, layer.script);
}

std::vector<std::uint8_t> WriteAct(const ActFixture& act) {
  LeBytes out;
  out.U32(act.magic).U32(act.version);
  out.U32(act.skippedLengthOverride.value_or(static_cast<std::uint32_t>(act.skipped.size())));
  out.Raw(act.skipped.data(), act.skipped.size());
  act.record.WriteTo(out);
  WriteScript(out, act.script);
  out.I32(act.layerCountOverride.value_or(static_cast<std::int32_t>(act.layers.size())));
  for (const LayerFixture& layer : act.layers) {
    out.U32(layer.classId);
    WriteLayer(out, layer);
  }
  out.I32(act.resourceCountOverride.value_or(static_cast<std::int32_t>(act.resources.size())));
  for (const ResourceFixture& resource : act.resources) {
    out.U32(resource.classId);
    resource.record.WriteTo(out);
  }
  return out.Bytes();
}

std::vector<std::uint8_t> WriteChipFile(const ChipFileFixture& file) {
  LeBytes out;
  out.U32(file.magic).U32(file.version).U32(static_cast<std::uint32_t>(file.skipped.size()));
  out.Raw(file.skipped.data(), file.skipped.size());
  out.I32(file.chipCountOverride.value_or(static_cast<std::int32_t>(file.chips.size())));
  out.U32(file.recordSize);
  for (const ChipFixture& c : file.chips) {
    LeBytes record;
    record.I32(c.chipID).I32(c.textureID);
    // The cast keeps the bit pattern, so a left of -1 is stored as 0xFFFF.
    record.U16(static_cast<std::uint16_t>(c.left)).U16(static_cast<std::uint16_t>(c.top));
    record.U16(static_cast<std::uint16_t>(c.width)).U16(static_cast<std::uint16_t>(c.height));
    record.U32(c.flag0).U32(c.flag1).U32(c.classId).U32(c.hasObject);
    record.U8(c.visible).U8(0);
    record.U16(static_cast<std::uint16_t>(c.boundType)).U16(static_cast<std::uint16_t>(c.boundLeft));
    record.U16(static_cast<std::uint16_t>(c.boundTop)).U16(static_cast<std::uint16_t>(c.boundWidth));
    // The zero word brings the full record to 48 bytes: 8 + 8 + 16 + 2 + 10 + 4.
    record.U16(static_cast<std::uint16_t>(c.boundHeight)).U32(0);
    std::vector<std::uint8_t> bytes = record.Bytes();
    bytes.resize(file.recordSize, 0);  // a larger size pads, a smaller one cuts the record
    out.Append(bytes);
    // The 4 covers the continuation word itself. With nothing skipped the first 48-byte record
    // ends at 68, so a 10-byte object gives 68 + 4 + 10 = 82, the position of the next record.
    const std::uint32_t after = static_cast<std::uint32_t>(out.Size() + 4 + c.object.size());
    out.U32(c.resume.value_or(after));
    out.Append(c.object);
  }
  out.I32(file.textureCountOverride.value_or(static_cast<std::int32_t>(file.textures.size())));
  for (auto& [id, name] : file.textures) out.U32(id).Str(name);
  return out.Bytes();
}

}  // namespace act_fixture
