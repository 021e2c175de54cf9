// The sound objects: the device, secondary and primary buffers with their 3D and listener facets.
// Every method takes the mixer lock and first brings the mix up to the clock, so cursors and
// status always describe what has been heard.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/dsound/mixer.h"

namespace orv_dsound {
namespace {

using Guard = std::lock_guard<std::mutex>;

// Accepts plain PCM, mono or stereo, at 8, 16, 24 or 32 bits, from 100 to 200000 Hz. Sample and
// the constructor count on these limits and do no checks of their own.
bool ValidPcm(const WAVEFORMATEX* f) {
  if (!f || f->wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f->nChannels < 1 || f->nChannels > 2) return false;
  if (f->wBitsPerSample != 8 && f->wBitsPerSample != 16 && f->wBitsPerSample != 24 && f->wBitsPerSample != 32)
    return false;
  // The block size must agree with the other fields, because frame addresses are computed from it:
  // 2 channels at 16 bits need exactly 4.
  if (f->nBlockAlign != f->nChannels * f->wBitsPerSample / 8) return false;
  return f->nSamplesPerSec >= 100 && f->nSamplesPerSec <= 200000;
}

float Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vec3 Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

class Device final : public IDirectSound8 {
 public:
  HRESULT QueryInterface(REFIID iid, LPVOID* out) override {
    return OrvQueryInterface(this, iid, out, {{&IID_IDirectSound8, static_cast<IDirectSound8*>(this)}});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    // The object goes away only when Drop reports both held and a count of zero; a zero result
    // alone is not enough.
    bool held = false;
    const ULONG left = refs_.Drop(&held);
    if (held && left == 0) {
      // A device that never completed Initialize has no output to close.
      if (initialized_) CloseOutput();
      delete this;
    }
    return left;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) override {
    // The out pointer is cleared before any other check, so a failed call leaves the caller with
    // null.
    if (!out) return DSERR_INVALIDPARAM;
    *out = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    if (!desc || desc->dwSize != sizeof(DSBUFFERDESC)) return DSERR_INVALIDPARAM;
    Mixer& m = GetMixer();
    Guard guard(m.lock);
    if (!initialized_) return DSERR_UNINITIALIZED;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer brings neither size nor format; the constructor fills in the format
      // itself. It is not added to m.buffers, which holds secondary buffers only.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      if (m.Fail(OrvDSoundCall::CreatePrimary)) return DSERR_GENERIC;
      *out = new SoundBuffer(desc->dwFlags, nullptr, 0);
      return DS_OK;
    }
    if (!ValidPcm(desc->lpwfxFormat)) return DSERR_BADFORMAT;
    // A 3D sound must be mono, since its left and right levels are worked out from one position.
    if ((desc->dwFlags & DSBCAPS_CTRL3D) && desc->lpwfxFormat->nChannels != 1) return DSERR_INVALIDPARAM;
    // The last test guarantees at least one whole frame. DSBSIZE_MIN is 4 bytes, but a 32-bit
    // stereo frame takes 8, so a 4-byte buffer would otherwise hold no frame.
    if (desc->dwBufferBytes < DSBSIZE_MIN || desc->dwBufferBytes > DSBSIZE_MAX ||
        desc->dwBufferBytes < desc->lpwfxFormat->nBlockAlign)
      return DSERR_INVALIDPARAM;
    if (m.Fail(OrvDSoundCall::CreateBuffer)) return DSERR_GENERIC;
    auto* buffer = new SoundBuffer(desc->dwFlags, desc->lpwfxFormat, desc->dwBufferBytes);
    // The list keeps a plain pointer and no reference; Release takes it out again before the
    // buffer is deleted.
    m.buffers.push_back(buffer);
    *out = buffer;
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    // The level is checked for range but not stored, so it changes nothing in later calls on this
    // device.
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    Mixer& m = GetMixer();
    Guard guard(m.lock);
    if (!initialized_) return DSERR_UNINITIALIZED;
    if (level == DSSCL_PRIORITY && m.Fail(OrvDSoundCall::CooperativePriority)) return DSERR_GENERIC;
    if (level == DSSCL_NORMAL && m.Fail(OrvDSoundCall::CooperativeNormal)) return DSERR_GENERIC;
    return DS_OK;
  }

