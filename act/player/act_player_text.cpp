// The player's creation of script-made text layers ("CreateLayerString").
#include <new>

#include "act/layout/string_layout.h"
#include "act/player/act_player.h"

CActLayer* CActPlayer::CreateLayerString(const std::string& name, bool front) {
  return CreateLayer(name, front, new (std::nothrow) CStringLayout());
}
