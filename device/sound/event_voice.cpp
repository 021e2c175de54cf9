/*
 * Speaks lines looked up by key in a CSV table, loading and playing them on an idle-priority
 * worker thread. Post finds the record on the caller's thread, copies it into the single request
 * slot and wakes the worker, which copies the slot out and runs Speak. The worker therefore works
 * on its own copy and never walks the table. There is no queue: a request posted before the worker
 * has copied the slot replaces the earlier one.
 */
#include "device/sound/event_voice.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "device/sound/sound_settings.h"
#include "device/sound/sound_world.h"
#include "device/sound/voice_manager.h"
#include "framework/core/worker_thread.h"
#include "framework/io/csv_reader.h"
#include "platform/win32.h"

using NamespaceGlobal::EventVoiceProperty;

namespace {

struct EventVoiceTable {
  std::unordered_map<std::string, std::shared_ptr<EventVoiceProperty>> records;
  std::vector<std::shared_ptr<EventVoiceProperty>> rows;  // row order; a key read twice is listed twice
  // Atomic because the worker reads it in Speak while the table's owner changes it; the containers
  // above have no such protection.
  std::atomic<bool> loaded{false};
};

struct EventVoiceRequest {
  std::mutex lock;
  EventVoiceProperty slot;
  std::atomic<std::uint32_t> served{0};
  // Declared last, so that a thread still running at exit (no TermSound) is stopped before the
  // slot goes.
  CWorkerThread thread;
};

EventVoiceTable& Table() {
  static EventVoiceTable table;
  return table;
}
EventVoiceRequest& Request() {
  static EventVoiceRequest request;
  return request;
}

const EventVoiceProperty* Find(const char* key) {
  if (!key) return nullptr;
  const auto it = Table().records.find(key);
  return it == Table().records.end() ? nullptr : it->second.get();
}

// Plays in 3D only if a world, a camera eye and the named character are all found; otherwise a 3D
// request falls back to 2D. A character found but out of range is not played at all.
void Speak(const EventVoiceProperty& request) {
  const std::uint32_t handle = CVoiceManager::LoadVoice(request.file.c_str());
  if (handle == 0) return;
  // Read after the load, so a table released while the file was loading keeps the line silent.
  const bool loaded = Table().loaded;
  bool in3D = false, inRange = true;
  SoundVector position;
  if (request.in3D) {
    // The lock covers only this block; the position is copied out and used after it ends.
    SoundWorldLock world;
    SoundVector eye;
    if (world.world() && world.world()->GetCameraEye(eye) &&
        world.world()->FindCharacterPosition(request.name.c_str(), position)) {
      in3D = true;
      const float dx = position.x - eye.x, dy = position.y - eye.y, dz = position.z - eye.z;
      // Compares squares to avoid a root; the limit is 3000 units, inclusive. Offsets of 1800, 0
      // and 2400 give 3240000 + 5760000 = 9000000, just in range.
      inRange = dx * dx + dy * dy + dz * dz <= 9000000.0f;
    }
  }
  if (in3D) {
    if (inRange) {
      // A deferred position takes effect when the listener's deferred settings are committed.
      if (EventVoicePlayer.positional.buffer3D)
        EventVoicePlayer.positional.buffer3D->SetPosition(position.x, position.y, position.z, DS3D_DEFERRED);
      EventVoicePlayer.SetVolume3D(g_SoundSettings.voice3D);
      if (loaded) EventVoicePlayer.Play(handle, true, 0);
    }
  } else {
    EventVoicePlayer.SetVolume2D(g_SoundSettings.voice2D);
    if (loaded) EventVoicePlayer.Play2D(handle, 0);
  }
  // Pairs with LoadVoice on every path past the zero check, including those that played nothing.
  CVoiceManager::ReleaseVoice(handle);
}

void EventVoiceThread(void*) {
  if (FAILED(CoInitialize(nullptr))) return;
  EventVoiceRequest& r = Request();
  while (r.thread.Running()) {
    r.thread.Wait(INFINITE);
    // Tested again after the wait, so a wake that comes with the stop does not speak the old slot
    // once more.
    if (!r.thread.Running()) break;
    EventVoiceProperty request;
    {
      std::lock_guard<std::mutex> guard(r.lock);
      request = r.slot;
    }
    Speak(request);
    // Counted after Speak returns, whether or not anything was heard.
    ++r.served;
  }
  CoUninitialize();
}

void Post(const char* key, bool in3D) {
  const EventVoiceProperty* record = Find(key);
  if (!record) return;
  EventVoiceRequest& r = Request();
  {
    std::lock_guard<std::mutex> guard(r.lock);
    r.slot = *record;
    // Set on the slot's copy only; the shared record keeps its own flag. An unknown key has
    // already returned without waking the worker.
    r.slot.in3D = in3D;
  }
  r.thread.Wake();
}

}  // namespace

