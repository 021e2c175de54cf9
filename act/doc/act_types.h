// Class ids and result codes shared by the Act document classes. A class id is the hash of the raw
// type name a file stores for the class; the Act files of the game depend on these exact names.
#pragma once

#include <cstdint>

#include "framework/property/class_id.h"
#include "platform/win32_types.h"

namespace act_class {
inline constexpr const char* kAct = ".?AVCAct@@";
inline constexpr const char* kLayer = ".?AVCActLayer@@";
inline constexpr const char* kKey = ".?AVCActKey@@";
inline constexpr const char* kTimeLine = ".?AVCActTimeLine@@";
inline constexpr const char* kScript = ".?AVCActScript@@";
inline constexpr const char* kResource2D = ".?AVCActResource2D@@";
inline constexpr const char* kRenderTarget = ".?AVCActRenderTarget@@";
inline constexpr const char* kResourceChip = ".?AVCActResourceChip@@";
inline constexpr const char* k2DLayout = ".?AVC2DLayout@@";
inline constexpr const char* kStringLayout = ".?AVCStringLayout@@";
inline constexpr const char* k2DMapLayout = ".?AVC2DMapLayout@@";
}  // namespace act_class

static_assert(NamespaceProperty::ClassIdOf(act_class::kAct) == 0xF439E233u);
static_assert(NamespaceProperty::ClassIdOf(act_class::kLayer) == 0x2618CF18u);
static_assert(NamespaceProperty::ClassIdOf(act_class::kKey) == 0xD933304Du);
static_assert(NamespaceProperty::ClassIdOf(act_class::kTimeLine) == 0x9902F2C0u);
static_assert(NamespaceProperty::ClassIdOf(act_class::kScript) == 0x8DD349D3u);
static_assert(NamespaceProperty::ClassIdOf(act_class::kResource2D) == 0xC6FDB98Au);
static_assert(NamespaceProperty::ClassIdOf(act_class::kRenderTarget) == 0xCA3ECBBBu);
static_assert(NamespaceProperty::ClassIdOf(act_class::kResourceChip) == 0xFBAAF527u);
static_assert(NamespaceProperty::ClassIdOf(act_class::k2DLayout) == 0x655CD5B0u);
static_assert(NamespaceProperty::ClassIdOf(act_class::kStringLayout) == 0x9E695D47u);
static_assert(NamespaceProperty::ClassIdOf(act_class::k2DMapLayout) == 0xC9CA5C20u);

// The only file version the Act readers accept.
inline constexpr std::uint32_t kActFileVersion = 1;
