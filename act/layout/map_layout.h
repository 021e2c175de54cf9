// C2DMapLayout: the map-chip layout: a tiled picture made of placements of the chips of its layer's
// chip set. The placements are kept sorted by left, then top, so the chips inside a view window are
// found by scanning from a hint without testing all of them; one sprite per visible placement is
// rebuilt by every Cull (copied from a per-chip sprite cache) and drawn with the layout's blend mode,
// opacity and scale. The chip table is the resource's and is shared with every layout and clone on
// the same chip set.
//
// Locking: Update (so Cull) and Draw run on the drawing thread under the player's layer-list lock.
// The script methods take the device lock and then the same lock when the player has handed it over
// (SetScriptLock), so a script moving, re-chipping or re-sorting placements never meets a culling or
// drawing pass. Script writes to variables (the layout's and a placement's) take no lock, as with
// the image layout, and take effect at the next Cull.
#pragma once

#include <cstdint>
#include <vector>

#include "act/doc/act_resource_chip.h"
#include "act/layout/act_layer_layout.h"
#include "device/draw2d/sprite.h"
#include "framework/core/critical_section.h"
#include "framework/script/sqrat_object.h"

class C2DMapLayout : public CActLayerLayout, public CSpriteEx {
 public:
  // One placement of a chip ("ChipLayout" in scripts).
  struct _ {
    std::int32_t chipID = 0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    float f_left = 0.0f;  // left plus the layer's x, written by every visible-chip search
    float f_top = 0.0f;
    std::int32_t layoutID = 0;
    bool visible = true;
    float alpha = 1.0f;
  };
  struct VisibleEntry {
    CChipData::ChipInfo* chip = nullptr;  // none: the placement's chip id is not in the table
    _* placement = nullptr;
    std::int32_t index = 0;
  };
  struct CacheEntry {
    CSpriteEx sprite;
    CChipData::ChipInfo record;  // the record the sprite was built from
    bool valid = false;
  };
  static constexpr std::uint32_t kPlacementRecordSize = 12;
  static constexpr std::uint32_t kLargestPlacementRecord = 32;

  std::int32_t layerType = 0;
  std::int32_t maxChipWidth = 2147483647;
  std::int32_t maxChipHeight = 2147483647;
  std::int32_t mapChipLeft = 0, mapChipTop = 0, mapChipRight = 0, mapChipBottom = 0;
  std::vector<_> placements;
  std::vector<CChipData::ChipInfo*> placementChips;         // resolved by Attach
  std::vector<CChipData::TextureEntry*> placementTextures;  // resolved by Attach
  CActLayer* layer = nullptr;                               // not owned
  CActResourceChip* chipResource = nullptr;                 // the layer's, not owned
  float alpha = 1.0f;
  float scale = 1.0f;
  std::int32_t blend = 1;  // BLEND_ALPHA
  std::vector<CSpriteEx> visibleSprites;
  std::vector<VisibleEntry> visibleList;
  std::int32_t visibleCount = 0;
  std::vector<CacheEntry> chipCache;
  std::int32_t cachedChipCount = 0;
  std::vector<CChipData::ChipInfo*> changedChips;
  std::vector<std::int32_t> positionOfId;  // ascending-id position of each chip id, -1 none
  std::int32_t largestChipId = -1;
  std::int32_t searchHint = 0;
  bool cloned = false;

  C2DMapLayout() = default;
  ~C2DMapLayout() override = default;
  C2DMapLayout(const C2DMapLayout&) = default;
  C2DMapLayout& operator=(const C2DMapLayout&) = delete;

  // Sorts first (PreArrangement), then writes the record with 12-byte placements.
  bool Write(ByteWriter& stream) override;
  // Version 1 only; a short placement block fails the read.
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  // The copy is marked cloned: its first Attach only records the layer, its first Cull resolves
  // the chip resource. The script lock is not copied (the clone's player hands over its own).
  CActLayerLayout* Clone() const override;
  HRESULT Attach(CActLayer* layer) override;
  // Cull over (0, 0, 2147483647, 2147483647).
  HRESULT Update() override;
  HRESULT Draw(float x, float y) override;
  HRESULT BindScript(CActLayer* layer) override;
  HRESULT Cull(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom);

  HRESULT PreArrangement();
  // The visible-chip search over the window (64-bit: the largest chip sizes may be at their
  // sentinels). count null: the list is emptied and counted from 0. hint null: from index 0.
  HRESULT CollectVisible(std::vector<VisibleEntry>* list, std::int64_t left, std::int64_t top, std::int64_t right,
                         std::int64_t bottom, std::int32_t* count, std::int32_t* hint);
  HRESULT RebuildChipCache();
  HRESULT PrepareChipSprite(const CChipData::ChipInfo* record);
  const CSpriteEx* GetChipSprite(const CChipData::ChipInfo* record);

  // The operations behind the script methods (callers hold the script lock).
  std::int32_t GetChipByPosition(std::int32_t x, std::int32_t y);
  bool SetChipRect(std::int32_t chipID, std::int32_t left, std::int32_t top, std::int32_t width, std::int32_t height);
  bool SetChipLayout(std::int32_t index, std::int32_t left, std::int32_t top);
  _* GetChipLayout(std::int32_t index);
  bool SetChipID(std::int32_t index, std::int32_t chipID);
  std::int32_t GetChipID(std::int32_t index) const;
  std::int32_t GetLeft() const;
  std::int32_t GetRight() const;
  std::int32_t GetChipCount() const { return static_cast<std::int32_t>(placements.size()); }

  // The lock the script methods take: the layer-list lock of the player that draws this layout.
  void SetScriptLock(QV::CCriticalSection* lock) { scriptLock_ = lock; }
  QV::CCriticalSection* ScriptLock() const { return scriptLock_; }

  // Registers "C2DMapLayout" and "ChipLayout" (no constructors) in vm's root table.
  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

 private:
  // The cache slot of a chip id, or -1 when the chip has none.
  std::int32_t CacheSlot(std::int32_t chipID) const;
  QV::CCriticalSection* scriptLock_ = nullptr;
};
