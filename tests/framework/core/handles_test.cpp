// Typed handles: kinds do not mix, plain integers do not slip in or out unasked, and a handle stays
// the four bytes the handle tables and script values hold.
#include "framework/core/handles.h"

#include <gtest/gtest.h>

#include <sstream>
#include <type_traits>
#include <unordered_set>

namespace {

static_assert(!std::is_convertible_v<TakeHandle, TextureHandle>, "kinds do not mix");
static_assert(!std::is_convertible_v<MeshHandle, MaterialHandle>, "kinds do not mix");
static_assert(!std::is_convertible_v<SoundHandle, MusicHandle>, "kinds do not mix");
static_assert(!std::is_convertible_v<std::uint32_t, TextureHandle>, "a plain value becomes a handle only when asked");
static_assert(!std::is_convertible_v<TextureHandle, std::uint32_t>, "a handle becomes a plain value only when asked");
static_assert(sizeof(TextureHandle) == 4 && std::is_trivially_copyable_v<TextureHandle>);

TEST(TypedHandles, CompareTestAndPrintByTheirValue) {
  const TextureHandle none;
  const TextureHandle some{0x00020001};
  EXPECT_FALSE(none);
  EXPECT_TRUE(some);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(some, TextureHandle{0x00020001});
  EXPECT_NE(some, TextureHandle{0x00030001}) << "same slot, another serial";
  std::ostringstream text;
  text << some;
  EXPECT_EQ(text.str(), "131073");
  std::unordered_set<TextureHandle, THandleHash<TextureHandleKind>> set{some, some, none};
  EXPECT_EQ(set.size(), 2u);
}

}  // namespace
