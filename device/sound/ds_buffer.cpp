/*
 * Creates DirectSound secondary buffers, fills them from waves or Ogg streams, and forwards
 * playback calls to them. CreateAndFill drops the old buffer and calls the virtual Create; the
 * plain and the 3D version both go through CreateWithFlags, which records the format. FillWave and
 * FillOgg convert to that recorded format when the source differs, so a buffer must have been
 * created before either is used. Both lock through PrepareFill, pad with silence and unlock.
 */
#include "device/sound/ds_buffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/sound/ogg_stream.h"
#include "device/sound/sound_device.h"
#include "device/sound/wave_buffer.h"
#include "platform/win32.h"

namespace {
// The message box is modal: the calling thread waits here until it is dismissed.
void DSoundError(const char* text) { MessageBoxA(nullptr, text, kDSoundErrorCaption, MB_OK); }
}  // namespace

// For stereo, align is 2 * 2 = 4 bytes a frame and the rate 44100 * 4 = 176400 bytes a second.
WAVEFORMATEX Pcm44k16(int channels) {
  const WORD align = static_cast<WORD>(channels * 2);
  return {WAVE_FORMAT_PCM, static_cast<WORD>(channels), 44100, 44100u * align, align, 16, 0};
}

CDSBuffer::~CDSBuffer() { CDSBuffer::ReleaseBuffer(); }

void CDSBuffer::ReleaseBuffer() {
  if (buffer) {
    buffer->Release();
    buffer = nullptr;
  }
}

bool CDSBuffer::CreateWithFlags(const WAVEFORMATEX* fmt, std::uint32_t bytes, std::uint32_t flags) {
  // With sound off there is no device: nothing to create and nothing to report.
  if (!g_SoundDevice.directSound) return false;
  // The description takes a non-const format pointer, hence the local copy.
  WAVEFORMATEX copy = *fmt;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  desc.dwFlags = flags;
  desc.dwBufferBytes = bytes;
  desc.dwReserved = 0;
  desc.lpwfxFormat = &copy;
  desc.guid3DAlgorithm = GUID_NULL;
  if (FAILED(CreateSoundBuffer(&desc, &buffer))) {
    buffer = nullptr;
    DSoundError("DirectSoundBuffer8の取得に失敗");
    return false;
  }
  format = *fmt;
  return true;
}

bool CDSBuffer::Create(const WAVEFORMATEX* fmt, std::uint32_t bytes) {
  return CreateWithFlags(fmt, bytes, kPlainBufferFlags);
}

bool CDS3DBuffer::Create(const WAVEFORMATEX* fmt, std::uint32_t bytes) {
  if (!CreateWithFlags(fmt, bytes, k3DBufferFlags)) return false;
  void* facet = nullptr;
  if (FAILED(buffer->QueryInterface(IID_IDirectSound3DBuffer, &facet))) {
    DSoundError("DirectSound3DBuffer8の取得に失敗");
    return false;
  }
  // QueryInterface added a reference of its own, which ReleaseBuffer gives back before the
  // buffer's.
  buffer3D = static_cast<IDirectSound3DBuffer8*>(facet);
  return true;
}

CDS3DBuffer::~CDS3DBuffer() { CDS3DBuffer::ReleaseBuffer(); }

void CDS3DBuffer::ReleaseBuffer() {
  if (buffer3D) {
    buffer3D->Release();
    buffer3D = nullptr;
  }
  CDSBuffer::ReleaseBuffer();
}

// data must hold at least bytes bytes. Both calls below are virtual, so a 3D wrapper also drops
// and regains its 3D interface.
bool CDSBuffer::CreateAndFill(std::uint32_t bytes, const WAVEFORMATEX* fmt, const void* data) {
  ReleaseBuffer();
  if (!Create(fmt, bytes)) {
    // A 3D wrapper whose facet failed still holds the buffer: it is of no use without it.
    ReleaseBuffer();
    return false;
  }
  if (data) {
    void *part1 = nullptr, *part2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (FAILED(buffer->Lock(0, bytes, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER))) {
      DSoundError("バッファのロックに失敗");
      return false;
    }
    std::memcpy(part1, data, n1);
    if (part2) std::memcpy(part2, static_cast<const std::uint8_t*>(data) + n1, n2);
    buffer->Unlock(part1, n1, part2, n2);
  } else {
    Clear();
  }
  size = bytes;
  return true;
}

// On success the buffer is left locked and the caller must unlock it. Stopping comes first so that
// the old sound is not heard while it is overwritten. A lock of the whole buffer from offset 0
// does not wrap, so one pointer and length are enough.
bool CDSBuffer::PrepareFill(void** memory, std::uint32_t* length) {
  if (!buffer) return false;
  Stop();
  buffer->SetCurrentPosition(0);
  void* part2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buffer->Lock(0, 0, memory, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER))) return false;
  *length = n1;
  return true;
}

