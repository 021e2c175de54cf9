// CDSBuffer and CDS3DBuffer: the secondary-buffer wrappers every sound player holds by value (never
// shared). A wrapper whose creation failed keeps a null buffer and every operation skips it. They
// have no lock of their own: each player says which of its locks covers its buffers.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

struct CWaveBuffer;
class COggStream;

class CDSBuffer {
 public:
  CDSBuffer() = default;
  CDSBuffer(const CDSBuffer&) = delete;
  CDSBuffer& operator=(const CDSBuffer&) = delete;

  // Creates `buffer` (and the 3D interface in CDS3DBuffer); shows the box of a failure.
  virtual bool Create(const WAVEFORMATEX* format, std::uint32_t bytes);
  virtual ~CDSBuffer();

  // (Re)creates the buffer and fills it with data, or with silence when data is null.
  bool CreateAndFill(std::uint32_t bytes, const WAVEFORMATEX* format, const void* data);
  // Stops and rewinds the buffer and copies the wave into it, silence after its end; data in
  // another format are converted to the buffer's.
  void FillWave(const CWaveBuffer& wave);
  // The same with PCM decoded from the start of the stream.
  void FillOgg(COggStream& stream);
  HRESULT Play(std::uint32_t flags);
  void Stop();
  bool IsPlaying();
  void Clear();
  // The play cursor in bytes; 0xFFFFFFFF without a buffer.
  std::uint32_t GetPlayCursor();
  void SetVolume(int attenuation);
  // Releases the buffer (and the 3D interface first in CDS3DBuffer).
  virtual void ReleaseBuffer();

  IDirectSoundBuffer8* buffer = nullptr;
  std::uint32_t size = 0;  // bytes given to CreateAndFill (0 before)
  WAVEFORMATEX format{};   // the format the buffer was created in

 protected:
  bool CreateWithFlags(const WAVEFORMATEX* format, std::uint32_t bytes, std::uint32_t flags);
  // Locks the whole buffer after stopping and rewinding it.
  bool PrepareFill(void** memory, std::uint32_t* length);
};

class CDS3DBuffer : public CDSBuffer {
 public:
  CDS3DBuffer() = default;
  bool Create(const WAVEFORMATEX* format, std::uint32_t bytes) override;
  ~CDS3DBuffer() override;
  void ReleaseBuffer() override;

  IDirectSound3DBuffer8* buffer3D = nullptr;
};

// The descriptions' flags.
inline constexpr std::uint32_t kPlainBufferFlags =
    DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS | DSBCAPS_GETCURRENTPOSITION2;
inline constexpr std::uint32_t k3DBufferFlags = DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME | DSBCAPS_GLOBALFOCUS |
                                                DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_MUTE3DATMAXDISTANCE |
                                                DSBCAPS_LOCDEFER;
static_assert(kPlainBufferFlags == 0x18088 && k3DBufferFlags == 0x78090);

// PCM mono or stereo, 44,100 Hz, 16-bit: the format of the effect channels and voice buffers.
WAVEFORMATEX Pcm44k16(int channels);
