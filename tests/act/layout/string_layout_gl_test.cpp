// The text layout on a headless device and the virtual clock: the mark-up forms and what they leave
// in the displayed text and the cursor, line breaking, waits, clearing the window, placement,
// colour and shadow read back from the frame, the glyph cache and its expiry, device loss and
// reset, clones and file records.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "act/doc/act_key.h"
#include "act/doc/act_layer.h"
#include "act/layout/string_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/app/game_settings.h"
#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"
#include "platform/hooks/d3d9.h"
#include "platform/hooks/user.h"
#include "support/string_layout_writer.h"

namespace {

using namespace act_fixture;

class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 320, 240));
    ASSERT_TRUE(g_Renderer.Init());
    OrvSetVirtualClockEnabled(true);
  }
  void TearDown() override {
    g_GraphicsDevice.RemoveRestoreListener(&g_Renderer);
    g_Renderer.ReleaseSurfaces();
    g_GraphicsDevice.Release();
  }
};

// A full-width square: solid, and as wide as the font is high.
constexpr const char* kBlock = "■";

class StringLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = new CActLayer();
    layer_->dst_x = 20.0f;
    layer_->dst_y = 30.0f;
    layout_ = std::make_unique<CStringLayout>();
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
  }
  void TearDown() override {
    layout_.reset();
    CActLayer::ResetSelfHandle(layer_);
  }
  // One game tick later, the layout's Update as the drawing thread runs it.
  HRESULT Tick(DWORD ms = 16) {
    OrvAdvanceVirtualClock(ms);
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    return layout_->Update();
  }
  HRESULT Show(const std::string& text) {
    layout_->PushBack(text);
    return Tick();
  }
  // The frame with the layout drawn over a cleared target, as 0xRRGGBB pixels.
  std::vector<std::uint32_t> Frame(D3DCOLOR background) {
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    IDirect3DDevice9* d = g_GraphicsDevice.GetDevice();
    EXPECT_TRUE(SUCCEEDED(d->BeginScene()));
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
    // The player draws with alpha taken from the vertex colour times the texel, as here.
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    EXPECT_EQ(layout_->Draw(0.0f, 0.0f), S_OK);
    d->EndScene();
    std::vector<std::uint32_t> pixels;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(d, &pixels, &width_, &height_));
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }
  std::uint32_t At(const std::vector<std::uint32_t>& f, int x, int y) const {
    return f[static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)];
  }
  float GlyphLeft(std::size_t i) const { return layout_->glyphs[i].sprite.transformed[0].x; }
  float GlyphTop(std::size_t i) const { return layout_->glyphs[i].sprite.transformed[0].y; }

  CActLayer* layer_ = nullptr;
  std::unique_ptr<CStringLayout> layout_;
  UINT width_ = 0, height_ = 0;
};

TEST_F(StringLayoutTest, FullWidthGlyphsAreAsWideAsTheFontIsHigh) {
  // The line-breaking cases below count in 16-pixel glyphs.
  ASSERT_EQ(Show(kBlock), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 1u);
  EXPECT_EQ(layout_->glyphs[0].width, 16);
  EXPECT_EQ(layout_->cursorX, 16);
}

struct MarkupCase {
  const char* queue;
  const char* displayed;  // stText afterwards
  std::size_t glyphs;
  std::int32_t cursorX;  // -1: not checked
};

