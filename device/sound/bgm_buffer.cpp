#include "device/sound/bgm_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "device/sound/sound_device.h"
#include "platform/win32.h"

namespace {

struct BgmGlobals {
  CHandleManagerEx<BgmBuffer> tracks;
  QV::CCriticalSection lock;
  std::list<std::uint32_t> playing, start, stop;
  std::atomic<float> bgmMaster{1.0f};  // the BGM master factor, 0..1
  std::atomic<std::uint32_t> passes{0};
  CWorkerThread streamThread, loaderThread;
  ~BgmGlobals();
};

void StopThreadsOf(BgmGlobals& g);

// At exit: threads still running (no TermSound) are stopped first so that they never reach a
// destroyed table; then the lists are emptied, and the table and the lock go with the globals.
void DestroyBgmGlobals(BgmGlobals& g) {
  if (g.streamThread.Running() || g.loaderThread.Running()) StopThreadsOf(g);
  g.playing.clear();
  g.start.clear();
  g.stop.clear();
}

BgmGlobals::~BgmGlobals() { DestroyBgmGlobals(*this); }

BgmGlobals& G() {
  static BgmGlobals globals;
  return globals;
}

// The BGM state is built before main, as the other sound globals are, so that no thread builds it
// on its first request.
bool InitBgmGlobals() {
  G();
  return true;
}
[[maybe_unused]] const bool g_bgmGlobalsBuilt = InitBgmGlobals();

// Wrap-aware "a is later than b" on the millisecond clock.
bool Later(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

void RemoveFirst(std::list<std::uint32_t>& list, std::uint32_t handle) {
  const auto it = std::find(list.begin(), list.end(), handle);
  if (it != list.end()) list.erase(it);
}

void BgmStreamLoop(void*) {
  if (FAILED(CoInitialize(nullptr))) return;
  BgmGlobals& g = G();
  while (g.streamThread.Running()) {
    g.streamThread.Wait(16);
    QV::ScopedLock guard(g.lock);
    for (auto it = g.playing.begin(); it != g.playing.end();) {
      BgmBuffer* track = g.tracks.Get(*it);
      if (track && track->Refill()) {
        g.stop.push_back(*it);
        it = g.playing.erase(it);
        g.loaderThread.Wake();
      } else {
        ++it;
      }
    }
    ++g.passes;
  }
  CoUninitialize();
}

void BgmLoaderLoop(void*) {
  if (FAILED(CoInitialize(nullptr))) return;
  BgmGlobals& g = G();
  while (g.loaderThread.Running()) {
    g.loaderThread.Wait(INFINITE);
    for (;;) {
      std::uint32_t handle;
      {
        QV::ScopedLock guard(g.lock);
        if (g.start.empty() || !g.loaderThread.Running()) break;
        handle = g.start.front();
      }
      g.loaderThread.Wait(1);
      BgmBuffer* track = g.tracks.Get(handle);
      const bool ok = track && track->Start();
      QV::ScopedLock guard(g.lock);
      // A stop requested while the track was opening took it off the start list and queued it for
      // freeing already: it must not be listed as playing too.
      const auto it = std::find(g.start.begin(), g.start.end(), handle);
      if (it == g.start.end()) continue;
      g.start.erase(it);
      (ok ? g.playing : g.stop).push_back(handle);
    }
    for (;;) {
      std::uint32_t handle;
      {
        QV::ScopedLock guard(g.lock);
        if (g.stop.empty()) break;
        handle = g.stop.front();
      }
      g.loaderThread.Wait(1);
      QV::ScopedLock guard(g.lock);
      g.tracks.Release(handle);
      RemoveFirst(g.stop, handle);
    }
  }
  CoUninitialize();
}

}  // namespace

CHandleManagerEx<BgmBuffer>& BgmTracks() { return G().tracks; }
QV::CCriticalSection& BgmLock() { return G().lock; }

void BgmBuffer::Setup(const char* file, bool loopStream, float masterFactor, float trackVolume, bool memory) {
  started = false;
  name = file ? file : "";
  state = 3;
  loop = loopStream;
  stopAtFadeEnd = false;
  volume = fadeFrom = fadeTo = trackVolume;
  master = masterFactor;
  fadeStart = 0;
  fadeLength = 0;
  inMemory = memory;
}

void BgmBuffer::ApplyVolume() {
  if (started) ring.SetVolume(VolumeToAttenuation(master * volume));
}

bool BgmBuffer::Start() {
  // The file is read and the ring made outside the lock: nothing else touches them before started.
  if (!stream.OpenMemory(name.c_str(), loop)) return false;
  ring.ReleaseBuffer();
  if (ring.Create(&stream.Format(), kBgmRingBytes)) {
    ring.Clear();
    ring.size = kBgmRingBytes;
  } else {
    ring.ReleaseBuffer();
  }
  QV::ScopedLock guard(BgmLock());
  started = true;
  ApplyVolume();
  if (ring.buffer) ring.buffer->SetCurrentPosition(0);
  nextWrite = lastBlock = 0;
  endOffset = kBgmNoEnd;
  const std::uint32_t now = timeGetTime();
  if (fadeLength != 0) fadeStart = now;
  if (state == 3) {
    Refill();
    return true;
  }
  if (startTime != 0 && !Later(now, startTime)) return true;
  startTime = 0;
  Refill();
  ring.Play(DSBPLAY_LOOPING);
  return true;
}

void BgmBuffer::WriteBlock(const std::uint8_t* data, std::uint32_t at) {
  void *part1 = nullptr, *part2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(ring.buffer->Lock(at, kBgmBlockBytes, &part1, &n1, &part2, &n2, 0))) return;
  std::memcpy(part1, data, n1);
  if (part2) std::memcpy(part2, data + n1, n2);
  ring.buffer->Unlock(part1, n1, part2, n2);
}

