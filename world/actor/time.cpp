/*
 * Keeps a millisecond clock and turns its value into a blend between neighbouring rows of a
 * lighting table. Advance moves count and splits it into day, hour and smaller parts;
 * ApplyTimeOfDay reads the same count, moves index to the entry covering it and tells the lighting
 * interface what to load and how far to blend. LoadTimeTable has to fill the table first, since
 * ApplyTimeOfDay does nothing with an empty one. Scripts change count and speed through the bound
 * class, and the split parts follow at the next Advance.
 */
#include "world/actor/time.h"

#include <cstring>
#include <limits>

#include "framework/io/csv_reader.h"
#include "world/actor/record_class.h"

namespace {

CTimeOfDayRecord g_ownLighting;
ITimeOfDayLighting* g_lighting = &g_ownLighting;

constexpr std::int64_t kHour = 3600000;

// "D:HH": day digit, a separator that is not looked at, two hour digits. A text shorter than four
// characters has no time and adds no entry.
bool ParseStart(const char* text, std::int32_t& start) {
  if (std::strlen(text) < 4) return false;
  // "1:06" gives 1 × 24 + 0 × 10 + 6 = 30 hours, so start becomes 108000000 ms.
  const std::int64_t hours = (text[0] - '0') * 24 + (text[2] - '0') * 10 + (text[3] - '0');
  const std::int64_t ms = hours * kHour;
  if (ms > std::numeric_limits<std::int32_t>::max() || ms < std::numeric_limits<std::int32_t>::min()) return false;
  start = static_cast<std::int32_t>(ms);
  return true;
}

// The composed value may lie beyond kMaxCount until the next Advance clamps it.
void SetScriptSet(Time& time, int day, int hour, int minute) { time.count = Time::Compose(day, hour, minute); }
int ScriptGet(Time&, int day, int hour, int minute) { return Time::Compose(day, hour, minute); }
void ScriptSetSpeed(Time& time, int speed) { time.speed = speed; }

}  // namespace

void CTimeOfDayRecord::LoadPair(const std::string& a, const std::string& b) {
  lightA = a;
  lightB = b;
  factor = 0.0f;
  ++loads;
}

void CTimeOfDayRecord::SetTimeTextures(const std::string& first, const std::string& second) {
  skyA = first;
  skyB = second;
}

void CTimeOfDayRecord::SetTimeOfDayTexture(const std::string& name) { texture = name; }

ITimeOfDayLighting& GetTimeOfDayLighting() { return *g_lighting; }
void SetTimeOfDayLighting(ITimeOfDayLighting* lighting) { g_lighting = lighting ? lighting : &g_ownLighting; }