  HRESULT Initialize(LPCGUID) override {
    {
      Mixer& m = GetMixer();
      Guard guard(m.lock);
      // A second successful Initialize is impossible, while a failed one leaves initialized_
      // false, so the caller may try again.
      if (initialized_) return DSERR_ALREADYINITIALIZED;
      if (m.Fail(OrvDSoundCall::Initialize)) return DSERR_NODRIVER;
      initialized_ = true;
    }
    // Runs after the inner scope has given up the mixer lock, which is a plain std::mutex and
    // cannot be taken twice by one thread.
    OpenOutput();
    return DS_OK;
  }

 private:
  ~Device() = default;
  OrvRefCount refs_;
  bool initialized_ = false;  // under the mixer lock
};

}  // namespace

// ---- buffers --------------------------------------------------------------------------------------

SoundBuffer::SoundBuffer(DWORD flags, const WAVEFORMATEX* format, DWORD bytes)
    : flags_(flags), primary_((flags & DSBCAPS_PRIMARYBUFFER) != 0) {
  // The primary buffer has no sample data: data_ stays empty, and the methods that would touch it
  // test primary_ first.
  if (primary_) {
    // The device's default output format, which nothing sets.
    format_ = {WAVE_FORMAT_PCM, 2, kOrvMixRate, kOrvMixRate * 4, 4, 16, 0};
    return;
  }
  format_ = *format;
  // Plain PCM has no extra format bytes, whatever the caller left in this field.
  format_.cbSize = 0;
  // Silence is the middle of the range: 8-bit samples are unsigned and rest at 0x80, the wider
  // ones are signed and rest at 0.
  data_.assign(bytes, format_.wBitsPerSample == 8 ? 0x80 : 0);
  frames_ = bytes / format_.nBlockAlign;
  // Source frames per output frame in 32.32 fixed point. A buffer at the mix rate steps by exactly
  // 1 << 32, one at half that rate by 0x80000000, which is half a frame.
  step_ = (static_cast<std::uint64_t>(format_.nSamplesPerSec) << 32) / kOrvMixRate;
}

SoundBuffer::~SoundBuffer() = default;

HRESULT SoundBuffer::QueryInterface(REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  // Which facets this buffer offers; a facet the fault hooks refuse is not offered this once.
  const bool ctrl3d = (flags_ & DSBCAPS_CTRL3D) != 0;
  void* buffer8 = nullptr;
  void* buffer3d = nullptr;
  void* listener = nullptr;
  // The fault hook stands last in each condition, so it is consulted only when that facet was
  // asked for and the buffer could offer it.
  if (iid == IID_IDirectSoundBuffer8 && !primary_ && !m.Fail(OrvDSoundCall::QueryBuffer8))
    buffer8 = static_cast<IDirectSoundBuffer8*>(this);
  if (iid == IID_IDirectSound3DBuffer && !primary_ && ctrl3d && !m.Fail(OrvDSoundCall::Query3DBuffer))
    buffer3d = static_cast<IDirectSound3DBuffer*>(&facet3D_);
  // The listener comes only from a primary buffer made with DSBCAPS_CTRL3D, the 3D facet only from
  // a secondary one with the same flag.
  if (iid == IID_IDirectSound3DListener && primary_ && ctrl3d && !m.Fail(OrvDSoundCall::QueryListener))
    listener = static_cast<IDirectSound3DListener*>(&listener_);
  return OrvQueryInterface(this, iid, out,
                           {{&IID_IDirectSoundBuffer, static_cast<IDirectSoundBuffer*>(this)},
                            {&IID_IDirectSoundBuffer8, buffer8},
                            {&IID_IDirectSound3DBuffer, buffer3d},
                            {&IID_IDirectSound3DListener, listener}});
}

