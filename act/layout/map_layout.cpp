/*
 * Turns a list of placed chips into sprites and draws them. Read appends placements, Attach
 * resolves their chips and textures through the layer's resource, and PreArrangement sorts them
 * and derives the size limits and bounds that the searches use. Cull calls CollectVisible to fill
 * visibleList, builds visibleSprites from it, and leaves the number in visibleCount for Draw, so
 * Draw shows the result of the last Cull. Both CollectVisible and GetRight stop scanning early and
 * therefore depend on the sort by left. The second half exposes the layout and its placements to
 * Squirrel scripts, with a lock held around the method calls.
 */
#include "act/layout/map_layout.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "act/doc/act_layer.h"
#include "act/doc/act_types.h"
#include "act/layout/blend.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/script/sqrat_class.h"

using NamespaceProperty::CBinder;

namespace {

// Names the members that the binder writes and reads as the layout's record. The blend mode is not
// among them: scripts can set it, but Write does not store it.
void RegisterProperties(TUserData<C2DMapLayout>& table) {
  using L = C2DMapLayout;
  table.AddProperty("layerType", &L::layerType);
  table.AddProperty("maxChipWidth", &L::maxChipWidth);
  table.AddProperty("maxChipHeight", &L::maxChipHeight);
  table.AddProperty("alpha", &L::alpha);
  table.AddProperty("scale", &L::scale);
  table.AddProperty("mapChipLeft", &L::mapChipLeft);
  table.AddProperty("mapChipRight", &L::mapChipRight);
  table.AddProperty("mapChipTop", &L::mapChipTop);
  table.AddProperty("mapChipBottom", &L::mapChipBottom);
}

CBinder<C2DMapLayout> gMapLayoutBinder(act_class::k2DMapLayout, RegisterProperties);

// The 48 bytes a chip record stands for (the attached object is not part of it).
bool SameRecord(const CChipData::ChipInfo& a, const CChipData::ChipInfo& b) {
  // The object pointer has to stay out of the comparison: PrepareChipSprite clears it in its
  // stored copy, so a chip with an object would otherwise look changed on each call and its sprite
  // would be rebuilt each time.
  return a.chipID == b.chipID && a.textureID == b.textureID && a.left == b.left && a.top == b.top &&
         a.width == b.width && a.height == b.height && a.flag0 == b.flag0 && a.flag1 == b.flag1 &&
         a.classId == b.classId && a.hasObject == b.hasObject && a.visible == b.visible && a.boundType == b.boundType &&
         a.boundLeft == b.boundLeft && a.boundTop == b.boundTop && a.boundWidth == b.boundWidth &&
         a.boundHeight == b.boundHeight;
}

// A float position truncated toward zero; out-of-range values saturate instead of overflowing.
std::int64_t Truncate(float v) {
  // Only NaN differs from itself. It becomes 0 here because converting it to an integer is
  // undefined.
  if (!(v == v)) return 0;
  // A quarter of the int64 range leaves headroom, so adding an int32 placement position to a
  // saturated layer position cannot overflow. Ordinary values just lose their fraction: -2.9 gives
  // -2.
  if (v >= 9.0e18f) return std::numeric_limits<std::int64_t>::max() / 4;
  if (v <= -9.0e18f) return std::numeric_limits<std::int64_t>::min() / 4;
  return static_cast<std::int64_t>(v);
}

// Turns an opacity into a byte, cutting the fraction off: 0.5 gives 127.5 and so 127. Values above
// 1 give 255; negative values and NaN give 0, the latter because the test is written as a negated
// comparison.
std::uint32_t AlphaByte(float a) {
  const float scaled = a * 255.0f;
  return scaled >= 255.0f ? 255u : !(scaled > 0.0f) ? 0u : static_cast<std::uint32_t>(scaled);
}

}  // namespace

NamespaceProperty::IPropertyBinder* C2DMapLayout::GetBinder() const { return &gMapLayoutBinder; }

bool C2DMapLayout::Write(ByteWriter& stream) {
  // Has to run before the record is written, since it also refreshes the chip size limits and map
  // bounds that are part of the record. Its result is not checked: without a chip resource it does
  // nothing and the placements are written in their present order.
  PreArrangement();
  gMapLayoutBinder.WriteRecord(stream, *this);
  stream.WriteU32(static_cast<std::uint32_t>(placements.size()));
  // The record size goes into the stream so that Read can step through records of another length.
  // It must match the three 4-byte fields written per placement below.
  stream.WriteU32(kPlacementRecordSize);
  for (const _& p : placements) {
    stream.WriteU32(static_cast<std::uint32_t>(p.chipID));
    stream.WriteU32(static_cast<std::uint32_t>(p.left));
    stream.WriteU32(static_cast<std::uint32_t>(p.top));
  }
  return true;
}