void StartEventVoiceThread() {
  // A request posted before the thread waits is kept by the wake event, made before the thread.
  Request().thread.Start(EventVoiceThread, nullptr, THREAD_PRIORITY_IDLE);
}

void StopEventVoiceThread() { Request().thread.Stop(); }

// Adds to what is already in the table, since only ReleaseEventVoice empties it. Rows with keys A,
// B, A make two records and three rows, where rows 0 and 2 share the record holding the third
// line's values. A failed open clears loaded but keeps the records.
bool CreateEventVoice(const char* file) {
  EventVoiceTable& t = Table();
  CsvReader csv;
  if (!file || !csv.Open(file)) {
    t.loaded = false;
    return false;
  }
  if (csv.RowCount() != 0) {
    do {
      EventVoiceProperty row;
      std::string key;
      csv.ReadString(key);
      csv.ReadString(row.file);
      csv.ReadString(row.text);
      csv.ReadString(row.name);
      row.begin = csv.ReadInt();
      row.end = csv.ReadInt();
      auto& record = t.records[key];
      if (record) {
        *record = std::move(row);  // overwritten in place: instances given out see the new values
      } else {
        record = std::make_shared<EventVoiceProperty>(std::move(row));
      }
      t.rows.push_back(record);
    } while (csv.NextRow());
  }
  t.loaded = true;
  return true;
}

void ReleaseEventVoice() {
  EventVoiceTable& t = Table();
  // Cleared before the player is stopped, so a request that checks it from here on stays silent.
  t.loaded = false;
  EventVoicePlayer.StopShared();
  t.records.clear();
  t.rows.clear();
}

std::shared_ptr<EventVoiceProperty> GetEventVoiceProperty(int index) {
  const auto& rows = Table().rows;
  if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) return nullptr;
  return rows[static_cast<std::size_t>(index)];
}

void PlayEventVoice(const char* key) { Post(key, false); }
void PlayEventVoice3D(const char* key) { Post(key, true); }

// Moves the 3D buffer only; the 2D or 3D choice and the range test made in Speak are not repeated.
void UpdateEventVoicePosition(const char* key) {
  const EventVoiceProperty* record = Find(key);
  ISoundWorld* world = GetSoundWorld();
  if (!record || !world) return;
  SoundVector position;
  if (!world->FindCharacterPosition(record->name.c_str(), position)) return;
  if (EventVoicePlayer.positional.buffer3D)
    EventVoicePlayer.positional.buffer3D->SetPosition(position.x, position.y, position.z, DS3D_DEFERRED);
}

// An unknown key gives nullopt, while a known key with an empty text cell gives an empty string.
std::optional<std::string> GetEventText(const char* key) {
  const EventVoiceProperty* record = Find(key);
  if (!record) return std::nullopt;
  return record->text;
}

int EventVoiceRowCount() { return static_cast<int>(Table().rows.size()); }
bool EventVoiceLoaded() { return Table().loaded; }
std::uint32_t EventVoiceRequestsServed() { return Request().served; }