TEST_F(StringLayoutTest, MarkupLeavesTheDisplayedTextAndTheCursor) {
  const MarkupCase cases[] = {
      {"A\\xB", "AxB", 3, -1},              // any other escaped character is itself
      {"A\\", "A\\", 2, -1},                // a trailing backslash shows once
      {"\\c[255,0]R", "c[255,0]R", 9, -1},  // two numbers: malformed, shown literally
      {"\\c[1,2,3R", "c[1,2,3R", 8, -1},    // no closing bracket
      {"\\s16]", "s16]", 4, -1},            // no opening bracket
      {"\\w[x]", "w[x]", 4, -1},            // a letter where the number's end must be
      {"\\t[3]", "", 0, 24},                // 3 x 16 / 2
      {"\\t[-1]", "", 0, -8},               // atoi rules: a sign is read
      {"\\t[ 2 ]", "", 0, 16},              // and leading blanks; the form ends at the next "]"
      {"\\t[3", "t[3", 3, -1},              // no "]" anywhere after it
      {"\\t", "", 0, 64},                   // the next tab stop, 4 x 16
      {"\t\t", "\t\t", 0, 128},             // a tab character does the same and stays in the text
      {"\\s[0]\\t", "", 0, 1},              // no tab stops at height 0: one pixel
      {"AB\\nC", "AB\nC", 3, -1},           // "\n" and "\r" are newlines in the text
      {"\\rC", "\nC", 1, -1},
      {"\\c[255,0,0]\\s[20]", "", 0, 0},  // state only: nothing displayed
      {"\\あ", "あ", 1, -1},              // a double-byte character after the backslash
  };
  for (const MarkupCase& c : cases) {
    layout_ = std::make_unique<CStringLayout>();
    ASSERT_EQ(layout_->Attach(layer_), S_OK);
    ASSERT_EQ(Show(c.queue), S_OK) << c.queue;
    EXPECT_EQ(layout_->stText, c.displayed) << c.queue;
    EXPECT_EQ(layout_->glyphs.size(), c.glyphs) << c.queue;
    EXPECT_TRUE(layout_->stBackQueue.empty()) << c.queue;
    if (c.cursorX >= 0 || c.displayed[0] == '\0') {
      EXPECT_EQ(layout_->cursorX, c.cursorX) << c.queue;
    }
  }
}

TEST_F(StringLayoutTest, TabStopsFromTheCursor) {
  ASSERT_EQ(Show("\\t"), S_OK);
  layout_->cursorX = 10;
  ASSERT_EQ(Show("\\t"), S_OK);
  EXPECT_EQ(layout_->cursorX, 64);
  ASSERT_EQ(Show("\\t"), S_OK);
  EXPECT_EQ(layout_->cursorX, 128);
}

TEST_F(StringLayoutTest, ColourAndSizeMarkupChangeTheProperties) {
  ASSERT_EQ(Show("\\c[255,0,0]R\\s[24]"), S_OK);
  EXPECT_EQ(layout_->colorR, 255);
  EXPECT_EQ(layout_->fontHeight, 24);
  // Out-of-range values are kept as written.
  ASSERT_EQ(Show("\\c[300,0,0]"), S_OK);
  EXPECT_EQ(layout_->colorR, 300);
}

TEST_F(StringLayoutTest, TheLineBreaksAfterTheGlyphThatReachesTheWidth) {
  layout_->wordBreakWidth = 100;
  std::string eight;
  for (int i = 0; i < 8; ++i) eight += kBlock;
  ASSERT_EQ(Show(eight), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 8u);
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(layout_->glyphs[i].y, 0) << i;
  EXPECT_EQ(layout_->glyphs[6].x, 96);
  EXPECT_EQ(layout_->glyphs[7].x, 0);
  EXPECT_EQ(layout_->glyphs[7].y, layout_->glyphs[0].height + 2);  // the line's tallest glyph
  EXPECT_EQ(layout_->textAreaWidth, 96);
}

TEST_F(StringLayoutTest, ANewlineAdvancesByTheTallestGlyphButCountsTheFontHeight) {
  ASSERT_EQ(Show("\\s[20]" + std::string(kBlock) + "\\s[16]"), S_OK);
  const std::int32_t tallest = layout_->lineHeight;
  ASSERT_GE(tallest, 20);
  ASSERT_EQ(Show("\\n"), S_OK);
  EXPECT_EQ(layout_->cursorY, tallest + 2);
  EXPECT_EQ(layout_->completedHeight, 16 + 2);
  EXPECT_EQ(layout_->lineHeight, 16);
  // The layer reports the text's size: the widest line, and the current line's top and height.
  layer_->keys.push_back(new CActKey());
  layer_->keys[0]->layout = layout_.release();
  CStringLayout* kept = static_cast<CStringLayout*>(layer_->keys[0]->layout);
  EXPECT_FLOAT_EQ(layer_->GetWidth(), static_cast<float>(kept->textAreaWidth));
  EXPECT_FLOAT_EQ(layer_->GetHeight(), static_cast<float>(tallest + 2 + 16));
}