bool BgmBuffer::Refill() {
  if (!started) return false;
  // Without a ring the track is silent: a one-shot has nothing to wait for.
  if (!ring.buffer) return !loop && stream.loopEnd == 0.0;
  DWORD play = 0, write = 0;
  ring.buffer->GetCurrentPosition(&play, &write);
  if (endOffset != kBgmNoEnd) {
    // The last data are heard to the end: the ring stops once its play cursor has passed them.
    if (ring.IsPlaying()) {
      const std::uint32_t left = (endOffset - play) & kBgmRingMask;
      if (left != 0 && left <= endDistance_) {
        endDistance_ = left;
        return false;
      }
      ring.Stop();
    }
    return true;
  }
  const std::uint32_t w = write;
  const std::uint64_t high = static_cast<std::uint64_t>(nextWrite) + (lastBlock >= nextWrite ? kBgmRingBytes : 0);
  bool due = lastBlock <= w && w < high;
  if (!due && lastBlock != nextWrite && ((w - lastBlock + kBgmBlockBytes) & kBgmRingMask) >= 2 * kBgmBlockBytes) {
    // The cursor overtook the data (a late pass): write the block after the one it is in rather
    // than wait for it to come round the whole ring.
    nextWrite = ((w & ~(kBgmBlockBytes - 1)) + kBgmBlockBytes) & kBgmRingMask;
    due = true;
  }
  if (due) {
    std::vector<std::uint8_t> block(kBgmBlockBytes);
    const std::uint32_t decoded = stream.Decode(block.data(), kBgmBlockBytes);
    WriteBlock(block.data(), nextWrite);
    if (decoded < kBgmBlockBytes) {
      endOffset = (nextWrite + decoded) & kBgmRingMask;
      // Silence after the end, so that the cursor's last steps past it hear nothing old.
      std::fill(block.begin(), block.end(), 0);
      WriteBlock(block.data(), (nextWrite + kBgmBlockBytes) & kBgmRingMask);
      endDistance_ = (endOffset - play) & kBgmRingMask;
      if (endDistance_ == 0) endDistance_ = kBgmRingBytes;
    }
    lastBlock = nextWrite;
    nextWrite = (nextWrite + kBgmBlockBytes) & kBgmRingMask;
  }
  const std::uint32_t now = timeGetTime();
  if (startTime != 0) {
    if (Later(now, startTime)) {
      if (!ring.IsPlaying()) ring.Play(DSBPLAY_LOOPING);
      startTime = 0;
      if (Later(now, fadeStart)) fadeStart = now;
      return false;
    }
    return stopAtFadeEnd;
  }
  if (fadeLength != 0 && Later(now, fadeStart)) {
    const float t = static_cast<float>(now - fadeStart) / static_cast<float>(fadeLength);
    if (t >= 1.0f) {
      volume = fadeTo;
      ApplyVolume();
      if (stopAtFadeEnd) return true;
      fadeLength = 0;
      return false;
    }
    if (t > 0.0f) {
      volume = fadeFrom + (fadeTo - fadeFrom) * t;
      ApplyVolume();
    }
  }
  return false;
}

