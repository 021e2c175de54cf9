// Debug text and overlay drawing for scripts: strings and numbers drawn from a character sheet of
// the printable ASCII characters (cut out by one global CTile), and gauge bars. The draw calls come
// from the game thread's update (or the main thread while the boot script runs); they are queued
// per update and the drawing thread replays the last complete update's queue inside its 2D scene,
// under the device lock. One internal lock guards the queue and the tile.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/draw2d/mfont.h"
#include "device/draw2d/sprite.h"

namespace Sqrat {
class TableBase;
}

// One queued overlay primitive: a textured cell, a filled bar, or a bar's frame.
struct DebugDraw {
  enum class Kind { Cell, Fill, Frame };
  Kind kind = Kind::Cell;
  TextureHandle texture;    // the character sheet, for cells
  SpriteVertex v[4] = {};   // strip order: top-left, top-right, bottom-left, bottom-right
  D3DCOLOR frameColor = 0;  // frames: colour and the rectangle's edges
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The render manager's switches of its shadow and outline passes (both 1 once it is initialised).
struct RenderSwitches {
  BYTE shadowEnabled = 0;
  BYTE outlineEnabled = 0;
};
RenderSwitches& GetRenderSwitches();

// The style the character sheet is drawn with, and the sheet's text (rows of 16 characters from
// code 0x20 to 0x7F, '<' as a space, each row ended by a "br" tag).
FontStyle DebugFontStyle();
std::string DebugSheetText();

// Start-up (main thread): starts the render manager, sets the debug text's render states, builds
// the character sheet and the tile. ReleaseDebugFontTexture gives the sheet back (game scene end).
void InitDebugFont();
void ReleaseDebugFontTexture();
TextureHandle GetDebugFontTexture();

// Cell size 10 x 18, steps from the sheet's size in the texture table (256 x 256 for handle 0).
void InitDebugTile(TextureHandle texture);
CTile GetDebugTile();

// Script functions.
void DrawString(int x, int y, const char* text);
void DrawInteger(int x, int y, int value);
void DrawFloat(int x, int y, float value);
void DrawGage(int x, int y, int width, int height, int value, int maximum, int color);
void SetRenderStateShadow(bool enabled);
void SetRenderStateOutline(bool enabled);
// Binds the six functions above in a script table (the root table).
void RegisterDebugTextFunctions(Sqrat::TableBase& table);

// Formats into a 64-byte buffer (cut, never overrun), rounding to nearest whatever the thread's mode.
void FormatString(char* buffer, const char* format, ...);

// Game thread, once per update after the scripts ran: this update's draws replace the last ones.
void EndDebugDrawUpdate();
// The draws of the last complete update.
std::shared_ptr<const std::vector<DebugDraw>> PublishedDebugDraws();
// Drops every queued and published draw (game scene teardown, tests).
void ClearDebugDraws();
// Drawing thread, inside its 2D scene with the device lock held: draws the last complete update's
// overlay through the texture manager's stage binding and the renderer.
void DrawDebugOverlay();