TEST_F(StringLayoutTest, AlignmentAndScalePlaceTheGlyphs) {
  ASSERT_EQ(Show(kBlock), S_OK);
  const float h = static_cast<float>(layout_->glyphs[0].height);
  struct Case {
    std::int32_t alignment;
    float scaleY;
    float left, top;
  };
  const Case cases[] = {
      {0, 1.0f, 20.0f, 30.0f},          {1, 1.0f, 20.0f - 50.0f, 30.0f},  // half of 101, truncated
      {2, 1.0f, 20.0f - 101.0f, 30.0f}, {7, 1.0f, 20.0f, 30.0f},          // other values: left
      {0, 2.0f, 20.0f, 30.0f - h / 2},                                    // scaled about the glyph's middle
  };
  for (const Case& c : cases) {
    layout_->alignment = c.alignment;
    layout_->scaleY = c.scaleY;
    layout_->textAreaWidth = 101;
    ASSERT_EQ(Tick(), S_OK);
    EXPECT_FLOAT_EQ(GlyphLeft(0), c.left) << c.alignment << " " << c.scaleY;
    EXPECT_FLOAT_EQ(GlyphTop(0), c.top) << c.alignment << " " << c.scaleY;
  }
}

TEST_F(StringLayoutTest, AWaitHoldsPlottingAndPlacementForItsTime) {
  ASSERT_EQ(Show("A\\w[500]BC"), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 1u);
  EXPECT_EQ(layout_->stBackQueue, "BC");
  layer_->dst_x = 200.0f;  // the glyphs stay where they were placed while the wait holds
  int held = 0;
  while (layout_->glyphs.size() == 1 && held < 100) {
    ASSERT_EQ(Tick(), S_OK);
    if (layout_->glyphs.size() == 1) {
      ++held;
      EXPECT_FLOAT_EQ(GlyphLeft(0), 20.0f);
    }
  }
  EXPECT_EQ(held, 31);  // 500 ms at 16 ms a tick
  EXPECT_EQ(layout_->glyphs.size(), 3u);
  EXPECT_FLOAT_EQ(GlyphLeft(0), 200.0f);
}

TEST_F(StringLayoutTest, ClearTheWindowMarkupDiscardsWhatWasShown) {
  ASSERT_EQ(Show("ABCDE"), S_OK);
  ASSERT_EQ(Show("\\dFGH"), S_OK);
  EXPECT_TRUE(layout_->glyphs.empty());
  EXPECT_EQ(layout_->stText, "");
  EXPECT_EQ(layout_->stBackQueue, "FGH");
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_EQ(layout_->stText, "FGH");
  EXPECT_EQ(layout_->glyphs.size(), 3u);
  EXPECT_EQ(layout_->glyphs[0].x, 0);
}

TEST_F(StringLayoutTest, PlottingBudgets) {
  // Without a budget one Update plots the whole queue.
  layout_->plotSliceTime = 0;
  ASSERT_EQ(Show("ABCDEFGH"), S_OK);
  EXPECT_EQ(layout_->glyphs.size(), 8u);
  // A per-update character count keeps its value and limits each Update; mark-up is not counted.
  layout_->plotCharPerFrame = 2;
  layout_->PushBack("ab\\c[9,9,9]cde");
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_EQ(layout_->glyphs.size(), 10u);
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_EQ(layout_->glyphs.size(), 12u);
  EXPECT_EQ(layout_->colorR, 9);
  EXPECT_EQ(layout_->plotCharPerFrame, 2);
  // A layout without a layer plots nothing and keeps its queue.
  CStringLayout loose;
  loose.PushBack("xyz");
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  EXPECT_EQ(loose.Update(), E_FAIL);
  EXPECT_EQ(loose.stBackQueue, "xyz");
  EXPECT_EQ(loose.Draw(0, 0), E_FAIL);
}

