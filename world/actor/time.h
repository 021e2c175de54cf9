// Time: the World's game clock (milliseconds over at most five days, advanced by a script-chosen
// speed on every World update) and its time-of-day table, which maps clock ranges to lighting
// files and sky textures. ApplyTimeOfDay, on the draw side inside the World's updateLock, finds the
// entry in force and blends the lighting between it and the next one. Scripts reach the clock
// through the root global "time" (script class "Time"). Owned by the World.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "world/actor/record_ref.h"

// The time-of-day lighting as the 3D frame keeps it: lighting records current, A and B with a
// blend factor, two sky textures and the time-of-day texture.
class ITimeOfDayLighting {
 public:
  virtual ~ITimeOfDayLighting() = default;
  // A := the lighting file a, B := the file b, current := A, blend factor 0.
  virtual void LoadPair(const std::string& a, const std::string& b) = 0;
  // Releases the two sky textures held and loads these.
  virtual void SetTimeTextures(const std::string& first, const std::string& second) = 0;
  // Releases the time-of-day texture held and loads this one.
  virtual void SetTimeOfDayTexture(const std::string& name) = 0;
  // current := A × (1 − x) + B × x, factor := x.
  virtual void Blend(float x) = 0;
};

// What the lighting was last told. Stands in for the render manager's lighting records until the
// 3D frame lands (it loads no file); tests read it back.
class CTimeOfDayRecord : public ITimeOfDayLighting {
 public:
  void LoadPair(const std::string& a, const std::string& b) override;
  void SetTimeTextures(const std::string& first, const std::string& second) override;
  void SetTimeOfDayTexture(const std::string& name) override;
  void Blend(float x) override { factor = x; }

  std::string lightA, lightB, skyA, skyB, texture;
  float factor = 0.0f;
  int loads = 0;  // LoadPair calls: the files are read again only when the entry changes
};

// The lighting the World's draw-prepare blends (the render manager's, once it exists).
ITimeOfDayLighting& GetTimeOfDayLighting();
void SetTimeOfDayLighting(ITimeOfDayLighting* lighting);  // null: the process's own record

struct TimeOfDayEntry {
  std::int32_t start = 0;  // ms
  std::int32_t end = 0;    // start of the next entry; the last entry's end is its own start
  std::string lightFile;
  std::string skyTexture;
  std::string lightMapName;
  std::string texture;
};

class Time {
 public:
  static constexpr std::int32_t kMaxCount = 431999999;  // the end of day 4

  Time() : entry_(this) {}
  Time(const Time&) = delete;
  Time& operator=(const Time&) = delete;

  // speed 0, clock 0, and the root global "time" set to a new instance of this clock.
  void Reset();
  // One World update: the clock moves by speed, clamped to 0..kMaxCount, and is split into parts.
  void Advance();
  // Reads the table (a file that cannot be read keeps what the table held) and sets the lighting
  // to entry 0.
  void LoadTimeTable(const char* fileName);
  // Draw side: the entry in force and the blend towards the next one.
  void ApplyTimeOfDay();
  // Scripts can no longer reach this clock (the World is going).
  void DropScriptHandle() { entry_.Drop(); }
  std::uint32_t ScriptHandle() const { return entry_.Handle(); }

  // "Set"/"Get": (minute + hour × 60 + day × 1440) × 60000, saturated to the int32 range.
  static std::int32_t Compose(std::int32_t day, std::int32_t hour, std::int32_t minute);

  const std::vector<TimeOfDayEntry>& Table() const { return table; }
  // The light-map name of the entry in force, or "" without a table.
  std::string CurrentLightMapName() const;

  std::int32_t day = 0, hour = 0, minute = 0, second = 0;
  std::int32_t millisecond = 0;
  std::int32_t count = 0;
  std::int32_t speed = 0;
  std::vector<TimeOfDayEntry> table;
  std::int32_t index = 0;

 private:
  RecordEntry<Time> entry_;
};

// Binds the script class "Time" (no constructor a script can use).
void RegisterTimeClass();