// Reads the property values, then a count, a record size and the placements. The new placements
// are appended to those already held, and only once they have all been read, so a failure in the
// block leaves the placement list as it was. Property values read before the failure stay changed.
bool C2DMapLayout::Read(BoundedReader& stream, std::uint32_t version) {
  if (version != kActFileVersion) return false;
  std::uint8_t hasSchema = 0;
  if (!stream.ReadU8(hasSchema)) return false;
  if (hasSchema != 0 && !gMapLayoutBinder.ReadSchema(stream)) return false;
  gMapLayoutBinder.ReadValues(stream, *this);
  std::int32_t count = 0;
  std::uint32_t size = 0;
  if (!stream.ReadI32(count) || !stream.ReadU32(size)) return false;
  if (count < 0) return false;
  // The number of bytes taken per record is bounded by the local buffer, whatever size the stream
  // states.
  const std::uint32_t taken = std::min(size, kLargestPlacementRecord);
  // A count larger than the bytes left is a damaged record, found before anything is allocated.
  if (taken == 0 ? count != 0 : static_cast<std::uint64_t>(count) * taken > stream.Remaining()) return false;
  std::vector<_> read;
  read.reserve(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    // Zero filling gives fields beyond a short record the value 0: with a record size of 4 only
    // the chip id is read, and left and top are 0.
    std::uint8_t bytes[kLargestPlacementRecord] = {};
    if (!stream.Read(bytes, taken)) return false;
    _ p;
    std::memcpy(&p.chipID, bytes, 4);
    std::memcpy(&p.left, bytes + 4, 4);
    std::memcpy(&p.top, bytes + 8, 4);
    // Short records carry no screen position: it starts at the layer position 0.
    p.f_left = static_cast<float>(p.left);
    p.f_top = static_cast<float>(p.top);
    // A 16-byte record adds the screen x and a 20-byte one the screen y as well. Both are
    // overwritten once a search reports the placement.
    if (taken >= 16) std::memcpy(&p.f_left, bytes + 12, 4);
    if (taken >= 20) std::memcpy(&p.f_top, bytes + 16, 4);
    // The position within this block, kept as an identity: later sorting moves the placement but
    // does not change this number.
    p.layoutID = i;
    p.visible = true;
    p.alpha = 1.0f;
    read.push_back(p);
  }
  placements.insert(placements.end(), read.begin(), read.end());
  return true;
}

CActLayerLayout* C2DMapLayout::Clone() const {
  // The member-wise copy also takes over visibleList, whose entries point into the source's
  // placements. Only entries that a new search has written may be used in the copy.
  auto* copy = new (std::nothrow) C2DMapLayout(*this);
  if (!copy) return nullptr;
  copy->cloned = true;
  // With no lock set, ScriptGuard locks nothing for the copy until SetScriptLock is called on it.
  copy->scriptLock_ = nullptr;
  return copy;
}

// Ties the layout to a layer and resolves each placement's chip and texture once, so that searches
// need no lookup by id. For a clone, or a layer without a resource, it only records the layer and
// drops the chip resource; CollectVisible and Cull call it again when they find the resource
// missing. On failure the earlier layer and resource are kept.
HRESULT C2DMapLayout::Attach(CActLayer* target) {
  if (!target) return E_FAIL;
  if (!target->resource || cloned) {
    chipResource = nullptr;
    // Cleared so that the next Attach takes the other branch and resolves the resource.
    cloned = false;
  } else {
    CActResource* r = target->resource.get();
    // The exact type is tested because the static_cast below does no check of its own; even a
    // class derived from CActResourceChip is refused.
    if (typeid(*r) != typeid(CActResourceChip)) return E_FAIL;
    chipResource = static_cast<CActResourceChip*>(r);
    std::vector<std::int32_t> textures;
    for (const _& p : placements)
      if (const CChipData::ChipInfo* c = chipResource->GetChipInfo(p.chipID)) textures.push_back(c->textureID);
    // Sorting brings equal ids together so that unique can drop them, and a texture shared by many
    // chips is requested once: 3, 1, 3 becomes 1, 3.
    std::sort(textures.begin(), textures.end());
    textures.erase(std::unique(textures.begin(), textures.end()), textures.end());
    chipResource->LoadTextures(&textures);
    RebuildChipCache();
  }
  layer = target;
  // These two lists run parallel to placements by index. They are filled after LoadTextures so
  // that FindTexture can see what it loaded, and unknown chips get a null entry to keep the
  // indices aligned.
  placementChips.clear();
  placementTextures.clear();
  if (chipResource) {
    for (const _& p : placements) {
      CChipData::ChipInfo* c = chipResource->GetChipInfo(p.chipID);
      placementChips.push_back(c);
      placementTextures.push_back(c ? chipResource->FindTexture(c->textureID) : nullptr);
    }
  }
  return S_OK;
}