TEST_F(StringLayoutTest, RedGlyphsAfterTheColourMarkup) {
  layout_->fontHeight = 32;
  ASSERT_EQ(Show(std::string(kBlock) + "\\c[255,0,0]" + kBlock), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 2u);
  const auto frame = Frame(0xFF000000);
  // The block's middle: the first in the default black (unseen on black), the second red.
  const int y = 30 + layout_->glyphs[0].height / 2;
  EXPECT_EQ(At(frame, 20 + 16, y), 0x000000u);
  const std::uint32_t red = At(frame, 20 + 32 + 16, y);
  EXPECT_GE(red >> 16, 0xF0u) << std::hex << red;
  EXPECT_LE((red >> 8) & 0xFF, 0x10u) << std::hex << red;
  EXPECT_LE(red & 0xFF, 0x10u) << std::hex << red;
  // The same character in two colours is two cache entries.
  EXPECT_EQ(layout_->glyphCache.size(), 2u);
}

TEST_F(StringLayoutTest, TheMalformedColourFormIsShownInTheCurrentColour) {
  layout_->fontHeight = 32;
  layout_->SetColorR(255);  // red and a red bottom edge (colorR2) only: no gradient yet
  ASSERT_EQ(Show("\\c[0,0]" + std::string(kBlock)), S_OK);
  ASSERT_EQ(layout_->stText, "c[0,0]" + std::string(kBlock));
  const auto frame = Frame(0xFF000000);
  const Glyph& block = layout_->glyphs.back();
  const std::uint32_t c = At(frame, 20 + block.x + block.width / 2, 30 + block.height / 2);
  EXPECT_GE(c >> 16, 0xF0u) << std::hex << c;
  EXPECT_LE(c & 0xFFFF, 0x1010u) << std::hex << c;
}

TEST_F(StringLayoutTest, TheShadowIsTwentyFiveQuadsAtAFifthOfTheOpacity) {
  layout_->fontHeight = 48;
  layout_->useShadow = true;
  layout_->shadowOffsetX = 100.0f;  // apart from the glyph
  ASSERT_EQ(Show(kBlock), S_OK);
  const Glyph& g = layout_->glyphs[0];
  const int cx = 20 + 100 + g.width / 2, cy = 30 + g.height / 2;
  for (float opacity : {1.0f, 0.5f}) {
    layout_->alpha = opacity;
    const auto frame = Frame(0xFFFFFFFF);
    // Inside the solid block every offset quad covers the pixel: black at alpha
    // (3 - d) x 255 / 3 / 5 x alpha over white, the centre quad's being 51 x alpha.
    double white = 255.0;
    for (int i = -3; i <= 3; ++i)
      for (int j = -3; j <= 3; ++j) {
        const double d = std::sqrt(static_cast<double>(i * i + j * j));
        if (d < 3.0) white *= 1.0 - std::floor((3.0 - d) * 255.0 / 3.0 / 5.0 * opacity) / 255.0;
      }
    const int got = static_cast<int>(At(frame, cx, cy) & 0xFF);
    EXPECT_NEAR(got, white, 4.0) << opacity;
    // Beyond three pixels past the block nothing is drawn.
    EXPECT_EQ(At(frame, 20 + 100 + g.width + 4, cy), 0xFFFFFFu) << opacity;
    // The glyph itself stays where it is, in black.
    EXPECT_EQ(At(frame, 20 + g.width / 2, cy) & 0xFF, 0u);
  }
}

