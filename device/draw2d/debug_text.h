// Debug text and overlay drawing for scripts: strings and numbers drawn from a character sheet of
// the printable ASCII characters, and gauge bars. The draw calls come from the game thread's update
// (or the main thread while the boot script runs); they are queued per update and the draw thread
// replays the last complete update's queue inside its 2D scene, under the device lock. One internal
// lock guards the queue and the tile.
#pragma once

#include <vector>

#include "device/draw2d/mfont.h"
#include "platform/win32.h"

// A vertex in screen layout (position already in pixels, with rhw), 28 bytes.
struct DebugVertex {
  float x, y, z, rhw;
  DWORD color;
  float u, v;
};

// One queued overlay primitive: a textured cell, a filled bar, or a bar's frame.
struct DebugDraw {
  enum class Kind { Cell, Fill, Frame };
  Kind kind = Kind::Cell;
  DWORD texture = 0;  // the character sheet, for cells
  DebugVertex v[4] = {};  // strip order: top-left, top-right, bottom-left, bottom-right
  DWORD frameColor = 0;   // frames: colour and the rectangle's edges
  float left = 0, top = 0, right = 0, bottom = 0;
};

// The debug text tile: a sprite for a sheet of equal cells.
struct DebugTile {
  DWORD texture = 0;
  float width = 10, height = 18;
  float pivotX = 0, pivotY = 0;
  float scaleX = 1, scaleY = 1;
  float rotation = 0;  // degrees
  float uOrigin = 0, vOrigin = 0, uStep = 0, vStep = 0;
  DWORD color = 0xFFFFFFFF;
  float z = 0.5f, rhw = 1;
};

// The style the character sheet is drawn with, and the sheet's text (rows of 16 characters from
// code 0x20 to 0x7F, '<' as a space, each row ended by a "br" tag).
FontStyle DebugFontStyle();
std::string DebugSheetText();

// textureWidth/Height: the sheet's size as the texture table records it (256 x 256 without a texture).
void InitDebugTile(DWORD texture, int textureWidth, int textureHeight);
const DebugTile& GetDebugTile();

// Script functions.
void DrawString(int x, int y, const char* text);
void DrawInteger(int x, int y, int value);
void DrawFloat(int x, int y, float value);
void DrawGage(int x, int y, int width, int height, int value, int maximum, int color);

// Formats into a 64-byte buffer (cut, never overrun), rounding to nearest whatever the thread's mode.
void FormatString(char* buffer, const char* format, ...);

// Game thread, once per update after the scripts ran: this update's draws replace the last ones.
void EndDebugDrawUpdate();
// The draws of the last complete update (draw thread).
std::vector<DebugDraw> PublishedDebugDraws();
// Drops every queued and published draw (game scene teardown, tests).
void ClearDebugDraws();