ULONG SoundBuffer::AddRef() { return refs_.Add(); }

ULONG SoundBuffer::Release() {
  bool held = false;
  const ULONG left = refs_.Drop(&held);
  if (held && left == 0) {
    {
      Mixer& m = GetMixer();
      Guard guard(m.lock);
      // Done under the mixer lock and before the delete, so that no walk over the list can meet a
      // dead buffer. For a primary buffer there is nothing to remove.
      std::erase(m.buffers, this);
    }
    delete this;
  }
  return left;
}

std::uint32_t SoundBuffer::PlayByte() const {
  // The high half of position_ is the frame and the low half the fraction, which is dropped here.
  // Frame 5.5 with 4-byte frames gives byte 20. Callers hold the mixer lock.
  return static_cast<std::uint32_t>(position_ >> 32) * format_.nBlockAlign;
}

HRESULT SoundBuffer::GetCurrentPosition(LPDWORD play, LPDWORD write) {
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  const std::uint32_t p = primary_ ? 0 : PlayByte();
  std::uint32_t w = p;
  if (playing_ && !primary_) {
    // The mixer may already hold the next few milliseconds: data go safely only beyond them.
    const std::uint32_t ahead = (format_.nSamplesPerSec / 100u) * format_.nBlockAlign;
    // The write cursor runs 10 ms ahead and wraps at the end. At 44100 Hz with 4-byte frames that
    // is 441 * 4 = 1764 bytes, so in a 4000-byte buffer a play cursor at 3000 gives 764. When
    // stopped, both cursors are equal.
    w = static_cast<std::uint32_t>((static_cast<std::uint64_t>(p) + ahead) % data_.size());
  }
  if (play) *play = p;
  if (write) *write = w;
  return DS_OK;
}

HRESULT SoundBuffer::GetStatus(LPDWORD status) {
  if (!status) return DSERR_INVALIDPARAM;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  // Mixing is what clears playing_ when a one-shot runs out, so the flags are read only after it
  // has caught up.
  m.CatchUp();
  *status = (playing_ ? DSBSTATUS_PLAYING : 0u) | (playing_ && looping_ ? DSBSTATUS_LOOPING : 0u);
  return DS_OK;
}

HRESULT SoundBuffer::GetVolume(LPLONG volume) {
  if (!volume) return DSERR_INVALIDPARAM;
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  Guard guard(GetMixer().lock);
  *volume = volume_;
  return DS_OK;
}

HRESULT SoundBuffer::GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) {
  // A short caller structure gets only the bytes it has room for: with size 16, everything but
  // cbSize. With a null format, the full size is reported instead, so the caller can allocate.
  const DWORD n = std::min<DWORD>(size, sizeof(WAVEFORMATEX));
  if (format) std::memcpy(format, &format_, n);
  if (written) *written = format ? n : static_cast<DWORD>(sizeof(WAVEFORMATEX));
  return DS_OK;
}