// Restores the order the searches rely on and recomputes the largest chip size and the map bounds.
// Call it after moving placements, since SetChipLayout does not sort. It needs a chip table and
// changes nothing without one.
HRESULT C2DMapLayout::PreArrangement() {
  if (!chipResource || !chipResource->ChipTable()) return E_FAIL;
  // Sorting changes which placement an index means, so the lists resolved by Attach no longer fit.
  // Emptied, they make CollectVisible and Cull look chips and textures up by id instead.
  placementChips.clear();
  placementTextures.clear();
  // A stable sort keeps placements at the same position in their earlier order, so which of them
  // comes first does not change. Positions (32,0), (0,64), (0,0) become (0,0), (0,64), (32,0).
  std::stable_sort(placements.begin(), placements.end(),
                   [](const _& a, const _& b) { return a.left != b.left ? a.left < b.left : a.top < b.top; });
  RebuildChipCache();
  // Only chips in use count, not the whole table. If no placement has a known chip, both limits
  // stay at the int32 minimum.
  std::int32_t widest = std::numeric_limits<std::int32_t>::min();
  std::int32_t tallest = std::numeric_limits<std::int32_t>::min();
  for (const _& p : placements)
    if (const CChipData::ChipInfo* c = chipResource->GetChipInfo(p.chipID)) {
      widest = std::max<std::int32_t>(widest, c->width);
      tallest = std::max<std::int32_t>(tallest, c->height);
    }
  maxChipWidth = widest;
  maxChipHeight = tallest;
  if (placements.empty()) {
    mapChipLeft = mapChipTop = mapChipRight = mapChipBottom = 0;
    return S_OK;
  }
  // Computed in 64 bits because left plus width can pass the int32 range. Right and bottom are
  // exclusive edges: a chip 32 wide at left 100 gives 132. A placement with an unknown chip has no
  // size to add, but still counts for left and top.
  std::int64_t left = placements.front().left, top = placements.front().top;
  std::int64_t right = placements.back().left, bottom = placements.back().top;
  for (const _& p : placements) {
    left = std::min<std::int64_t>(left, p.left);
    top = std::min<std::int64_t>(top, p.top);
    if (const CChipData::ChipInfo* c = chipResource->GetChipInfo(p.chipID)) {
      right = std::max<std::int64_t>(right, std::int64_t{p.left} + c->width);
      bottom = std::max<std::int64_t>(bottom, std::int64_t{p.top} + c->height);
    }
  }
  // The bounds are int32 fields: a map reaching past the range is clamped to it.
  auto narrow = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  mapChipLeft = narrow(left);
  mapChipTop = narrow(top);
  mapChipRight = narrow(right);
  mapChipBottom = narrow(bottom);
  return S_OK;
}

// Builds a table from chip id to the chip's rank in ascending id order. Ids 2, 5 and 9 give ten
// entries, with 0, 1 and 2 at those indices and -1 elsewhere. PrepareChipSprite sizes the sprite
// cache from this table, so it has to run before sprites can be cached.
HRESULT C2DMapLayout::RebuildChipCache() {
  if (!chipResource || !chipResource->ChipTable()) return E_FAIL;
  const CChipData& table = *chipResource->ChipTable();
  cachedChipCount = static_cast<std::int32_t>(table.chips.size());
  positionOfId.clear();
  // The chips are held in ascending id order, so the last key is the largest. It is looked up only
  // while largestChipId is still -1.
  if (largestChipId == -1 && !table.chips.empty()) largestChipId = table.chips.rbegin()->first;
  if (largestChipId >= 0) positionOfId.assign(static_cast<std::size_t>(largestChipId) + 1, -1);
  std::int32_t i = 0;
  for (const auto& [id, chip] : table.chips) {
    // Ids outside the table are left out but still advance the rank, so the ranks of the others
    // agree with the chip table.
    if (id >= 0 && static_cast<std::size_t>(id) < positionOfId.size()) positionOfId[static_cast<std::size_t>(id)] = i;
    ++i;
  }
  return S_OK;
}

// The slot is the chip id itself; the stored rank only decides whether the chip has one. Without a
// chip table the count is 0, so no id gets a slot.
std::int32_t C2DMapLayout::CacheSlot(std::int32_t chipID) const {
  if (chipID < 0 || static_cast<std::size_t>(chipID) >= positionOfId.size()) return -1;
  const std::int32_t position = positionOfId[static_cast<std::size_t>(chipID)];
  const std::int32_t count = chipResource && chipResource->ChipTable()
                                 ? static_cast<std::int32_t>(chipResource->ChipTable()->chips.size())
                                 : 0;
  return position > 0 && position < count ? chipID : -1;
}

// Makes the cached sprite of a chip match its record, rebuilding it only if the record's bytes
// have changed since it was built. It fails for a chip without a slot or without a texture.
HRESULT C2DMapLayout::PrepareChipSprite(const CChipData::ChipInfo* record) {
  if (!chipResource || !chipResource->ChipTable() || !record) return E_FAIL;
  const std::int32_t slot = CacheSlot(record->chipID);
  if (slot < 0) return E_FAIL;
  // Growing the cache can move its entries, so a sprite pointer from GetChipSprite should not be
  // kept across calls.
  if (chipCache.size() < positionOfId.size()) chipCache.resize(positionOfId.size());
  CacheEntry& entry = chipCache[static_cast<std::size_t>(slot)];
  if (!SameRecord(entry.record, *record)) entry.valid = false;
  if (entry.valid) return S_OK;
  // The record is stored before the texture is looked up. If the texture is missing, the entry
  // stays invalid and the next call tries again.
  entry.record = *record;
  entry.record.object = nullptr;  // the table owns the object; the copy only stands for the bytes
  const CChipData::TextureEntry* texture = chipResource->FindTexture(record->textureID);
  if (!texture) return E_FAIL;
  entry.sprite.InitQuad(texture->handle, record->left, record->top, record->width, record->height);
  entry.sprite.ResetTransform();
  entry.valid = true;
  return S_OK;
}

