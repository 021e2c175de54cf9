/*
 * Binds the sound functions to the script's root table and passes event voice records and texts to
 * scripts. Most functions go through Sqrat's argument conversion; the two that may return null
 * work on the Squirrel stack themselves. A record given to a script is shared, not copied, and a
 * side table of shared pointers holds it until the script instance is released.
 */
#include "device/sound/sound_script_api.h"

#include <memory>
#include <unordered_map>

#include "device/sound/event_voice.h"
#include "device/sound/sound_effect_manager.h"
#include "device/sound/sound_settings.h"
#include "framework/script/sqrat_class.h"

using NamespaceGlobal::EventVoiceProperty;

namespace {

// The records script instances refer to, one entry per instance: an instance keeps its record
// alive, so one that outlives the table's release still reads valid memory.
std::unordered_multimap<const EventVoiceProperty*, std::shared_ptr<EventVoiceProperty>>& InstanceRecords() {
  static std::unordered_multimap<const EventVoiceProperty*, std::shared_ptr<EventVoiceProperty>> records;
  return records;
}

// Squirrel calls this when an instance dies, with the record's address. Two instances of one
// record have two entries under the same key, so exactly one is erased; erasing by key would drop
// the record under the other instance.
SQInteger ReleaseInstanceRecord(SQUserPointer p, SQInteger) {
  auto& records = InstanceRecords();
  const auto it = records.find(static_cast<const EventVoiceProperty*>(p));
  if (it != records.end()) records.erase(it);
  return 1;
}

SQInteger SqGetEventVoiceProperty(HSQUIRRELVM v) {
  SQInteger index = 0;
  // Stack slot 1 is the call's "this", so the first argument is in slot 2.
  if (SQ_FAILED(sq_getinteger(v, 2, &index))) return sq_throwerror(v, "integer expected");
  const std::shared_ptr<EventVoiceProperty> record = GetEventVoiceProperty(static_cast<int>(index));
  if (!record) {
    sq_pushnull(v);
    return 1;
  }
  Sqrat::PushInstance(v, record.get(), false);
  // Only an instance can carry a release hook. The entry goes in before the hook, so the hook
  // finds it whenever it runs.
  if (sq_gettype(v, -1) == OT_INSTANCE) {
    InstanceRecords().emplace(record.get(), record);
    sq_setreleasehook(v, -1, &ReleaseInstanceRecord);
  }
  return 1;
}

SQInteger SqGetEventText(HSQUIRRELVM v) {
  const SQChar* key = nullptr;
  if (SQ_FAILED(sq_getstring(v, 2, &key))) return sq_throwerror(v, "string expected");
  const auto text = GetEventText(key);
  if (text) {
    // The length is passed explicitly, so the text need not end in a zero; Squirrel keeps its own
    // copy.
    sq_pushstring(v, text->data(), static_cast<SQInteger>(text->size()));
  } else {
    sq_pushnull(v);
  }
  return 1;
}

}  // namespace

void RegisterSoundScriptApi(HSQUIRRELVM v) {
  Sqrat::RootTable root(v);
  Sqrat::BindFunction(root, "GetVolumeBgm", &GetVolumeBgm);
  Sqrat::BindFunction(root, "SetVolumeBgm", &SetVolumeBgm);
  Sqrat::BindFunction(root, "GetVolumeSE", &GetVolumeSE);
  Sqrat::BindFunction(root, "SetVolumeSE", &SetVolumeSE);
  Sqrat::BindFunction(root, "PlayBgm", &PlayBgm);
  Sqrat::BindFunction(root, "PlayBgmOnce", &PlayBgmOnce);
  Sqrat::BindFunction(root, "FadeBgm", &FadeBgm);
  Sqrat::BindFunction(root, "StopBgm", &StopBgm);
  Sqrat::BindFunction(root, "PlayEnvSound", &PlayEnvSound);
  Sqrat::BindFunction(root, "FadeEnvSound", &FadeEnvSound);
  Sqrat::BindFunction(root, "StopEnvSound", &StopEnvSound);
  Sqrat::BindFunction(root, "PlaySE", &PlaySE);
  Sqrat::BindFunction(root, "PlaySE3D", &PlaySE3D);
  Sqrat::BindFunction(root, "CreateEventVoice", &CreateEventVoice);
  Sqrat::BindFunction(root, "ReleaseEventVoice", &ReleaseEventVoice);
  Sqrat::BindFunction(root, "PlayEventVoice", &PlayEventVoice);
  Sqrat::BindFunction(root, "PlayEventVoice3D", &PlayEventVoice3D);
  Sqrat::BindFunction(root, "UpdateEventVoicePosition", &UpdateEventVoicePosition);
  // The count 2 includes "this"; the mask ".n" accepts any "this" and an integer or float, and
  // ".s" below accepts a string.
  root.BindNative("GetEventVoiceProperty", &SqGetEventVoiceProperty, 2, ".n");
  root.BindNative("GetEventText", &SqGetEventText, 2, ".s");
  // Instances come only from GetEventVoiceProperty; the script cannot make one of its own.
  Sqrat::Class<EventVoiceProperty, Sqrat::NoConstructor> property(v);
  property.Var("name", &EventVoiceProperty::name)
      .Var("file", &EventVoiceProperty::file)
      .Var("text", &EventVoiceProperty::text)
      .Var("begin", &EventVoiceProperty::begin)
      .Var("end", &EventVoiceProperty::end);
  root.Bind("EventVoiceProperty", property);
}