TEST_F(StringLayoutTest, TheGradientAndBaseColourTintTheGlyphs) {
  layout_->fontHeight = 32;
  layout_->SetColorR(255);
  layout_->SetColorG(255);
  layout_->SetColorB(255);  // white glyphs and a white bottom edge
  layout_->SetColorB2(0);   // the bottom edge turns yellow
  layout_->SetBaseG(0);     // the top edge magenta
  ASSERT_EQ(Show(kBlock), S_OK);
  const Glyph& g = layout_->glyphs[0];
  const auto frame = Frame(0xFF000000);
  const std::uint32_t top = At(frame, 20 + g.width / 2, 30 + g.height / 4);
  const std::uint32_t bottom = At(frame, 20 + g.width / 2, 30 + g.height * 3 / 4);
  EXPECT_GT(top >> 16, 0xF0u) << std::hex << top;
  EXPECT_LT((top >> 8) & 0xFF, 0x60u) << std::hex << top;
  EXPECT_GT(top & 0xFF, 0xA0u) << std::hex << top;
  EXPECT_GT((bottom >> 8) & 0xFF, 0xA0u) << std::hex << bottom;
  EXPECT_LT(bottom & 0xFF, 0x60u) << std::hex << bottom;
}

TEST_F(StringLayoutTest, CachedGlyphsExpireAfterFiveMinutesUnused) {
  ASSERT_EQ(Show("AA"), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 2u);
  EXPECT_EQ(layout_->glyphCache.size(), 1u);  // the second A reused the first one's sprite
  EXPECT_EQ(layout_->glyphs[0].sprite.vertices[0].u, layout_->glyphs[1].sprite.vertices[0].u);
  const DWORD used = layout_->glyphCache.begin()->second.lastUsed;
  ASSERT_TRUE(layout_->Clear());
  ASSERT_EQ(Tick(0), S_OK);
  ASSERT_TRUE(layout_->glyphs.empty());
  ASSERT_EQ(layout_->pages.size(), 1u);  // the cache entry holds the page
  OrvSetVirtualClock(used + 299999);
  layout_->SweepGlyphPages();
  EXPECT_EQ(layout_->glyphCache.size(), 1u);
  OrvSetVirtualClock(used + 300000);
  layout_->SweepGlyphPages();
  EXPECT_TRUE(layout_->glyphCache.empty());
  EXPECT_TRUE(layout_->pages.empty());
}

TEST_F(StringLayoutTest, FullPagesAreFollowedByNewOnes) {
  layout_->fontHeight = 120;
  std::string text;
  const char* kana[] = {"あ", "い", "う", "え", "お", "か", "き", "く", "け", "こ", "さ", "し", "す",
                        "せ", "そ", "た", "ち", "つ", "て", "と", "な", "に", "ぬ", "ね", "の"};
  for (const char* k : kana) text += k;
  ASSERT_EQ(Show(text), S_OK);
  ASSERT_EQ(layout_->glyphs.size(), 25u);
  // Glyphs go left to right in rows while they end short of the page's edges.
  const std::int32_t w = layout_->glyphs[0].width, h = layout_->glyphs[0].height;
  int columns = 0, rows = 0;
  while ((columns + 1) * w < GlyphPage::kSize) ++columns;
  while ((rows + 1) * h < GlyphPage::kSize) ++rows;
  const std::size_t perPage = static_cast<std::size_t>(columns * rows);
  ASSERT_LT(perPage, 25u);
  const std::size_t pageCount = (25 + perPage - 1) / perPage;
  EXPECT_EQ(layout_->pages.size(), pageCount);
  EXPECT_EQ(layout_->glyphs[perPage - 1].page, layout_->pages[0]);
  EXPECT_EQ(layout_->glyphs[perPage].page, layout_->pages[1]);
  EXPECT_EQ(layout_->glyphs[perPage].sprite.vertices[0].u, 0.0f);
  // Rebuilding keeps the cache: the pages stay until their entries expire.
  ASSERT_TRUE(layout_->Rebuild());
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_EQ(layout_->pages.size(), pageCount);
  EXPECT_EQ(layout_->stText, text);
  ASSERT_TRUE(layout_->DropGlyphCache());
  ASSERT_TRUE(layout_->Clear());
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_TRUE(layout_->pages.empty());
}