const CSpriteEx* C2DMapLayout::GetChipSprite(const CChipData::ChipInfo* record) {
  if (!record || CacheSlot(record->chipID) < 0) return nullptr;
  PrepareChipSprite(record);
  // The result of PrepareChipSprite is not used; the entry's own valid flag tells whether there is
  // a sprite. A null return makes Cull build the sprite directly.
  const std::size_t slot = static_cast<std::size_t>(CacheSlot(record->chipID));
  return slot < chipCache.size() && chipCache[slot].valid ? &chipCache[slot].sprite : nullptr;
}

// Walks the placements outwards from the hint and stops in each direction at the first one whose
// left lies outside the window, which is correct only while they are sorted by left. It writes a
// list entry and the screen position for each hit. The entries point into placements and become
// invalid if that vector grows. It fails with no placements, or with a hint outside them.
HRESULT C2DMapLayout::CollectVisible(std::vector<VisibleEntry>* list, std::int64_t left, std::int64_t top,
                                     std::int64_t right, std::int64_t bottom, std::int32_t* count, std::int32_t* hint) {
  if (!list) return E_FAIL;
  if (!chipResource && layer) Attach(layer);
  if (!chipResource || !chipResource->ChipTable()) return E_FAIL;
  std::size_t at = 0;
  if (!count) {
    list->clear();
  } else {
    // With a count given, the search writes from that position on and keeps what is before it. Old
    // entries behind the new ones are not removed, so the caller must go by the count and not by
    // the list's size.
    at = static_cast<std::size_t>(std::clamp<std::int64_t>(*count, 0, static_cast<std::int64_t>(list->size())));
    *count = static_cast<std::int32_t>(at);
  }
  const std::int64_t n = static_cast<std::int64_t>(placements.size());
  const std::int64_t s = hint ? *hint : 0;
  if (n == 0 || s < 0 || s >= n) return E_FAIL;
  const std::int64_t lx = layer ? Truncate(layer->dst_x) : 0;
  const std::int64_t ly = layer ? Truncate(layer->dst_y) : 0;
  // A placement left of the window can still reach into it by at most the widest chip. With a
  // window from 100 and a widest chip of 32 the scan goes back to 68, so a chip at 70 is found.
  const std::int64_t minX = left - maxChipWidth;
  const std::int64_t minY = top - maxChipHeight;
  auto screenX = [&](std::int64_t i) { return lx + placements[static_cast<std::size_t>(i)].left; };
  bool forward = true, backward = false;
  // A hint right of the window needs only the backward pass, a hint too far left only the forward
  // one, and a hint inside needs both. From index 0 there is nothing to go back to.
  if (s > 0) {
    forward = right >= screenX(s);
    backward = screenX(s) >= minX;
  }
  // The old hint is already held in s. If nothing is found, the next search starts from index 0.
  if (hint) *hint = 0;
  // Equal sizes mean that the chips Attach resolved still line up with the placements; otherwise
  // each chip is looked up by id.
  const bool resolved = placementChips.size() == placements.size();
  bool firstForward = true;
  auto report = [&](std::int64_t i) {
    _& p = placements[static_cast<std::size_t>(i)];
    CChipData::ChipInfo* chip =
        resolved ? placementChips[static_cast<std::size_t>(i)] : chipResource->GetChipInfo(p.chipID);
    p.f_left = static_cast<float>(p.left) + (layer ? layer->dst_x : 0.0f);
    p.f_top = static_cast<float>(p.top) + (layer ? layer->dst_y : 0.0f);
    const VisibleEntry entry{chip, &p, static_cast<std::int32_t>(i)};
    if (at < list->size())
      (*list)[at] = entry;
    else
      list->push_back(entry);
    ++at;
    if (count) ++*count;
  };
  auto visible = [&](std::int64_t i) {
    const std::int64_t x = screenX(i);
    const std::int64_t y = ly + placements[static_cast<std::size_t>(i)].top;
    return minX <= x && x <= right && minY <= y && y <= bottom;
  };
  std::int64_t i = s;
  if (forward) {
    for (; i < n && screenX(i) <= right; ++i) {
      if (!visible(i)) continue;
      report(i);
      if (firstForward && hint) *hint = static_cast<std::int32_t>(i);
      firstForward = false;
    }
  }
  // With lefts 0, 32, 64, 96, 128, a widest chip of 32, a window from 70 to 100 and hint 3, the
  // forward pass reports index 3 and stops at 128. This pass then reports 2 and stops at 32, which
  // is below 38. The list holds 3, 2 and the hint becomes 2, the lowest index found.
  if (backward) {
    for (std::int64_t j = forward ? s - 1 : s; j >= 0 && screenX(j) >= minX; --j) {
      if (!visible(j)) continue;
      report(j);
      if (hint) *hint = static_cast<std::int32_t>(j);
    }
  }
  return S_OK;
}

