// Writers of "ACT1" Act files and "2DMC" chip files for tests and demo data, built field by field
// from the file layouts (independently of the engine's readers). Each record is a property record
// whose values a fixture sets by name; defaults match a freshly constructed object, so a fixture
// states only what it relies on. Damaged files are made by overriding counts, ids or sizes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tests/support/le_bytes.h"

namespace act_fixture {

// Class ids the files store (the 32-bit hashes of the classes' raw type names).
inline constexpr std::uint32_t kActId = 0xF439E233;
inline constexpr std::uint32_t kLayerId = 0x2618CF18;
inline constexpr std::uint32_t kKeyId = 0xD933304D;
inline constexpr std::uint32_t kTimeLineId = 0x9902F2C0;
inline constexpr std::uint32_t kScriptId = 0x8DD349D3;
inline constexpr std::uint32_t kResource2DId = 0xC6FDB98A;
inline constexpr std::uint32_t kRenderTargetId = 0xCA3ECBBB;
inline constexpr std::uint32_t kResourceChipId = 0xFBAAF527;
inline constexpr std::uint32_t k2DLayoutId = 0x655CD5B0;
inline constexpr std::uint32_t kStringLayoutId = 0x9E695D47;
inline constexpr std::uint32_t k2DMapLayoutId = 0xC9CA5C20;

using Value = std::variant<std::int32_t, float, bool, std::string>;

// A property record: has-schema byte, the schema block (names in byte order), the values.
struct Record {
  std::map<std::string, Value> values;
  bool withSchema = true;

  Record& Set(const std::string& name, Value value) {
    values[name] = std::move(value);
    return *this;
  }
  Record& Remove(const std::string& name) {
    values.erase(name);
    return *this;
  }
  void WriteTo(LeBytes& out) const;
};

struct ScriptFixture {
  Record record = Record().Set("compiled", false).Set("filePath", std::string());
  std::string code;  // source text or a compiled closure's bytes
  std::optional<std::uint32_t> sizeOverride;
};

// A key's layout: a tagged record given as raw bytes after its class id.
struct LayoutFixture {
  std::uint32_t classId = 0;
  std::vector<std::uint8_t> bytes;
};

struct KeyFixture {
  std::uint32_t classId = kKeyId;
  Record record;
  std::optional<LayoutFixture> layout;
};

struct TimeLineFixture {
  std::uint32_t classId = kTimeLineId;
  Record record;
  std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
  std::optional<std::int32_t> pairCountOverride;
};

struct LayerFixture {
  std::uint32_t classId = kLayerId;
  Record record;
  std::vector<KeyFixture> keys;
  std::vector<TimeLineFixture> timelines;
  ScriptFixture script;
  // Raw bytes in place of the whole record after the class id (a resource record in the layer list).
  std::optional<std::vector<std::uint8_t>> rawRecord;
};

struct ResourceFixture {
  std::uint32_t classId = kResource2DId;
  Record record;
};

struct ActFixture {
  std::uint32_t magic = 0x31544341;  // "ACT1"
  std::uint32_t version = 1;
  std::string skipped;
  std::optional<std::uint32_t> skippedLengthOverride;
  Record record;
  ScriptFixture script;
  std::vector<LayerFixture> layers;
  std::vector<ResourceFixture> resources;
  std::optional<std::int32_t> layerCountOverride;
  std::optional<std::int32_t> resourceCountOverride;
};

// Records with every property of the class at the value a new object has, then the given ones.
Record ActRecord();
Record LayerRecord(std::int32_t layerID, std::int32_t parentID, const std::string& name, std::int32_t resourceID = -1);
Record KeyRecord(std::int32_t beginFrame, std::int32_t activeLength, std::int32_t resourceID = -1, float x = 0,
                 float y = 0, float z = 0);
Record TimeLineRecord(std::int32_t beginTime = 0, std::int32_t timeLength = 0, std::int32_t keyIndex = 0);
Record ImageRecord(std::int32_t resourceID, const std::string& name, const std::string& textureName);
Record ChipResourceRecord(std::int32_t resourceID, const std::string& name, const std::string& chipFile);

ScriptFixture SourceScript(const std::string& text);
ScriptFixture CompiledScript(const std::vector<std::uint8_t>& closure);

void WriteScript(LeBytes& out, const ScriptFixture& script);
void WriteKey(LeBytes& out, const KeyFixture& key);
void WriteTimeLine(LeBytes& out, const TimeLineFixture& timeline);
void WriteLayer(LeBytes& out, const LayerFixture& layer);
std::vector<std::uint8_t> WriteAct(const ActFixture& act);

// One entry of a chip file: the 48-byte record, the continuation position, an attached object.
struct ChipFixture {
  std::int32_t chipID = 0;
  std::int32_t textureID = 0;
  std::int16_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t flag0 = 0, flag1 = 0;
  std::uint32_t classId = 0;
  std::uint32_t hasObject = 0;
  std::uint8_t visible = 0;
  std::int16_t boundType = 0, boundLeft = 0, boundTop = 0, boundWidth = 0, boundHeight = 0;
  std::vector<std::uint8_t> object;     // written after the continuation word
  std::optional<std::uint32_t> resume;  // default: the position right after the object bytes
};

struct ChipFileFixture {
  std::uint32_t magic = 0x434D4432;  // "2DMC"
  std::uint32_t version = 1;
  std::string skipped;
  std::uint32_t recordSize = 48;  // bytes of each record written (a prefix of the 48)
  std::vector<ChipFixture> chips;
  std::vector<std::pair<std::uint32_t, std::string>> textures;
  std::optional<std::int32_t> chipCountOverride;
  std::optional<std::int32_t> textureCountOverride;
};

std::vector<std::uint8_t> WriteChipFile(const ChipFileFixture& file);

}  // namespace act_fixture
