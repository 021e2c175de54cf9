// Inside the sound stand-in: the one mixer (buffer list, listener, clock, output) and the buffer
// object every interface of a sound buffer belongs to. The mixer lock guards every field below that
// is not atomic; the SDL callback and every interface call take it.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/com_object.h"
#include "platform/dsound.h"
#include "platform/hooks/dsound.h"

namespace orv_dsound {

struct Vec3 {
  float x = 0, y = 0, z = 0;
};

struct Params3D {
  Vec3 position;
  float minDistance = DS3D_DEFAULTMINDISTANCE;
  float maxDistance = DS3D_DEFAULTMAXDISTANCE;
  DWORD mode = DS3DMODE_NORMAL;
};

struct ListenerParams {
  Vec3 position;
  Vec3 front{0, 0, 1};
  Vec3 top{0, 1, 0};
  float distanceFactor = DS3D_DEFAULTDISTANCEFACTOR;
};

class SoundBuffer;

// The 3D facet of a buffer; its reference count is the buffer's.
class Buffer3D final : public IDirectSound3DBuffer {
 public:
  explicit Buffer3D(SoundBuffer* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) override;
  HRESULT SetMode(DWORD mode, DWORD apply) override;
  HRESULT GetMinDistance(D3DVALUE* distance) override;
  HRESULT GetMaxDistance(D3DVALUE* distance) override;

 private:
  SoundBuffer* owner_;
};

// The listener facet of the primary buffer; the listener state itself is the mixer's.
class Listener final : public IDirectSound3DListener {
 public:
  explicit Listener(SoundBuffer* owner) : owner_(owner) {}
  HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) override;
  HRESULT SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                         DWORD apply) override;
  HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) override;
  HRESULT GetDistanceFactor(D3DVALUE* factor) override;
  HRESULT CommitDeferredSettings() override;

 private:
  SoundBuffer* owner_;
};

class SoundBuffer final : public IDirectSoundBuffer8 {
 public:
  // Primary: no memory, never mixed. Secondary: format already validated.
  SoundBuffer(DWORD flags, const WAVEFORMATEX* format, DWORD bytes);
  ~SoundBuffer();

  HRESULT QueryInterface(REFIID iid, LPVOID* out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override;
  HRESULT GetStatus(LPDWORD status) override;
  HRESULT GetVolume(LPLONG volume) override;
  HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) override;
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
               DWORD flags) override;
  HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) override;
  HRESULT SetCurrentPosition(DWORD position) override;
  HRESULT SetVolume(LONG volume) override;
  HRESULT Stop() override;
  HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) override;

  // Mixer side, under the mixer lock: adds this buffer's next frames into acc (stereo floats).
  void MixInto(float* acc, std::uint32_t frames, const ListenerParams& listener);
  void Commit3D() { current3D_ = pending3D_; }

  bool primary() const { return primary_; }
  DWORD flags() const { return flags_; }

 private:
  friend class Buffer3D;
  std::uint32_t PlayByte() const;
  float Sample(std::uint32_t frame, int channel) const;

  OrvRefCount refs_;
  const DWORD flags_;
  const bool primary_;
  WAVEFORMATEX format_{};
  std::vector<std::uint8_t> data_;
  std::uint32_t frames_ = 0;
  std::uint64_t step_ = 0;      // source frames per output frame, 32.32 fixed point
  std::uint64_t position_ = 0;  // source frame, 32.32 fixed point
  bool playing_ = false;
  bool looping_ = false;
  LONG volume_ = 0;
  // An outstanding Lock: the caller writes into scratch, Unlock copies it in under the mixer lock,
  // so the mixer never reads memory another thread is writing.
  bool locked_ = false;
  std::vector<std::uint8_t> scratch_;
  std::uint32_t lockOffset_ = 0, lockBytes1_ = 0, lockBytes2_ = 0;
  Params3D current3D_, pending3D_;
  Buffer3D facet3D_{this};
  Listener listener_{this};
};

struct Mixer {
  std::mutex lock;
  std::vector<SoundBuffer*> buffers;  // secondary buffers alive
  ListenerParams listener, pendingListener;
  std::uint64_t framesMixed = 0;
  bool manualClock = false;
  // Output: with pullFromDevice the SDL callback mixes; else the mix follows the platform clock
  // from (clockBaseMs, clockBaseFrames) and is queued to the device when one is open, or, on the
  // virtual clock with the disk driver, written straight to the driver's file.
  std::uint32_t device = 0;
  std::FILE* file = nullptr;
  bool pullFromDevice = false;
  bool clockRunning = false;
  std::uint32_t clockBaseMs = 0;
  std::uint64_t clockBaseFrames = 0;
  int openDevices = 0;
  struct Failure {
    int skip = 0, count = 0;
  } failures[static_cast<int>(OrvDSoundCall::Count)];
  std::vector<float> acc;
  std::vector<std::int16_t> out;

  // Under the lock: mixes frames into dst (may be null).
  void Render(std::int16_t* dst, std::uint32_t frames);
  // Under the lock: brings the mix up to the platform clock when the clock drives it.
  void CatchUp();
  // Under the lock: true when an injected failure consumes this call.
  bool Fail(OrvDSoundCall call);
};

Mixer& GetMixer();
// Opens the output for a newly initialised device, or notes one more user; closes with the last.
void OpenOutput();
void CloseOutput();

}  // namespace orv_dsound