// Rebuilds visibleSprites for a window. The layer must be set and its resource must still be the
// one this layout resolved. With a hidden layer it returns at once and leaves the previous sprites
// in place.
HRESULT C2DMapLayout::Cull(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  if (!chipResource) Attach(layer);
  if (!chipResource || layer->resource.get() != chipResource) return E_FAIL;
  // Brings the sprites of chips altered by SetChipRect up to date before they are copied below.
  for (const CChipData::ChipInfo* chip : changedChips) PrepareChipSprite(chip);
  changedChips.clear();
  // Starting from 0 makes the search overwrite visibleList from the front and reuse its storage.
  // If the search fails, the count stays 0 and Draw has nothing to show.
  visibleCount = 0;
  CollectVisible(&visibleList, left, top, right, bottom, &visibleCount, &searchHint);
  if (visibleCount == 0) return S_OK;
  float wx = 0, wy = 0, wz = 0;
  layer->GetWorldPosition(&wx, &wy, &wz);
  visibleSprites.resize(static_cast<std::size_t>(visibleCount));
  visibleCount = std::min<std::int32_t>(visibleCount, static_cast<std::int32_t>(visibleList.size()));
  const bool resolvedTextures = !placementTextures.empty();
  for (std::int32_t i = 0; i < visibleCount; ++i) {
    const VisibleEntry& e = visibleList[static_cast<std::size_t>(i)];
    CSpriteEx& sprite = visibleSprites[static_cast<std::size_t>(i)];
    const _& p = *e.placement;
    if (!p.visible) {
      // Draw skips sprites whose texture is 0. The sprite objects are reused from one Cull to the
      // next, so a hidden placement must clear what an earlier one left here.
      sprite.texture = TextureHandle{};
      continue;
    }
    if (!e.chip) {
      sprite.InitQuad(TextureHandle{}, 0, 0, 0, 0);
      continue;
    }
    if (const CSpriteEx* cached = GetChipSprite(e.chip)) {
      // Copied by value: position, opacity and scale below are applied to the copy, and the cached
      // sprite stays as it was built for other placements of the same chip.
      sprite = *cached;
    } else {
      // Used for chips without a cached sprite. The texture resolved by Attach is preferred; after
      // PreArrangement has emptied that list, it is looked up by id.
      const CChipData::TextureEntry* texture =
          resolvedTextures && static_cast<std::size_t>(e.index) < placementTextures.size()
              ? placementTextures[static_cast<std::size_t>(e.index)]
              : chipResource->FindTexture(e.chip->textureID);
      if (!texture) {
        sprite.InitQuad(TextureHandle{}, 0, 0, 0, 0);
        continue;
      }
      sprite.InitQuad(texture->handle, e.chip->left, e.chip->top, e.chip->width, e.chip->height);
      sprite.ResetTransform();
    }
    // The subtraction is done in 64 bits, as two int32 values can be too far apart for an int32. A
    // placement at 100 in a window from 64 with the layer at 10 goes to 46.
    sprite.Translate(static_cast<float>(p.left - static_cast<std::int64_t>(left)) + wx,
                     static_cast<float>(p.top - static_cast<std::int64_t>(top)) + wy, wz);
    // Placement and layout opacity multiply: 0.5 and 0.5 give 0.25 and the byte 63. It replaces
    // the top byte of the vertex colour and leaves the lower 24 bits alone.
    const std::uint32_t a = AlphaByte(p.alpha * alpha);
    for (SpriteVertex& v : sprite.vertices) v.color = (v.color & 0x00FFFFFFu) | (a << 24);
    // The factor multiplies the corner coordinates themselves, so it scales about the coordinate
    // origin and not about each chip: at 2, a corner at 46 goes to 92.
    for (D3DXVECTOR3& corner : sprite.transformed) {
      corner.x *= scale;
      corner.y *= scale;
      corner.z *= scale;
    }
  }
  return S_OK;
}

HRESULT C2DMapLayout::Update() { return Cull(0, 0, 2147483647, 2147483647); }

HRESULT C2DMapLayout::Draw(float x, float y) {
  if (!layer) return E_FAIL;
  if (!layer->visible) return S_OK;
  if (!layer->resource || !chipResource || layer->resource.get() != chipResource) return E_FAIL;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return E_FAIL;
  // The wrap addressing is set for this draw only. The previous modes are read first and put back
  // at the end, so a new early return in between would have to restore them.
  DWORD addressU = 0, addressV = 0;
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &addressU);
  device->GetSamplerState(0, D3DSAMP_ADDRESSV, &addressV);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP);
  g_Renderer.SetDepthState(false, false);
  g_Renderer.SetBlendMode(1);
  g_Renderer.SetAlphaState(true, false);
  // Set after the renderer calls, so that the states of this layout's own mode are the last ones
  // written before the sprites are drawn.
  SetBlendRenderStates(device, blend);
  // Bounded by both values, since visibleSprites keeps its old contents when a Cull finds nothing
  // and only visibleCount drops to 0.
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(visibleCount, 0)), visibleSprites.size());
  for (std::size_t i = 0; i < n; ++i) {
    CSpriteEx& sprite = visibleSprites[i];
    if (sprite.texture == 0) continue;
    g_TextureManager.SetTexture(0, sprite.texture);
    sprite.DrawAt(x, y);
  }
  g_TextureManager.SetTexture(0, TextureHandle{});
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, addressU);
  device->SetSamplerState(0, D3DSAMP_ADDRESSV, addressV);
  return S_OK;
}