HRESULT SoundBuffer::Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                          DWORD flags) {
  if (!part1 || !bytes1) return DSERR_INVALIDPARAM;
  *part1 = nullptr;
  *bytes1 = 0;
  if (part2) *part2 = nullptr;
  if (bytes2) *bytes2 = 0;
  if (primary_) return DSERR_PRIOLEVELNEEDED;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  // One lock at a time: there is a single scratch_ area, and a second Lock would resize it under
  // the pointers already handed out.
  if (locked_) return DSERR_INVALIDCALL;
  const std::uint32_t size = static_cast<std::uint32_t>(data_.size());
  // The whole-buffer flag wins if both flags are set. The write-cursor flag replaces only the
  // offset, by the same 10 ms rule as GetCurrentPosition, and keeps the caller's byte count.
  if (flags & DSBLOCK_ENTIREBUFFER) {
    offset = 0;
    bytes = size;
  } else if (flags & DSBLOCK_FROMWRITECURSOR) {
    const std::uint32_t p = PlayByte();
    offset = playing_ ? (p + (format_.nSamplesPerSec / 100u) * format_.nBlockAlign) % size : p;
  }
  if (offset >= size || bytes == 0 || bytes > size) return DSERR_INVALIDPARAM;
  if (m.Fail(OrvDSoundCall::Lock)) return DSERR_GENERIC;
  // Splits a range that runs past the end. With size 1000, offset 800 and bytes 300, the first
  // part is 200 bytes and the second 100 from the start. A caller who passes no second part gets
  // just the first 200.
  std::uint32_t n1 = std::min(bytes, size - offset);
  std::uint32_t n2 = (part2 && bytes2) ? bytes - n1 : 0;
  // The caller writes into a copy, so the mixer goes on reading the old data until Unlock. The
  // copy starts with the current contents, so bytes left alone are written back as they were at
  // Lock.
  scratch_.resize(static_cast<std::size_t>(n1) + n2);
  std::memcpy(scratch_.data(), data_.data() + offset, n1);
  if (n2) std::memcpy(scratch_.data() + n1, data_.data(), n2);
  locked_ = true;
  lockOffset_ = offset;
  lockBytes1_ = n1;
  lockBytes2_ = n2;
  *part1 = scratch_.data();
  *bytes1 = n1;
  if (n2) {
    *part2 = scratch_.data() + n1;
    *bytes2 = n2;
  }
  return DS_OK;
}

HRESULT SoundBuffer::Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) {
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  // The first pointer must be the one Lock returned, and the lock must still be open.
  if (!locked_ || part1 != scratch_.data()) return DSERR_INVALIDPARAM;
  // The caller may return smaller counts than were locked; larger ones are cut to the locked size,
  // so the copy stays inside both arrays.
  std::memcpy(data_.data() + lockOffset_, scratch_.data(), std::min(bytes1, lockBytes1_));
  if (part2 && lockBytes2_) std::memcpy(data_.data(), scratch_.data() + lockBytes1_, std::min(bytes2, lockBytes2_));
  locked_ = false;
  return DS_OK;
}

HRESULT SoundBuffer::Play(DWORD, DWORD, DWORD flags) {
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  // Catching up before the flag changes keeps the time already passed from being mixed as if the
  // buffer had been playing. The cursor is not moved: a stopped buffer resumes where it was, and a
  // second Play can only change looping.
  m.CatchUp();
  playing_ = true;
  looping_ = (flags & DSBPLAY_LOOPING) != 0;
  return DS_OK;
}

HRESULT SoundBuffer::SetCurrentPosition(DWORD position) {
  if (primary_) return DSERR_INVALIDCALL;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  if (position >= data_.size()) return DSERR_INVALIDPARAM;
  // Rounds down to a whole frame and clears the fraction: byte 10 with 4-byte frames becomes frame
  // 2, byte 8.
  position_ = static_cast<std::uint64_t>(position / format_.nBlockAlign) << 32;
  return DS_OK;
}

HRESULT SoundBuffer::SetVolume(LONG volume) {
  if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
  if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  // Sound up to this moment is mixed at the old volume before the new one takes effect.
  m.CatchUp();
  volume_ = volume;
  return DS_OK;
}

HRESULT SoundBuffer::Stop() {
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  // position_ is kept, so the next Play goes on from here; starting over takes a
  // SetCurrentPosition(0).
  playing_ = false;
  return DS_OK;
}