// Widening before the products keeps them from overflowing ahead of the range test. Day 1, 6:30
// gives (30 + 360 + 1440) × 60000 = 109800000.
std::int32_t Time::Compose(std::int32_t day, std::int32_t hour, std::int32_t minute) {
  const std::int64_t ms = (static_cast<std::int64_t>(minute) + static_cast<std::int64_t>(hour) * 60 +
                           static_cast<std::int64_t>(day) * 1440) *
                          60000;
  if (ms > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (ms < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(ms);
}

void Time::Reset() {
  speed = 0;
  if (HSQUIRRELVM v = Sqrat::DefaultVM()) Sqrat::RootTable(v).Bind("time", RecordObject<Time>(v, entry_.Handle()));
  count = 0;
}

void Time::Advance() {
  // The 64-bit sum cannot overflow whatever speed a script sets; a negative speed runs the clock
  // back until it stops at 0.
  std::int64_t ms = static_cast<std::int64_t>(count) + speed;
  if (ms > kMaxCount) ms = kMaxCount;
  if (ms < 0) ms = 0;
  count = static_cast<std::int32_t>(ms);
  millisecond = count % 1000;
  second = (count / 1000) % 60;
  minute = (count / 60000) % 60;
  hour = (count / 3600000) % 24;
  day = count / 86400000;
}

void Time::LoadTimeTable(const char* fileName) {
  CsvReader csv;
  if (!fileName || !csv.Open(fileName)) return;
  table.clear();
  if (csv.RowCount() > 0) {
    do {
      char buffer[260] = {};
      csv.ReadStringBuffer(sizeof buffer, buffer);
      TimeOfDayEntry entry;
      // Here continue still evaluates NextRow, so a skipped row cannot stall the loop.
      if (buffer[0] == '\0' || !ParseStart(buffer, entry.start)) continue;
      entry.end = entry.start;
      csv.ReadString(entry.lightFile);
      csv.ReadString(entry.skyTexture);
      csv.ReadString(entry.lightMapName);
      csv.ReadString(entry.texture);
      // An entry's end is known only when the next accepted row arrives, so skipped rows leave no
      // gap.
      if (!table.empty()) table.back().end = entry.start;
      table.push_back(std::move(entry));
    } while (csv.NextRow());
  }
  index = 0;
  if (table.empty()) return;
  const TimeOfDayEntry& first = table[0];
  const TimeOfDayEntry& next = table.size() > 1 ? table[1] : table[0];
  ITimeOfDayLighting& lighting = GetTimeOfDayLighting();
  lighting.LoadPair(first.lightFile, next.lightFile);
  lighting.SetTimeTextures(first.skyTexture, next.skyTexture);
  lighting.Blend(0.0f);
  lighting.SetTimeOfDayTexture(first.texture);
}

void Time::ApplyTimeOfDay() {
  if (table.empty()) return;
  const std::int32_t last = static_cast<std::int32_t>(table.size()) - 1;
  // Taken before the range repair, so an index that had to be put back to 0 also counts as a
  // change and reloads the lighting.
  const std::int32_t old = index;
  if (index < 0 || index > last) index = 0;
  // The strict comparison keeps a count equal to end in the earlier entry, where the blend reaches
  // 1; the next entry takes over one millisecond later.
  while (table[index].end < count) {
    if (++index > last) {
      index = last;
      break;
    }
  }
  while (count < table[index].start) {
    if (--index < 0) {
      index = 0;
      break;
    }
  }
  ITimeOfDayLighting& lighting = GetTimeOfDayLighting();
  const TimeOfDayEntry& entry = table[index];
  if (index != old) {
    const TimeOfDayEntry& next = table[index < last ? index + 1 : index];
    lighting.LoadPair(entry.lightFile, next.lightFile);
    lighting.SetTimeTextures(entry.skyTexture, next.skyTexture);
    lighting.SetTimeOfDayTexture(entry.texture);
  }
  // The last entry has no length and nothing to blend towards, so it stays at 0. For an entry from
  // 0 to 21600000, a count of 5400000 gives 0.25.
  float x = 0.0f;
  if (index != last) {
    x = static_cast<float>(count - entry.start) / static_cast<float>(entry.end - entry.start);
    if (!(x > 0.0f)) x = 0.0f;  // a NaN too
    if (!(x < 1.0f)) x = 1.0f;
  }
  lighting.Blend(x);
}

std::string Time::CurrentLightMapName() const {
  if (table.empty() || index < 0 || index >= static_cast<std::int32_t>(table.size())) return std::string();
  return table[index].lightMapName;
}

void RegisterTimeClass() {
  RecordClassNoConstructor<Time> cls;
  RecordVar<&Time::count>(cls, "count");
  RecordVar<&Time::day>(cls, "day");
  RecordVar<&Time::hour>(cls, "hour");
  RecordVar<&Time::minute>(cls, "minute");
  RecordVar<&Time::second>(cls, "second");
  RecordMethod<&SetScriptSet>(cls, "Set");
  RecordMethod<&ScriptGet>(cls, "Get");
  RecordMethod<&ScriptSetSpeed>(cls, "SetSpeed");
  Sqrat::RootTable().Bind("Time", cls);
}