TEST_F(StringLayoutTest, DeviceResetUploadsThePagesAgain) {
  layout_->fontHeight = 32;
  layout_->SetColorR(255);
  ASSERT_EQ(Show(kBlock), S_OK);
  const TextureHandle drawn = layout_->pages[0]->drawnTexture;
  {
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    layout_->OnLostDevice();
    EXPECT_EQ(g_TextureManager.GetTexture2D(drawn), nullptr);
    layout_->OnResetDevice();
  }
  EXPECT_EQ(layout_->pages[0]->drawnTexture, drawn);
  ASSERT_NE(g_TextureManager.GetTexture2D(drawn), nullptr);
  ASSERT_EQ(Tick(), S_OK);
  const auto frame = Frame(0xFF000000);
  EXPECT_GE(At(frame, 20 + 16, 30 + 16) >> 16, 0xF0u);
}

TEST_F(StringLayoutTest, ACloneReplotsTheDisplayedTextButNotTheQueue) {
  layout_->wordBreakWidth = 40;
  ASSERT_EQ(Show("AB\\nC\\w[100]DE"), S_OK);
  std::unique_ptr<CStringLayout> copy(static_cast<CStringLayout*>(layout_->Clone()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->wordBreakWidth, 40);
  EXPECT_EQ(copy->stBackQueue, "AB\nC");
  EXPECT_TRUE(copy->glyphs.empty());
  EXPECT_EQ(copy->textAreaWidth, layout_->textAreaWidth);
  OrvAdvanceVirtualClock(200);
  QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
  ASSERT_EQ(copy->Update(), S_OK);
  EXPECT_EQ(copy->stText, "AB\nC");
  EXPECT_EQ(copy->glyphs.size(), 3u);
}

TEST_F(StringLayoutTest, PopsRemoveGlyphsAndTheirCharacters) {
  ASSERT_EQ(Show("abcde"), S_OK);
  layout_->PushBack("xyz");
  // Queue first from the back: the three queued characters go, no glyph.
  EXPECT_TRUE(layout_->PopBack(3));
  EXPECT_EQ(layout_->stBackQueue, "");
  EXPECT_EQ(layout_->glyphs.size(), 5u);
  layout_->PushBack("fg");
  EXPECT_TRUE(layout_->PopBack(5));
  EXPECT_EQ(layout_->glyphs.size(), 2u);
  EXPECT_EQ(layout_->stText, "ab");
  // From the front: glyphs first, the rest keep their place.
  const std::int32_t secondX = layout_->glyphs[1].x;
  EXPECT_TRUE(layout_->PopFront(1));
  ASSERT_EQ(layout_->glyphs.size(), 1u);
  EXPECT_EQ(layout_->glyphs[0].x, secondX);
  EXPECT_EQ(layout_->stText, "b");
  // Then characters of the queue, a double-byte one counting once.
  EXPECT_TRUE(layout_->PopFront(1));
  layout_->PushBack("あいう");
  EXPECT_TRUE(layout_->PopFront(2));
  EXPECT_EQ(layout_->stBackQueue, "う");
  EXPECT_FALSE(layout_->PopBack(-1));
  EXPECT_FALSE(layout_->PopFront(-1));
  EXPECT_EQ(layout_->stBackQueue, "う");
  // A rebuild shows what is left, not what was removed.
  ASSERT_TRUE(layout_->Rebuild());
  ASSERT_EQ(Tick(), S_OK);
  EXPECT_EQ(layout_->stText, "う");
}

TEST_F(StringLayoutTest, ReplicateTextSharesTheOtherLayoutsPages) {
  layout_->fontHeight = 32;
  layout_->SetColorR(255);
  ASSERT_EQ(Show(std::string(kBlock) + "bc"), S_OK);
  CActLayer* other = new CActLayer();
  other->dst_x = 100.0f;
  other->dst_y = 30.0f;
  {
    CStringLayout copy;
    ASSERT_EQ(copy.Attach(other), S_OK);
    {
      QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
      ASSERT_TRUE(copy.ReplicateText(layout_.get()));
    }
    ASSERT_EQ(copy.glyphs.size(), 3u);
    EXPECT_EQ(copy.glyphs[0].page, layout_->pages[0]);
    EXPECT_FLOAT_EQ(copy.glyphs[0].sprite.transformed[0].x, 100.0f);
    // The page outlives the layout that made it while the copy shows its glyphs, and the copy
    // then takes it through a device reset: unloaded on the loss, made and uploaded again after.
    layout_.reset();
    const TextureHandle drawn = copy.glyphs[0].page->drawnTexture;
    EXPECT_NE(g_TextureManager.GetTexture2D(drawn), nullptr);
    {
      QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
      copy.OnLostDevice();
      EXPECT_EQ(g_TextureManager.GetTexture2D(drawn), nullptr);
      copy.OnResetDevice();
      EXPECT_NE(g_TextureManager.GetTexture2D(drawn), nullptr);
      ASSERT_EQ(copy.Update(), S_OK);
    }
    const Glyph& g = copy.glyphs[0];
    {
      QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
      IDirect3DDevice9* d = g_GraphicsDevice.GetDevice();
      ASSERT_TRUE(SUCCEEDED(d->BeginScene()));
      d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
      d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
      EXPECT_EQ(copy.Draw(0.0f, 0.0f), S_OK);
      d->EndScene();
    }
    std::vector<std::uint32_t> pixels;
    ASSERT_TRUE(OrvD3D9ReadRenderTarget(g_GraphicsDevice.GetDevice(), &pixels, &width_, &height_));
    const std::uint32_t c = pixels[static_cast<std::size_t>(30 + g.height / 2) * width_ + 100 + g.width / 2];
    EXPECT_GE((c >> 16) & 0xFF, 0xF0u) << std::hex << c;
    EXPECT_FALSE(copy.ReplicateText(nullptr));
  }
  CActLayer::ResetSelfHandle(other);
}

TEST_F(StringLayoutTest, FileRecords) {
  const std::string savedFace = DefaultFontFace;
  DefaultFontFace = "ＭＳ Ｐゴシック";
  Record r = StringLayoutRecord();
  r.Set("stText", std::string("AB")).Set("stBackQueue", std::string("C")).Set("fontHeight", 20);
  r.Set("stFontFaceName", std::string("ＭＳ 明朝"));
  const LayoutFixture fixture = StringLayout(r);
  {
    BoundedReader reader(fixture.bytes.data(), fixture.bytes.size());
    CStringLayout read;
    ASSERT_TRUE(read.Read(reader, 1));
    EXPECT_EQ(read.fontHeight, 20);
    EXPECT_EQ(read.stFontFaceName, "ＭＳ Ｐゴシック");  // the game's face wins
    ASSERT_EQ(read.Attach(layer_), S_OK);
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(read.Update(), S_OK);
    EXPECT_EQ(read.stText, "ABC");  // the stored text plotted again, then the queue
    // Written and read again, the record comes back (without the edge level, which is not stored).
    read.edgeLevel = 3.0f;
    ByteWriter out;
    ASSERT_TRUE(read.Write(out));
    BoundedReader again(out.Bytes().data(), out.Size());
    CStringLayout back;
    ASSERT_TRUE(back.Read(again, 1));
    EXPECT_EQ(back.stText, "ABC");
    EXPECT_EQ(back.fontHeight, 20);
    EXPECT_FLOAT_EQ(back.edgeLevel, 1.1f);
  }
  {
    r.Set("priorDefaultFont", false);
    const LayoutFixture own = StringLayout(r);
    BoundedReader reader(own.bytes.data(), own.bytes.size());
    CStringLayout read;
    ASSERT_TRUE(read.Read(reader, 1));
    EXPECT_EQ(read.stFontFaceName, "ＭＳ 明朝");
  }
  // A record cut short, or of another version, is not read.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, fixture.bytes.size() / 2, fixture.bytes.size() - 1}) {
    BoundedReader reader(fixture.bytes.data(), cut);
    CStringLayout read;
    EXPECT_FALSE(read.Read(reader, 1)) << cut;
  }
  BoundedReader reader(fixture.bytes.data(), fixture.bytes.size());
  CStringLayout read;
  EXPECT_FALSE(read.Read(reader, 2));
  DefaultFontFace = savedFace;
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}