// Returns one sample scaled to -1 up to just below 1. The frame must be below frames_ and the
// channel below nChannels; neither is checked here.
float SoundBuffer::Sample(std::uint32_t frame, int channel) const {
  const std::uint8_t* p = data_.data() + static_cast<std::size_t>(frame) * format_.nBlockAlign;
  switch (format_.wBitsPerSample) {
    case 8: return (static_cast<int>(p[channel]) - 128) / 128.0f;
    case 16: {
      std::int16_t s;
      std::memcpy(&s, p + channel * 2, 2);
      return s / 32768.0f;
    }
    case 24: {
      const std::uint8_t* q = p + channel * 3;
      // The three bytes go into the top of a 32-bit value, and the shift down then copies the
      // sign: FF FF FF becomes 0xFFFFFF00 and then -1.
      const std::int32_t s = static_cast<std::int32_t>((q[0] << 8) | (q[1] << 16) | (q[2] << 24)) >> 8;
      return s / 8388608.0f;
    }
    default: {
      std::int32_t s;
      std::memcpy(&s, p + channel * 4, 4);
      return static_cast<float>(s / 2147483648.0);
    }
  }
}

// Adds this buffer's next frames to acc, which holds interleaved left and right floats, and moves
// the cursor along. It takes no lock itself and changes position_ and playing_, so the mixer lock
// must be held.
void SoundBuffer::MixInto(float* acc, std::uint32_t frames, const ListenerParams& listener) {
  if (!playing_ || primary_ || frames_ == 0) return;
  // Volume is in hundredths of a decibel: -600 gives 10^-0.3, about 0.5. The minimum is forced to
  // exactly zero, which lets the silent shortcut below apply.
  float gain = volume_ <= DSBVOLUME_MIN ? 0.0f : std::pow(10.0f, static_cast<float>(volume_) / 2000.0f);
  float left = gain, right = gain;
  if ((flags_ & DSBCAPS_CTRL3D) && current3D_.mode != DS3DMODE_DISABLE) {
    // Inverse-distance roll-off beyond the minimum distance, held at the maximum (or muted past it),
    // and a pan that lowers the far ear by up to 6 dB.
    const Params3D& p = current3D_;
    // A head-relative position is already measured from the listener, so nothing is subtracted.
    const Vec3 rel = p.mode == DS3DMODE_HEADRELATIVE ? p.position : Sub(p.position, listener.position);
    const float d = Length(rel);
    float att = 1.0f;
    if ((flags_ & DSBCAPS_MUTE3DATMAXDISTANCE) && d > p.maxDistance) {
      att = 0.0f;
    } else if (d > p.minDistance) {
      // With minimum 1 and maximum 10, a distance of 4 gives 0.25, and 50 is held at 0.1. Inside
      // the minimum the level stays full.
      att = p.minDistance / std::min(d, p.maxDistance);
    }
    float pan = 0.0f;
    // A sound exactly at the listener has no direction, so it stays centred and the division by d
    // is avoided.
    if (d > 0.0f) {
      Vec3 rightAxis;
      if (p.mode == DS3DMODE_HEADRELATIVE) {
        rightAxis = {1, 0, 0};
      } else {
        // With front (0,0,1) and top (0,1,0) this yields (1,0,0), the same right-hand axis as in
        // the head-relative case.
        rightAxis = Cross(listener.top, listener.front);
      }
      const float len = Length(rightAxis);
      // The axis need not have unit length, so the product is divided by both lengths, giving the
      // cosine of the angle. The clamp removes rounding just outside -1 to 1.
      if (len > 0.0f) pan = std::clamp(Dot(rel, rightAxis) / (len * d), -1.0f, 1.0f);
    }
    // Only the ear away from the sound is lowered: pan 1 gives left 0.5 and right 1, pan 0.5 gives
    // left 0.75.
    left = gain * att * (pan > 0 ? 1.0f - pan * 0.5f : 1.0f);
    right = gain * att * (pan < 0 ? 1.0f + pan * 0.5f : 1.0f);
  }
  const bool silent = left == 0.0f && right == 0.0f;
  const bool stereo = format_.nChannels == 2;
  for (std::uint32_t i = 0; i < frames; ++i) {
    const std::uint32_t index = static_cast<std::uint32_t>(position_ >> 32);
    // A silent buffer skips the sample work but still advances, so its cursor and its end come at
    // the same time as if it were heard.
    if (!silent) {
      // Linear interpolation between this frame and the next one that will sound.
      const float frac = static_cast<float>(static_cast<std::uint32_t>(position_)) / 4294967296.0f;
      // At the last frame a loop blends towards frame 0. A one-shot uses frames_ as a mark for no
      // next frame and fades towards zero.
      const std::uint32_t next = index + 1 < frames_ ? index + 1 : (looping_ ? 0 : frames_);
      for (int c = 0; c < 2; ++c) {
        // A mono source feeds channel 0 to both ears.
        const int ch = stereo ? c : 0;
        const float a = Sample(index, ch);
        const float b = next < frames_ ? Sample(next, ch) : 0.0f;
        const float v = frac == 0.0f ? a : a + (b - a) * frac;
        acc[i * 2 + c] += v * (c == 0 ? left : right);
      }
    }
    position_ += step_;
    if ((position_ >> 32) >= frames_) {
      if (looping_) {
        // Subtracting the length, rather than setting zero, keeps the overshoot: with 100 frames,
        // position 100.25 becomes 0.25, so the loop stays in time.
        position_ -= static_cast<std::uint64_t>(frames_) << 32;
      } else {
        // A one-shot ends at its last frame; its cursor comes back to the start.
        playing_ = false;
        position_ = 0;
        return;
      }
    }
  }
}

