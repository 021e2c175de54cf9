// Event voices: the lines of an event, read from a CSV table the script names, looked up by key and
// spoken by the event-voice thread on EventVoicePlayer, in 2D or at the speaking character's place.
// The table belongs to the game thread; the one request slot is guarded by the request lock; the
// thread reads the World only under the WorldLock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace NamespaceGlobal {
struct EventVoiceProperty {
  bool in3D = false;
  std::string name;  // the speaking character
  std::string file;  // ".wav" or ".ogg"
  std::string text;
  int begin = 0;
  int end = 0;
};
}  // namespace NamespaceGlobal

// Starts the event-voice thread (joining an earlier one) and stops it.
void StartEventVoiceThread();
void StopEventVoiceThread();

// Script functions.
bool CreateEventVoice(const char* file);
void ReleaseEventVoice();
// The record of that row, shared with the table: writes through it change the record while the
// table holds it, and it stays readable after the table lets it go. Null outside the rows read.
std::shared_ptr<NamespaceGlobal::EventVoiceProperty> GetEventVoiceProperty(int index);
void PlayEventVoice(const char* key);
void PlayEventVoice3D(const char* key);
void UpdateEventVoicePosition(const char* key);
std::optional<std::string> GetEventText(const char* key);

// For checks: rows listed and whether the last CreateEventVoice succeeded.
int EventVoiceRowCount();
bool EventVoiceLoaded();
// For checks: requests the thread has taken so far.
std::uint32_t EventVoiceRequestsServed();