// Changes the position but not the order. Until PreArrangement runs, a moved placement can be out
// of order for the searches, and the map bounds are the old ones.
bool C2DMapLayout::SetChipLayout(std::int32_t index, std::int32_t left, std::int32_t top) {
  _* p = GetChipLayout(index);
  if (!p) return false;
  p->left = left;
  p->top = top;
  return true;
}

C2DMapLayout::_* C2DMapLayout::GetChipLayout(std::int32_t index) {
  return index >= 0 && index < GetChipCount() ? &placements[static_cast<std::size_t>(index)] : nullptr;
}

bool C2DMapLayout::SetChipID(std::int32_t index, std::int32_t chipID) {
  _* p = GetChipLayout(index);
  if (!p) return false;
  p->chipID = chipID;
  return true;
}

std::int32_t C2DMapLayout::GetChipID(std::int32_t index) const {
  return index >= 0 && index < GetChipCount() ? placements[static_cast<std::size_t>(index)].chipID : -1;
}

// The first placement is the leftmost one only while the list is sorted.
std::int32_t C2DMapLayout::GetLeft() const { return placements.empty() ? 0 : placements.front().left; }

std::int32_t C2DMapLayout::GetRight() const {
  if (placements.empty()) return 0;
  if (!chipResource || !chipResource->ChipTable()) return placements.back().left;
  std::int64_t r = placements.back().left;
  // A chip starting further left than the last one by more than the widest chip cannot reach past
  // it, so the walk back ends there. With the last left at 96 and a widest chip of 64 the limit is
  // 32; a chip 64 wide at 40 is still examined and gives 104.
  const std::int64_t limit = std::int64_t{placements.back().left} - maxChipWidth;
  for (auto it = placements.rbegin(); it != placements.rend() && it->left >= limit; ++it)
    if (const CChipData::ChipInfo* c = chipResource->GetChipInfo(it->chipID))
      r = std::max<std::int64_t>(r, std::int64_t{it->left} + c->width);
  return static_cast<std::int32_t>(std::min<std::int64_t>(r, std::numeric_limits<std::int32_t>::max()));
}

// Returns the index of the placement under a screen point, or -1 if there is none or the search
// fails. Where chips overlap, the lowest index wins. It uses its own list and hint, so the state
// kept for Cull is not disturbed, but the placements it finds get their screen positions
// rewritten.
std::int32_t C2DMapLayout::GetChipByPosition(std::int32_t x, std::int32_t y) {
  std::vector<VisibleEntry> found;
  std::int32_t hint = 0;
  if (FAILED(CollectVisible(&found, std::int64_t{x} - maxChipWidth, std::int64_t{y} - maxChipHeight,
                            std::int64_t{x} + maxChipWidth, std::int64_t{y} + maxChipHeight, nullptr, &hint)))
    return -1;
  // The search ran in screen coordinates (layer position included), so the hit is tested there too.
  const std::int64_t lx = layer ? Truncate(layer->dst_x) : 0;
  const std::int64_t ly = layer ? Truncate(layer->dst_y) : 0;
  const VisibleEntry* best = nullptr;
  for (const VisibleEntry& e : found) {
    if (!e.chip) continue;
    const std::int64_t left = lx + e.placement->left, top = ly + e.placement->top;
    // The right and bottom edges are exclusive, so adjoining chips do not both match: a chip 32
    // wide at 64 covers 64 to 95.
    if (left <= x && x < left + e.chip->width && top <= y && y < top + e.chip->height)
      if (!best || e.index < best->index) best = &e;
  }
  return best ? best->index : -1;
}

bool C2DMapLayout::SetChipRect(std::int32_t chipID, std::int32_t left, std::int32_t top, std::int32_t width,
                               std::int32_t height) {
  if (!chipResource || !chipResource->ChipTable()) return false;
  CChipData::ChipInfo* chip = chipResource->GetChipInfo(chipID);
  if (!chip) return false;
  // The record holds 16-bit values, so only the low 16 bits are kept and read as signed: 70000
  // becomes 4464 and 40000 becomes -25536. The change is made in the shared chip table, not in a
  // copy.
  chip->left = static_cast<std::int16_t>(static_cast<std::uint16_t>(left & 0xFFFF));
  chip->top = static_cast<std::int16_t>(static_cast<std::uint16_t>(top & 0xFFFF));
  chip->width = static_cast<std::int16_t>(static_cast<std::uint16_t>(width & 0xFFFF));
  chip->height = static_cast<std::int16_t>(static_cast<std::uint16_t>(height & 0xFFFF));
  if (chipID < 0 || chipID >= cachedChipCount || CacheSlot(chipID) < 0) return false;
  changedChips.push_back(chip);
  return true;
}