// ---- 3D facets ------------------------------------------------------------------------------------

HRESULT Buffer3D::QueryInterface(REFIID iid, LPVOID* out) { return owner_->QueryInterface(iid, out); }
// The facet has no count of its own: references on it keep the whole buffer alive, and the last
// Release through it deletes the buffer.
ULONG Buffer3D::AddRef() { return owner_->AddRef(); }
ULONG Buffer3D::Release() { return owner_->Release(); }

namespace {
// Applies one change to the pending set in both cases and to the current set only when immediate.
// Were pending skipped for an immediate change, the next commit would bring the old value back.
template <class F>
HRESULT Set3D(Params3D& pending, Params3D& current, DWORD apply, F set) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  set(pending);
  if (apply == DS3D_IMMEDIATE) set(current);
  return DS_OK;
}
}  // namespace

HRESULT Buffer3D::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  return Set3D(owner_->pending3D_, owner_->current3D_, apply, [&](Params3D& p) { p.position = {x, y, z}; });
}
HRESULT Buffer3D::SetMinDistance(D3DVALUE distance, DWORD apply) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
  return Set3D(owner_->pending3D_, owner_->current3D_, apply, [&](Params3D& p) { p.minDistance = distance; });
}
HRESULT Buffer3D::SetMaxDistance(D3DVALUE distance, DWORD apply) {
  if (!(distance > 0.0f)) return DSERR_INVALIDPARAM;
  return Set3D(owner_->pending3D_, owner_->current3D_, apply, [&](Params3D& p) { p.maxDistance = distance; });
}
HRESULT Buffer3D::SetMode(DWORD mode, DWORD apply) {
  // The modes run from 0 to DS3DMODE_DISABLE, so one upper bound covers them.
  if (mode > DS3DMODE_DISABLE) return DSERR_INVALIDPARAM;
  return Set3D(owner_->pending3D_, owner_->current3D_, apply, [&](Params3D& p) { p.mode = mode; });
}
// Reports the value in use; a deferred change does not show until it is committed.
HRESULT Buffer3D::GetMinDistance(D3DVALUE* distance) {
  if (!distance) return DSERR_INVALIDPARAM;
  Guard guard(GetMixer().lock);
  *distance = owner_->current3D_.minDistance;
  return DS_OK;
}
HRESULT Buffer3D::GetMaxDistance(D3DVALUE* distance) {
  if (!distance) return DSERR_INVALIDPARAM;
  Guard guard(GetMixer().lock);
  *distance = owner_->current3D_.maxDistance;
  return DS_OK;
}