void BgmBuffer::Fade(int ms, float target, bool stopAtEnd) {
  if (ms <= 0) {
    volume = target;
    ApplyVolume();
    return;
  }
  fadeStart = timeGetTime();
  fadeFrom = volume;
  fadeTo = target;
  fadeLength = ms;
  stopAtFadeEnd = stopAtEnd;
}

void BgmBuffer::Stop() {
  state = 3;
  if (started) {
    ring.Stop();
    stream.SeekTime(0.0);
  }
}

MusicHandle CreateBgmTrack() {
  std::uint32_t handle = 0;
  BgmTracks().Create(&handle);
  return MusicHandle{handle};
}

BgmBuffer* GetBgmTrack(MusicHandle handle) { return BgmTracks().Get(handle.Value()); }

void StartBgmThreads() {
  BgmGlobals& g = G();
  // Each wake event exists before its thread, so no request can be signalled into nothing.
  g.streamThread.Start(BgmStreamLoop, nullptr, THREAD_PRIORITY_TIME_CRITICAL);
  g.loaderThread.Start(BgmLoaderLoop, nullptr, THREAD_PRIORITY_NORMAL);
  g.bgmMaster = 1.0f;
}

void StopBgmThreads() { StopThreadsOf(G()); }

namespace {
void StopThreadsOf(BgmGlobals& g) {
  g.loaderThread.RequestStop();
  g.streamThread.RequestStop();
  g.streamThread.Join();
  g.loaderThread.Join();
  QV::ScopedLock guard(g.lock);
  for (auto* list : {&g.playing, &g.start, &g.stop})
    for (std::uint32_t handle : *list) g.tracks.Release(handle);
  g.playing.clear();
  g.start.clear();
  g.stop.clear();
}
}  // namespace

bool RequestPlayBgm(const char* name, MusicHandle music, bool loop, float volume) {
  const std::uint32_t handle = music.Value();
  BgmGlobals& g = G();
  BgmBuffer* track = g.tracks.Get(handle);
  if (!track) return true;
  track->Setup(name, loop, g.bgmMaster, volume, true);
  QV::ScopedLock guard(g.lock);
  g.start.push_back(handle);
  g.loaderThread.Wake();
  return true;
}

void ResumeBgm(MusicHandle music) {
  const std::uint32_t handle = music.Value();
  BgmGlobals& g = G();
  QV::ScopedLock guard(g.lock);
  BgmBuffer* track = g.tracks.Get(handle);
  if (!track) return;
  track->state = 0;
  if (track->started) {
    track->startTime = 0;
    track->ring.Play(DSBPLAY_LOOPING);
  } else {
    track->startTime = timeGetTime();
  }
}

void RequestStopBgm(MusicHandle music) {
  const std::uint32_t handle = music.Value();
  BgmGlobals& g = G();
  QV::ScopedLock guard(g.lock);
  RemoveFirst(g.playing, handle);
  // A track not started yet leaves the start list too, so it is never listed as playing later.
  RemoveFirst(g.start, handle);
  g.stop.push_back(handle);
  g.loaderThread.Wake();
}

void SetBgmMasterVolume(float v) {
  BgmGlobals& g = G();
  g.bgmMaster = std::clamp(v, 0.0f, 1.0f);
  QV::ScopedLock guard(g.lock);
  for (std::uint32_t handle : g.playing) {
    if (BgmBuffer* track = g.tracks.Get(handle)) {
      track->master = g.bgmMaster;
      track->ApplyVolume();
    }
  }
}

float GetBgmMasterVolume() { return G().bgmMaster; }

void WakeBgmStreamThread() { G().streamThread.Wake(); }
std::uint32_t BgmStreamPassCount() { return G().passes; }

namespace {
std::list<MusicHandle> Listed(const std::list<std::uint32_t>& list) {
  QV::ScopedLock guard(G().lock);
  std::list<MusicHandle> out;
  for (std::uint32_t handle : list) out.emplace_back(handle);
  return out;
}
}  // namespace

std::list<MusicHandle> BgmPlayingList() { return Listed(G().playing); }
std::list<MusicHandle> BgmStartList() { return Listed(G().start); }
std::list<MusicHandle> BgmStopList() { return Listed(G().stop); }