namespace {

// Holds the layout's script lock (the player's layer-list lock) for a script method's duration.
// A search may have to resolve the chip set first and load its textures, which takes the device
// lock: the device lock is taken first, in the player's lock order.
class ScriptGuard {
 public:
  // The lock pointer is read once and kept, so the destructor leaves the same lock that was
  // entered even if the layout is given another one meanwhile. With no lock set, the device lock
  // is not taken either.
  explicit ScriptGuard(const C2DMapLayout* layout) : lock_(layout->ScriptLock()) {
    if (!lock_) return;
    device_ = &g_GraphicsDevice.DeviceLock();
    device_->Enter();
    lock_->Enter();
  }
  ~ScriptGuard() {
    if (!lock_) return;
    lock_->Leave();
    device_->Leave();
  }
  // A copy would leave both locks a second time.
  ScriptGuard(const ScriptGuard&) = delete;
  ScriptGuard& operator=(const ScriptGuard&) = delete;

 private:
  QV::CCriticalSection* lock_;
  QV::CCriticalSection* device_ = nullptr;
};

C2DMapLayout* Self(HSQUIRRELVM v) { return Sqrat::GetNative<C2DMapLayout>(v, 1); }

// Accepts an integer or a float, the latter cut toward zero, and narrows the result to 32 bits.
// Returns false for other types and leaves throwing to the caller.
bool IntArg(HSQUIRRELVM v, SQInteger idx, std::int32_t& out) {
  SQInteger i = 0;
  SQFloat f = 0;
  if (SQ_SUCCEEDED(sq_getinteger(v, idx, &i))) {
  } else if (SQ_SUCCEEDED(sq_getfloat(v, idx, &f))) {
    i = static_cast<SQInteger>(f);
  } else {
    return false;
  }
  out = static_cast<std::int32_t>(i);
  return true;
}

// Reads n integer arguments after the instance, or throws.
template <std::size_t N>
bool IntArgs(HSQUIRRELVM v, std::int32_t (&out)[N]) {
  // Stack index 1 is the instance, so argument 0 is at index 2. The array's length sets how many
  // arguments are read.
  for (std::size_t i = 0; i < N; ++i)
    if (!IntArg(v, static_cast<SQInteger>(i) + 2, out[i])) return false;
  return true;
}

constexpr const char* kNotALayout = "the method is called on an object that is not of its class";
constexpr const char* kIntegers = "integer parameters expected";

SQInteger SqPreArrangement(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  ScriptGuard guard(self);
  // Scripts receive the HRESULT as a signed number: 0 for success, -2147467259 for E_FAIL.
  sq_pushinteger(v, static_cast<SQInteger>(static_cast<std::int32_t>(self->PreArrangement())));
  return 1;
}

SQInteger SqGetChipByPosition(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[2];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  sq_pushinteger(v, self->GetChipByPosition(a[0], a[1]));
  return 1;
}

SQInteger SqSetChipRect(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[5];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  sq_pushbool(v, self->SetChipRect(a[0], a[1], a[2], a[3], a[4]) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqSetChipLayout(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[3];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  sq_pushbool(v, self->SetChipLayout(a[0], a[1], a[2]) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqGetChipLayout(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[1];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  // The script object does not own the placement but points at its slot in the vector. After a
  // sort the same object can show another placement, and it must not be used once the vector has
  // grown.
  Sqrat::PushInstance<C2DMapLayout::_>(v, self->GetChipLayout(a[0]), false);
  return 1;
}

SQInteger SqSetChipID(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[2];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  sq_pushbool(v, self->SetChipID(a[0], a[1]) ? SQTrue : SQFalse);
  return 1;
}

SQInteger SqGetChipID(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, kNotALayout);
  std::int32_t a[1];
  if (!IntArgs(v, a)) return sq_throwerror(v, kIntegers);
  ScriptGuard guard(self);
  sq_pushinteger(v, self->GetChipID(a[0]));
  return 1;
}

// One getter for the read-only script variables: the member function is a template argument, so
// each instantiation has the plain function signature that Squirrel calls.
template <std::int32_t (C2DMapLayout::*Get)() const>
SQInteger ReadOnlyGet(HSQUIRRELVM v) {
  C2DMapLayout* self = Self(v);
  if (!self) return sq_throwerror(v, "the instance has no native object");
  ScriptGuard guard(self);
  sq_pushinteger(v, (self->*Get)());
  return 1;
}

SQInteger FLeftGet(HSQUIRRELVM v) {
  auto* p = Sqrat::GetNative<C2DMapLayout::_>(v, 1);
  if (!p) return sq_throwerror(v, "the instance has no native object");
  sq_pushfloat(v, p->f_left);
  return 1;
}

// Writing the screen left moves the placement too: left follows, truncated toward zero.
SQInteger FLeftSet(HSQUIRRELVM v) {
  auto* p = Sqrat::GetNative<C2DMapLayout::_>(v, 1);
  if (!p) return sq_throwerror(v, "the instance has no native object");
  SQFloat f = 0;
  if (SQ_FAILED(sq_getfloat(v, 2, &f))) return sq_throwerror(v, "number expected");
  p->f_left = static_cast<float>(f);
  // Clamped in double, which holds both int32 limits exactly, so that the cast stays in range:
  // 3000000000 gives 2147483647.
  const double clamped =
      std::clamp<double>(f, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
  p->left = static_cast<std::int32_t>(clamped);
  return 0;
}

// Puts a new, non-owning script instance of the layout into target[slot].
bool PutInstance(C2DMapLayout* layout, const Sqrat::Object& target, const char* slot, bool raw) {
  HSQUIRRELVM v = target.GetVM();
  if (!v || target.IsNull()) return false;
  Sqrat::StackGuard guard(v);
  target.Push(v);
  sq_pushstring(v, slot, -1);
  Sqrat::PushInstance<C2DMapLayout>(v, layout, false);
  if (sq_gettype(v, -1) == OT_NULL) return false;
  // The stack holds target, key and value, hence -3. An instance cannot gain new slots, so the raw
  // form sets a member its class already has, while newslot adds the entry to a table.
  return SQ_SUCCEEDED(raw ? sq_rawset(v, -3) : sq_newslot(v, -3, SQFalse));
}

}  // namespace

HRESULT C2DMapLayout::RegisterScriptClass(HSQUIRRELVM vm) {
  if (!vm) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(vm);
  using P = C2DMapLayout::_;
  Sqrat::FlexibleClass<P, Sqrat::NoConstructor> chip(vm);
  Sqrat::ClassData& chipData = Sqrat::ClassStore<P>::For(vm);
  chip.Var("chipID", &P::chipID)
      .Var("left", &P::left)
      .Var("top", &P::top)
      .Var("layoutID", &P::layoutID)
      .Var("visible", &P::visible)
      .Var("alpha", &P::alpha)
      .Var("f_top", &P::f_top);
  int unused = 0;
  // BindAccessor wants a block of data to store with the function, but these accessors ignore it,
  // so one dummy is shared. f_left has its own pair because writing it must also change left,
  // which a plain Var would not do.
  chip.BindAccessor("f_left", &unused, sizeof unused, &FLeftGet, chipData.getTable);
  chip.BindAccessor("f_left", &unused, sizeof unused, &FLeftSet, chipData.setTable);
  Sqrat::RootTable(vm).Bind("ChipLayout", chip);

  using L = C2DMapLayout;
  Sqrat::FlexibleClass<L, Sqrat::NoConstructor> cls(vm);
  Sqrat::ClassData& data = Sqrat::ClassStore<L>::For(vm);
  cls.Var("layerType", &L::layerType)
      .Var("maxChipWidth", &L::maxChipWidth)
      .Var("maxChipHeight", &L::maxChipHeight)
      .Var("mapChipLeft", &L::mapChipLeft)
      .Var("mapChipRight", &L::mapChipRight)
      .Var("mapChipTop", &L::mapChipTop)
      .Var("mapChipBottom", &L::mapChipBottom)
      .Var("alpha", &L::alpha)
      .Var("scale", &L::scale)
      .Var("blend", &L::blend);
  // Only the get table receives these names. They are computed from the placements, and no setter
  // is bound for them.
  cls.BindAccessor("left", &unused, sizeof unused, &ReadOnlyGet<&L::GetLeft>, data.getTable);
  cls.BindAccessor("right", &unused, sizeof unused, &ReadOnlyGet<&L::GetRight>, data.getTable);
  cls.BindAccessor("chipCount", &unused, sizeof unused, &ReadOnlyGet<&L::GetChipCount>, data.getTable);
  // The count includes the instance itself, and the mask gives one letter per parameter: x for an
  // instance, n for an integer or float. A method with two numbers therefore has 3 and xnn.
  cls.BindNative("PreArrangement", SqPreArrangement, 1, "x");
  cls.BindNative("GetChipByPosition", SqGetChipByPosition, 3, "xnn");
  cls.BindNative("SetChipRect", SqSetChipRect, 6, "xnnnnn");
  cls.BindNative("SetChipLayout", SqSetChipLayout, 4, "xnnn");
  cls.BindNative("GetChipLayout", SqGetChipLayout, 2, "xn");
  cls.BindNative("SetChipID", SqSetChipID, 3, "xnn");
  cls.BindNative("GetChipID", SqGetChipID, 2, "xn");
  Sqrat::RootTable(vm).Bind("C2DMapLayout", cls);
  return S_OK;
}

// Makes the layout reachable as "layout" from the layer's script instance and, if there is one,
// its script table. A null target means the attached layer. The class is registered in the VM on
// first need, and a failure to store the instance is not reported.
HRESULT C2DMapLayout::BindScript(CActLayer* target) {
  if (!target) target = layer;
  if (!target || target->scriptInstance.IsNull()) return E_FAIL;
  HSQUIRRELVM v = target->scriptInstance.GetVM();
  if (!v) return E_INVALIDARG;
  Sqrat::FlexibleScope scope(v);
  if (!RootHasSlot(v, "C2DMapLayout") && RegisterScriptClass(v) != S_OK) return E_FAIL;
  PutInstance(this, target->scriptInstance, "layout", true);
  const Sqrat::Object table = target->GetScriptTable();
  if (!table.IsNull()) PutInstance(this, table, "layout", false);
  // The layer gets raw pointers to this layout's own fields, so changes through the aliases act on
  // it directly. They are valid only as long as this layout exists.
  target->floatAlias[AliasPtr::kAlpha] = &alpha;
  target->intAlias[AliasPtr::kBlend] = &blend;
  return S_OK;
}
