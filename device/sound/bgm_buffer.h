// Streamed music: each track is a BgmBuffer that decodes its Ogg file block by block into a 1 MB
// looping ring buffer. A stream thread (16 ms period) keeps every playing ring fed and runs fades;
// a loader thread opens requested tracks and frees finished ones. Tracks are reached by handle in
// one table. The BGM lock guards the three lists and every track reached through them; inside it
// only the table's own lock is taken. Game thread: requests, Stop, Fade, volumes (under the lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "device/sound/ds_buffer.h"
#include "device/sound/ogg_stream.h"
#include "framework/core/handles.h"
#include "framework/core/worker_thread.h"
#include "framework/core/critical_section.h"
#include "framework/core/handle_manager.h"

inline constexpr std::uint32_t kBgmRingBytes = 0x100000;
inline constexpr std::uint32_t kBgmRingMask = 0xFFFFF;
inline constexpr std::uint32_t kBgmBlockBytes = 0x8000;
inline constexpr std::uint32_t kBgmNoEnd = 0xFFFFFFFFu;

class BgmBuffer {
 public:
  BgmBuffer() = default;
  BgmBuffer(const BgmBuffer&) = delete;
  BgmBuffer& operator=(const BgmBuffer&) = delete;

  // Prepares a held track; runs before its handle is listed, so it needs no lock.
  void Setup(const char* file, bool loopStream, float masterFactor, float trackVolume, bool memory);
  // Loader thread: opens the stream and the ring; false when the file cannot be opened.
  bool Start();
  // Holds the track: stops the ring and rewinds the stream (the ring's offsets stay).
  void Stop();
  // Fades to target over ms (at once when ms <= 0); with stopAtEnd the track finishes at the end.
  void Fade(int ms, float target, bool stopAtEnd);
  // One stream pass: feeds the ring, starts a delayed track, runs the fade; true when finished.
  bool Refill();
  // Sets the ring's attenuation from master x volume (once the track has started).
  void ApplyVolume();

  std::string name;
  int state = 3;  // 3 held, 0 play
  bool started = false;
  CDSBuffer ring;
  COggStream stream;
  std::uint32_t nextWrite = 0;
  std::uint32_t lastBlock = 0;
  std::uint32_t endOffset = kBgmNoEnd;
  bool loop = false;
  std::uint32_t startTime = 0;
  std::uint32_t fadeStart = 0;
  int fadeLength = 0;
  float volume = 1.0f;
  float fadeFrom = 0.0f, fadeTo = 0.0f;
  float master = 0.0f;
  bool stopAtFadeEnd = false;
  bool inMemory = false;

 private:
  void WriteBlock(const std::uint8_t* data, std::uint32_t at);
  std::uint32_t endDistance_ = 0;  // play cursor to endOffset when last seen, once the end is decoded
};

// The shared state of all tracks.
CHandleManagerEx<BgmBuffer>& BgmTracks();
QV::CCriticalSection& BgmLock();

void StartBgmThreads();
void StopBgmThreads();
bool RequestPlayBgm(const char* name, MusicHandle handle, bool loop, float volume);
void ResumeBgm(MusicHandle handle);
void RequestStopBgm(MusicHandle handle);
void SetBgmMasterVolume(float v);
float GetBgmMasterVolume();
// A new track handle from the table (0 when it is full).
MusicHandle CreateBgmTrack();
// The track of a current handle, or null (the table's Get; take BgmLock while using it).
BgmBuffer* GetBgmTrack(MusicHandle handle);
// For tests and tools that drive the mix themselves: wakes the stream thread for a pass now, and
// counts the passes it has made.
void WakeBgmStreamThread();
std::uint32_t BgmStreamPassCount();
// Handles now in the playing, start and stop lists (for checks; takes the lock).
std::list<MusicHandle> BgmPlayingList();
std::list<MusicHandle> BgmStartList();
std::list<MusicHandle> BgmStopList();