// A wave without data still goes through the fill, so the buffer ends up silent instead of keeping
// its former sound. With a 1500-byte buffer, a 1000-byte wave is followed by 500 zero bytes, and a
// 2000-byte one is cut at 1500.
void CDSBuffer::FillWave(const CWaveBuffer& wave) {
  void* memory = nullptr;
  std::uint32_t length = 0;
  if (!PrepareFill(&memory, &length)) return;
  auto* out = static_cast<std::uint8_t*>(memory);
  const std::uint8_t* src = wave.data.get();
  std::uint32_t have = src ? wave.size : 0;
  // Declared outside the branch because src may point into it until the copy below.
  std::vector<std::uint8_t> converted;
  if (have != 0 && !SameFormat(wave.format, format)) {
    if (ConvertPcm(wave.format, src, have, format, converted)) {
      src = converted.data();
      have = static_cast<std::uint32_t>(converted.size());
    } else {
      char line[128];
      std::snprintf(line, sizeof line, "sound: a wave of format %u (%u channels, %u bits) cannot be played\n",
                    wave.format.wFormatTag, wave.format.nChannels, wave.format.wBitsPerSample);
      OutputDebugStringA(line);
      // Falls through with nothing to copy: the buffer is locked and must still be silenced and
      // unlocked.
      have = 0;
    }
  }
  const std::uint32_t n = std::min(have, length);
  if (n) std::memcpy(out, src, n);
  std::memset(out + n, 0, length - n);
  buffer->Unlock(memory, length, nullptr, 0);
}

void CDSBuffer::FillOgg(COggStream& stream) {
  void* memory = nullptr;
  std::uint32_t length = 0;
  if (!PrepareFill(&memory, &length)) return;
  auto* out = static_cast<std::uint8_t*>(memory);
  std::uint32_t n = 0;
  if (stream.IsOpen()) {
    stream.SeekTime(0.0);
    const WAVEFORMATEX& from = stream.Format();
    if (SameFormat(from, format)) {
      n = stream.Decode(out, length);
    } else {
      // Decode as many source frames as fill the buffer once converted.
      const std::uint64_t frames = length / format.nBlockAlign;
      // Rounded up so the source does not fall short: 100 frames at 44100 Hz from a 32000 Hz
      // stream need 72.6, so 73 are decoded. The product is 64-bit because 200000 frames times
      // 22050 already exceeds 32 bits.
      const std::uint64_t srcFrames =
          (frames * from.nSamplesPerSec + format.nSamplesPerSec - 1) / format.nSamplesPerSec;
      std::vector<std::uint8_t> pcm(static_cast<std::size_t>(srcFrames) * from.nBlockAlign);
      const std::uint32_t got = stream.Decode(pcm.data(), static_cast<std::uint32_t>(pcm.size()));
      std::vector<std::uint8_t> converted;
      if (ConvertPcm(from, pcm.data(), got, format, converted)) {
        // The rounding up can give slightly more than the buffer holds, so the excess is cut.
        n = static_cast<std::uint32_t>(std::min<std::size_t>(converted.size(), length));
        std::memcpy(out, converted.data(), n);
      }
    }
  }
  std::memset(out + n, 0, length - n);
  buffer->Unlock(memory, length, nullptr, 0);
}

// Starts from the current position without rewinding. A wrapper without a buffer returns 0, which
// equals S_OK.
HRESULT CDSBuffer::Play(std::uint32_t flags) { return buffer ? buffer->Play(0, 0, flags) : 0; }

void CDSBuffer::Stop() {
  if (IsPlaying()) buffer->Stop();
}

bool CDSBuffer::IsPlaying() {
  DWORD status = 0;
  return buffer && SUCCEEDED(buffer->GetStatus(&status)) && (status & DSBSTATUS_PLAYING);
}

// Unlike PrepareFill this neither stops nor rewinds, so a playing buffer runs on in silence.
void CDSBuffer::Clear() {
  if (!buffer) return;
  void *part1 = nullptr, *part2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  if (FAILED(buffer->Lock(0, 0, &part1, &n1, &part2, &n2, DSBLOCK_ENTIREBUFFER))) return;
  std::memset(part1, 0, n1);
  if (part2) std::memset(part2, 0, n2);
  buffer->Unlock(part1, n1, part2, n2);
}

// A failed position query also gives 0xFFFFFFFF, so callers must test for it before using the
// result as an offset.
std::uint32_t CDSBuffer::GetPlayCursor() {
  if (!buffer) return 0xFFFFFFFFu;
  DWORD play = 0, write = 0;
  if (FAILED(buffer->GetCurrentPosition(&play, &write))) return 0xFFFFFFFFu;
  return play;
}

// In hundredths of a decibel: 0 is full volume and -10000 is silence.
void CDSBuffer::SetVolume(int attenuation) {
  if (buffer) buffer->SetVolume(attenuation);
}
