// CActResourceChip: the Act resource of one chip set, read from a "2DMC" chip file into a CChipData
// table that the resource and all its clones share (changes made through one are seen by all).
// Chip textures are loaded on demand by the map layouts and stay loaded until the table goes.
// The script classes "CActResourceChip" and "ChipInfo" refer into the shared table. Script thread;
// the draw side reads the table under the player's locks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act_resource.h"

class BoundedReader;

class CChipData {
 public:
  // One chip: 48 bytes in the file; the attached object (if any) is owned by the table.
  struct ChipInfo {
    std::int32_t chipID = 0;
    std::int32_t textureID = 0;
    std::int16_t left = 0;
    std::int16_t top = 0;
    std::int16_t width = 0;
    std::int16_t height = 0;
    std::int32_t flag0 = 0;  // low and high words of the chip's 64-bit flag word
    std::int32_t flag1 = 0;
    std::uint32_t classId = 0;
    std::uint32_t hasObject = 0;
    bool visible = false;
    std::int16_t boundType = 0;
    std::int16_t boundLeft = 0;
    std::int16_t boundTop = 0;
    std::int16_t boundWidth = 0;
    std::int16_t boundHeight = 0;
    NamespaceProperty::ISerializable* object = nullptr;

    std::uint64_t Flags() const;
    void SetFlags(std::uint64_t flags);
  };
  struct TextureEntry {
    std::int32_t textureID = 0;
    std::string name;
    TextureHandle handle;  // no handle until loaded
  };
  static constexpr std::uint32_t kRecordSize = 48;

  CChipData() = default;
  ~CChipData();
  CChipData(const CChipData&) = delete;
  CChipData& operator=(const CChipData&) = delete;

  // Loads the not yet loaded entries of that id from the folder (.dds, .bmp, .png); true when this
  // call loaded at least one.
  bool LoadTexture(std::int32_t textureID, const char* folder);
  void Clear();

  std::map<std::int32_t, ChipInfo> chips;  // ascending id; the first record of an id wins
  ScriptInstanceList chipInstances;        // "ChipInfo" instances that refer into the table
  std::vector<TextureEntry> textures;      // file order
};

// Opens and reads a chip file into the table; false on any failure (the table may then hold part).
bool OpenChipFile(CChipData& table, const char* name);
// The file from its magic on: magic, version, the skipped block, then ReadChipFile.
bool ReadChipStream(CChipData& table, BoundedReader& stream);
// The chip count and everything after it; the stream's positions are those of the whole file.
bool ReadChipFile(CChipData& table, BoundedReader& stream, std::uint32_t version);

class CActResourceChip : public CActResource {
 public:
  std::string stChipFile;

  CActResourceChip();
  ~CActResourceChip() override = default;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT BindScriptAs(const Sqrat::Object& object, const char* name) override;
  HRESULT BindScript(const Sqrat::Object& table, const char* name) override;
  CActResource* Clone() override;
  std::string GetSourceName() override { return stChipFile; }

  // Reads folder + stChipFile into a new table; on success the resource takes it and keeps the
  // folder for its textures, on failure it keeps what it had.
  bool Load(const char* basePath);
  // Loads the textures of every id; the AND of the per-id results (true for none).
  bool LoadTextures(const std::vector<std::int32_t>* textureIDs);
  CChipData::TextureEntry* FindTexture(std::int32_t textureID);
  CChipData::ChipInfo* GetChipInfo(std::int32_t chipID);
  // Only bit 0 of the flag word can be changed this way.
  bool SetChipFlag(std::int32_t chipID, std::int32_t bit, bool on);

  const std::shared_ptr<CChipData>& ChipTable() const { return chips_; }
  const std::string& TextureFolder() const { return textureFolder_; }

 private:
  std::shared_ptr<CChipData> chips_;
  std::string textureFolder_;
};
