/*
 * Keeps the installed record and plugs its empty slots with null objects, so callers use a slot
 * without testing it. SetGameSubsystems completes a copy before storing it. GetGameSubsystems
 * returns a reference to that one stored record, so a later install shows through references taken
 * earlier.
 */
#include "framework/app/game_subsystems.h"

#include "framework/app/null_subsystems.h"

namespace {

template <class T>
void FillFrom(T*& slot, T* fallback) {
  if (!slot) slot = fallback;
}

// Works on a by-value copy, so the caller's record keeps its null slots.
GameSubsystems Completed(GameSubsystems s) {
  const GameSubsystems& none = NullGameSubsystems();
  FillFrom(s.voiceTable, none.voiceTable);
  FillFrom(s.meshSystem, none.meshSystem);
  FillFrom(s.scriptApi, none.scriptApi);
  FillFrom(s.sound, none.sound);
  FillFrom(s.debugFont, none.debugFont);
  FillFrom(s.renderManager, none.renderManager);
  FillFrom(s.graphics, none.graphics);
  FillFrom(s.input, none.input);
  FillFrom(s.acts, none.acts);
  FillFrom(s.worlds, none.worlds);
  return s;
}

// Written only while no game scene runs (see SetGameSubsystems), so readers need no lock.
GameSubsystems& Installed() {
  // Starts as the full null set on first use, so a lookup before any install works.
  static GameSubsystems installed = NullGameSubsystems();
  return installed;
}

}  // namespace

const GameSubsystems& NullGameSubsystems() {
  static CNullVoiceTable voiceTable;
  static CNullMeshSystem meshSystem;
  static CNullScriptApi scriptApi;
  static CNullSoundSystem sound;
  static CNullDebugFont debugFont;
  static CNullRenderManager renderManager;
  static CNullGraphicsSystem graphics;
  static CNullInputSystem input;
  static CNullActSystem acts;
  static CNullWorldFactory worlds;
  static const GameSubsystems none{&voiceTable,    &meshSystem, &scriptApi, &sound, &debugFont,
                                   &renderManager, &graphics,   &input,     &acts,  &worlds};
  return none;
}

const GameSubsystems& GetGameSubsystems() { return Installed(); }

void SetGameSubsystems(const GameSubsystems& subsystems) { Installed() = Completed(subsystems); }
