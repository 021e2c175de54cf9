/*
 * Adapts the game scene's debug font interface to the debug text functions, which hold all the
 * state themselves.
 */
#include "device/draw2d/debug_font_system.h"

#include "device/draw2d/debug_text.h"

namespace {

class CDebugFont : public IDebugFont {
 public:
  void Init() override { InitDebugFont(); }
  void ReleaseTexture() override { ReleaseDebugFontTexture(); }
  void EndUpdate() override { EndDebugDrawUpdate(); }
};

}  // namespace

IDebugFont& GetDebugFont() {
  static CDebugFont font;
  return font;
}
