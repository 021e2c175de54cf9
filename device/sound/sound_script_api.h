// The script sound API: every sound function and the "EventVoiceProperty" class, handed to the
// script binding layer by the global script-API registration. The binder is whatever that layer
// offers: it must take Function(name, function pointer) and
// Class<T>(name).Var(field name, member pointer). Called once on the main thread, after the VM exists.
#pragma once

#include "device/sound/event_voice.h"
#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_settings.h"

template <class Binder>
void RegisterSoundScriptApi(Binder& binder) {
  binder.Function("GetVolumeBgm", &GetVolumeBgm);
  binder.Function("SetVolumeBgm", &SetVolumeBgm);
  binder.Function("GetVolumeSE", &GetVolumeSE);
  binder.Function("SetVolumeSE", &SetVolumeSE);
  binder.Function("PlayBgm", &PlayBgm);
  binder.Function("PlayBgmOnce", &PlayBgmOnce);
  binder.Function("FadeBgm", &FadeBgm);
  binder.Function("StopBgm", &StopBgm);
  binder.Function("PlayEnvSound", &PlayEnvSound);
  binder.Function("FadeEnvSound", &FadeEnvSound);
  binder.Function("StopEnvSound", &StopEnvSound);
  binder.Function("PlaySE", &PlaySE);
  binder.Function("PlaySE3D", &PlaySE3D);
  binder.Function("CreateEventVoice", &CreateEventVoice);
  binder.Function("ReleaseEventVoice", &ReleaseEventVoice);
  binder.Function("GetEventVoiceProperty", &GetEventVoiceProperty);
  binder.Function("PlayEventVoice", &PlayEventVoice);
  binder.Function("PlayEventVoice3D", &PlayEventVoice3D);
  binder.Function("UpdateEventVoicePosition", &UpdateEventVoicePosition);
  binder.Function("GetEventText", &GetEventText);
  using NamespaceGlobal::EventVoiceProperty;
  binder.template Class<EventVoiceProperty>("EventVoiceProperty")
      .Var("name", &EventVoiceProperty::name)
      .Var("file", &EventVoiceProperty::file)
      .Var("text", &EventVoiceProperty::text)
      .Var("begin", &EventVoiceProperty::begin)
      .Var("end", &EventVoiceProperty::end);
}