HRESULT Listener::QueryInterface(REFIID iid, LPVOID* out) { return owner_->QueryInterface(iid, out); }
ULONG Listener::AddRef() { return owner_->AddRef(); }
ULONG Listener::Release() { return owner_->Release(); }

namespace {
// Works like Set3D, but on the one listener state held by the mixer, so listener facets of
// different primary buffers change the same values.
template <class F>
HRESULT SetListener(DWORD apply, F set) {
  if (apply != DS3D_IMMEDIATE && apply != DS3D_DEFERRED) return DSERR_INVALIDPARAM;
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  set(m.pendingListener);
  if (apply == DS3D_IMMEDIATE) set(m.listener);
  return DS_OK;
}
}  // namespace

HRESULT Listener::SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) {
  return SetListener(apply, [&](ListenerParams& l) { l.position = {x, y, z}; });
}
HRESULT Listener::SetOrientation(D3DVALUE fx, D3DVALUE fy, D3DVALUE fz, D3DVALUE tx, D3DVALUE ty, D3DVALUE tz,
                                 DWORD apply) {
  const Vec3 front{fx, fy, fz}, top{tx, ty, tz};
  // Parallel vectors leave no right-hand axis to pan along: front (0,0,1) with top (0,0,2) has a
  // zero cross product and is refused. The two need not be perpendicular or of unit length.
  if (Length(front) == 0.0f || Length(Cross(top, front)) == 0.0f) return DSERR_INVALIDPARAM;
  return SetListener(apply, [&](ListenerParams& l) {
    l.front = front;
    l.top = top;
  });
}
HRESULT Listener::SetDistanceFactor(D3DVALUE factor, DWORD apply) {
  if (!(factor > 0.0f)) return DSERR_INVALIDPARAM;
  return SetListener(apply, [&](ListenerParams& l) { l.distanceFactor = factor; });
}
HRESULT Listener::GetDistanceFactor(D3DVALUE* factor) {
  if (!factor) return DSERR_INVALIDPARAM;
  Guard guard(GetMixer().lock);
  *factor = GetMixer().listener.distanceFactor;
  return DS_OK;
}
HRESULT Listener::CommitDeferredSettings() {
  Mixer& m = GetMixer();
  Guard guard(m.lock);
  m.CatchUp();
  // Listener and buffers change within one hold of the lock, so no mix falls between them with
  // half of the settings applied.
  m.listener = m.pendingListener;
  for (SoundBuffer* b : m.buffers) b->Commit3D();
  return DS_OK;
}

}  // namespace orv_dsound

HRESULT OrvCreateDirectSoundInstance(LPUNKNOWN outer, REFIID iid, LPVOID* out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  if (!(iid == IID_IDirectSound8)) return E_NOINTERFACE;
  {
    auto& m = orv_dsound::GetMixer();
    std::lock_guard<std::mutex> guard(m.lock);
    // The hook is asked under the lock, and a refusal returns before a device is made.
    if (m.Fail(OrvDSoundCall::CreateDevice)) return DSERR_GENERIC;
  }
  *out = static_cast<IDirectSound8*>(new orv_dsound::Device);
  return S_OK;
}

HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer) {
  if (!out) return DSERR_INVALIDPARAM;
  *out = nullptr;
  void* created = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_DirectSound8, outer, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &created);
  if (FAILED(hr)) return hr;
  auto* ds = static_cast<IDirectSound8*>(created);
  hr = ds->Initialize(device);
  // A device that fails to initialize is released here, and the caller's pointer is still null
  // from the start of the call.
  if (FAILED(hr)) {
    ds->Release();
    return hr;
  }
  *out = ds;
  return DS_OK;
}
