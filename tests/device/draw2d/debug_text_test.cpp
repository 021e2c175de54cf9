// Debug text: cell placement and texture coordinates, number formatting, gauges, the per-update
// queue, and the character sheet the cells are cut from.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <string>

#include "device/draw2d/debug_text.h"
#include "font_canvas.h"
#include "font_png.h"

namespace {

// Queues text, numbers and gauges without a device and checks the vertices that come out, then
// renders the character sheet itself to check that the cells lie where those texture coordinates
// point. The queue, the tile and the render switches are global, so the fixture clears the queue
// before and after each of its tests and sets the tile to a null handle first. Draw calls fill a
// pending list, and Drawn ends the update to publish that list and copies it for inspection.
// CodeOf then turns texture coordinates back into a character, which ties placement and content
// together.
struct DebugTextTest : testing::Test {
  void SetUp() override {
    ClearDebugDraws();
    InitDebugTile(TextureHandle{});
  }
  void TearDown() override { ClearDebugDraws(); }
  // Ends the update, so each call consumes the pending draws: a second call with nothing drawn in
  // between returns an empty list.
  static std::vector<DebugDraw> Drawn() {
    EndDebugDrawUpdate();
    return *PublishedDebugDraws();
  }
  // The character a cell's texture coordinates select.
  static int CodeOf(const DebugDraw& d) {
    const CTile t = GetDebugTile();
    int column = static_cast<int>(std::lround((d.v[0].u - t.uOrigin) / t.uStep));
    int row = static_cast<int>(std::lround((d.v[0].v - t.vOrigin) / t.vStep));
    return 32 + row * 16 + column;
  }
};

TEST_F(DebugTextTest, OneCharacterIsOneCellCutFromTheSheet) {
  DrawString(0, 0, "A");
  std::vector<DebugDraw> d = Drawn();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].kind, DebugDraw::Kind::Cell);
  const SpriteVertex& tl = d[0].v[0];
  const SpriteVertex& br = d[0].v[3];
  // Positions are shifted by half a pixel because Direct3D 9 puts pixel centres on whole
  // coordinates; this maps the 10 by 18 texels one to one.
  EXPECT_FLOAT_EQ(tl.x, -0.5f);
  EXPECT_FLOAT_EQ(tl.y, -0.5f);
  EXPECT_FLOAT_EQ(br.x, 9.5f);
  EXPECT_FLOAT_EQ(br.y, 17.5f);
  EXPECT_FLOAT_EQ(tl.u, 10.0f / 256);
  EXPECT_FLOAT_EQ(br.u, 20.0f / 256);
  EXPECT_FLOAT_EQ(tl.v, 36.0f / 256);
  EXPECT_FLOAT_EQ(br.v, 54.0f / 256);
  EXPECT_FLOAT_EQ(d[0].v[1].x, 9.5f);  // strip order: top-right second, bottom-left third
  EXPECT_FLOAT_EQ(d[0].v[2].y, 17.5f);
  EXPECT_EQ(tl.color, 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(tl.z, 0.5f);
  EXPECT_FLOAT_EQ(tl.rhw, 1.0f);
  EXPECT_EQ(CodeOf(d[0]), 'A');
}

TEST_F(DebugTextTest, TileWithoutARecordedSheetSizeStepsOverA256Sheet) {
  InitDebugTile(TextureHandle{0x00050003});  // a handle the texture table does not know
  EXPECT_EQ(GetDebugTile().texture, 0x00050003u);
  EXPECT_FLOAT_EQ(GetDebugTile().uStep, 10.0f / 256);
  EXPECT_FLOAT_EQ(GetDebugTile().vStep, 18.0f / 256);
  DrawString(3, 4, "~");
  EXPECT_EQ(Drawn()[0].texture, 0x00050003u);
}

TEST_F(DebugTextTest, ScriptSwitchesSetTheRenderManagersBytes) {
  // Both switches are set first, since they are global and keep what an earlier test left in them.
  GetRenderSwitches() = {1, 1};
  SetRenderStateShadow(false);
  EXPECT_EQ(GetRenderSwitches().shadowEnabled, 0);
  EXPECT_EQ(GetRenderSwitches().outlineEnabled, 1);
  SetRenderStateOutline(false);
  SetRenderStateShadow(true);
  EXPECT_EQ(GetRenderSwitches().shadowEnabled, 1);
  EXPECT_EQ(GetRenderSwitches().outlineEnabled, 0);
}

