/*
 * Adapts the sound start-up, shutdown and voice name table to the interfaces the game scene calls,
 * through two objects built on first use.
 */
#include "device/sound/sound_system.h"

#include "device/sound/sound_settings.h"
#include "device/sound/sound_world.h"
#include "device/sound/voice_manager.h"
#include "framework/app/game_settings.h"

namespace {

class CSoundSystem : public ISoundSystem {
 public:
  void Init() override {
    // InitSound reads this percentage into its master factor, so it must be set first.
    SetSoundMasterPercent(g_GameSettings.volume1);
    InitSound();
  }
  void Term() override { TermSound(); }
};

class CVoiceTable : public IVoiceTable {
 public:
  void Attach() override { CVoiceManager::AttachVoiceNameTable(); }
};

}  // namespace

ISoundSystem& GetSoundSystem() {
  static CSoundSystem sound;
  return sound;
}

IVoiceTable& GetVoiceTable() {
  static CVoiceTable table;
  return table;
}