TEST_F(DebugTextTest, NumbersAreDrawnEightPixelsApart) {
  struct Case {
    const char* text;
    void (*draw)();
  } cases[] = {
      {"-12", [] { DrawInteger(100, 20, -12); }},
      {"-2147483648", [] { DrawInteger(100, 20, -2147483647 - 1); }},
      {"0.100000", [] { DrawFloat(100, 20, 0.1f); }},
      {"-1.500000", [] { DrawFloat(100, 20, -1.5f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    c.draw();
    std::vector<DebugDraw> d = Drawn();
    ASSERT_EQ(d.size(), std::strlen(c.text));
    for (std::size_t i = 0; i < d.size(); ++i) {
      EXPECT_FLOAT_EQ(d[i].v[0].x, 100 + 8.0f * i - 0.5f);
      EXPECT_FLOAT_EQ(d[i].v[0].y, 19.5f);
      EXPECT_EQ(CodeOf(d[i]), c.text[i]);
    }
  }
}

TEST_F(DebugTextTest, FloatsFormatTheSameUnderUpwardRounding) {
  // The rounding mode belongs to the thread and outlives the test, so it has to be put back; the
  // checks made until then are EXPECTs, which do not return early and skip that.
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  char buffer[64];
  FormatString(buffer, "%f", static_cast<double>(0.1f));  // 0.1000000015: rounds up to 0.100001 upward
  EXPECT_STREQ(buffer, "0.100000");
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  DrawFloat(0, 0, 2.0f / 3.0f);
  std::fesetround(FE_TONEAREST);
  std::vector<DebugDraw> d = Drawn();
  std::string shown;
  for (const DebugDraw& cell : d) shown += static_cast<char>(CodeOf(cell));
  EXPECT_EQ(shown, "0.666667");
  // The largest float still fits the buffer.
  FormatString(buffer, "%f", 3.4028235e38);
  // 39 integer digits, the point and six decimals make 46 characters, leaving room for the
  // terminator in 64.
  EXPECT_EQ(std::strlen(buffer), 46u);
}

TEST_F(DebugTextTest, GaugeFillsItsShareAndIsFramed) {
  struct Case {
    int value, maximum;
    int draws;
    // The left edge 10 plus 200 * value / maximum in whole pixels, less the half-pixel shift:
    // 33/99 gives 66.67, cut to 66. The share is not clamped, so 150/100 runs past the frame and
    // -50/100 runs left of it.
    float fillRight;  // right edge of the bar
  } cases[] = {{50, 100, 2, 10 + 100 - 0.5f},
               {0, 100, 2, 9.5f},
               {150, 100, 2, 10 + 300 - 0.5f},
               {-50, 100, 2, 10 - 100 - 0.5f},
               {33, 99, 2, 10 + 66 - 0.5f},
               {5, 0, 0, 0},
               {5, -3, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.maximum);
    DrawGage(10, 40, 200, 12, c.value, c.maximum, 0x00336699);
    std::vector<DebugDraw> d = Drawn();
    ASSERT_EQ(static_cast<int>(d.size()), c.draws);
    // A maximum of zero or less draws neither bar nor frame, so there is no element to look at.
    if (!c.draws) continue;
    EXPECT_EQ(d[0].kind, DebugDraw::Kind::Fill);
    EXPECT_FLOAT_EQ(d[0].v[0].x, 9.5f);
    EXPECT_FLOAT_EQ(d[0].v[0].y, 39.5f);
    EXPECT_FLOAT_EQ(d[0].v[3].x, c.fillRight);
    EXPECT_FLOAT_EQ(d[0].v[3].y, 51.5f);
    EXPECT_EQ(d[0].v[0].color, 0xFF336699u);  // alpha forced opaque
    EXPECT_EQ(d[1].kind, DebugDraw::Kind::Frame);
    EXPECT_EQ(d[1].frameColor, 0xFF000000u);
    EXPECT_FLOAT_EQ(d[1].left, 10);
    EXPECT_FLOAT_EQ(d[1].right, 210);
    EXPECT_FLOAT_EQ(d[1].bottom, 52);
  }
}

TEST_F(DebugTextTest, EachUpdateReplacesTheLastOnesDraws) {
  DrawString(0, 0, "ab");
  EXPECT_TRUE(PublishedDebugDraws()->empty());  // not before the update is complete
  EndDebugDrawUpdate();
  EXPECT_EQ(PublishedDebugDraws()->size(), 2u);
  EXPECT_EQ(PublishedDebugDraws()->size(), 2u);  // drawn in every frame until the next update
  DrawString(0, 0, "c");
  EndDebugDrawUpdate();
  EXPECT_EQ(PublishedDebugDraws()->size(), 1u);
  EndDebugDrawUpdate();
  EXPECT_TRUE(PublishedDebugDraws()->empty());
}

TEST(DebugSheet, EveryPrintableCharacterLiesInItsOwnCell) {
  const std::string text = DebugSheetText();
  // Six rows of 16 characters, each followed by a four-character line break tag.
  EXPECT_EQ(text.size(), 6u * (16 + 4));
  EXPECT_EQ(text.substr(0, 20), std::string(" !\"#$%&'()*+,-./<br>"));
  EXPECT_EQ(text.find('<', 0), 16u);  // only the tags' '<' remain
  EXPECT_EQ(text[20 + 12], ' ');      // '<' (0x3C) became a space

  fonttest::Canvas sheet(256, 256);
  CMFont font;
  font.SetStyle(DebugFontStyle());
  sheet.Attach(font);
  font.Render(text.c_str(), nullptr, nullptr);
  EXPECT_TRUE(sheet.GuardsIntact());
  // Starts after the space, which leaves no ink to find.
  for (int code = 0x21; code < 0x7F; ++code) {
    if (code == '<') continue;
    int column = code & 15, row = (code - 32) >> 4;
    fonttest::Canvas::Box cell = sheet.Ink(column * 10, row * 18, column * 10 + 10, row * 18 + 18);
    EXPECT_FALSE(cell.Empty()) << static_cast<char>(code);
  }
  EXPECT_TRUE(sheet.Ink(0, 6 * 18 + 1).Empty());  // six rows only
  EXPECT_TRUE(fonttest::WritePng("debug_sheet.png", sheet.First(), 256, 256, sheet.pitch));
}

}  // namespace
