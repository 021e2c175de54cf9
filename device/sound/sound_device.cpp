/*
 * Brings up the DirectSound device and its primary buffer, hands out secondary buffers and
 * converts volume factors to hundredths of a decibel. CreateDirectSound fills g_SoundDevice step
 * by step and stops with a message box at the first step that fails; ReleaseDirectSound gives the
 * objects back in reverse order. CreateSoundBuffer needs the device pointer, so it can succeed
 * only between the two.
 */
#include "device/sound/sound_device.h"

#include <algorithm>
#include <cmath>

CSoundDevice g_SoundDevice;

namespace {
void DSoundError(const char* text) { MessageBoxA(nullptr, text, kDSoundErrorCaption, MB_OK); }
}  // namespace

bool CreateDirectSound(HWND window, std::uint32_t flags) {
  CSoundDevice& d = g_SoundDevice;
  void* created = nullptr;
  if (FAILED(CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_IDirectSound8, &created))) {
    DSoundError("DirectSoundオブジェクトの作成に失敗");
    return false;
  }
  d.directSound = static_cast<IDirectSound8*>(created);
  if (FAILED(d.directSound->Initialize(nullptr))) {
    DSoundError("DirectSoundオブジェクトの初期化に失敗");
    return false;
  }
  // The normal level is tried only after the priority level was refused, so the box appears only
  // when both fail.
  if (FAILED(d.directSound->SetCooperativeLevel(window, DSSCL_PRIORITY)) &&
      FAILED(d.directSound->SetCooperativeLevel(window, DSSCL_NORMAL))) {
    DSoundError("協調レベルの設定に失敗");
    return false;
  }
  const bool want3D = (flags & 1u) != 0;
  DSBUFFERDESC desc{};
  desc.dwSize = sizeof(DSBUFFERDESC);
  // The listener is queried from the primary buffer further down, which DirectSound allows only
  // with DSBCAPS_CTRL3D.
  desc.dwFlags = want3D ? (DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE | DSBCAPS_CTRL3D | DSBCAPS_CTRLVOLUME)
                        : (DSBCAPS_PRIMARYBUFFER | DSBCAPS_LOCSOFTWARE);
  desc.guid3DAlgorithm = GUID_NULL;
  if (FAILED(d.directSound->CreateSoundBuffer(&desc, &d.primaryBuffer, nullptr))) {
    d.primaryBuffer = nullptr;
    DSoundError("プライマリサウンドバッファの生成に失敗");
    return false;
  }
  if (want3D) {
    void* listener = nullptr;
    if (FAILED(d.primaryBuffer->QueryInterface(IID_IDirectSound3DListener, &listener))) {
      DSoundError("リスナの生成に失敗");
      return false;
    }
    d.listener = static_cast<IDirectSound3DListener8*>(listener);
  }
  // A playing primary buffer keeps the mixer running between sounds; DirectSound requires the
  // looping flag for it.
  d.primaryBuffer->Play(0, 0, DSBPLAY_LOOPING);
  return true;
}

void ReleaseDirectSound() {
  CSoundDevice& d = g_SoundDevice;
  if (d.listener) {
    d.listener->Release();
    d.listener = nullptr;
  }
  if (d.primaryBuffer) {
    d.primaryBuffer->Release();
    d.primaryBuffer = nullptr;
  }
  if (d.directSound) {
    d.directSound->Release();
    d.directSound = nullptr;
  }
}

HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** out) {
  *out = nullptr;
  if (!g_SoundDevice.directSound) return DSERR_UNINITIALIZED;
  IDirectSoundBuffer* temporary = nullptr;
  const HRESULT hr = g_SoundDevice.directSound->CreateSoundBuffer(desc, &temporary, nullptr);
  if (FAILED(hr)) {
    DSoundError("テンポラリバッファの生成に失敗");
    return hr;
  }
  void* buffer8 = nullptr;
  const HRESULT query = temporary->QueryInterface(IID_IDirectSoundBuffer8, &buffer8);
  // The query took its own reference, so the buffer outlives this release; if the query failed,
  // this release frees it.
  temporary->Release();
  *out = SUCCEEDED(query) ? static_cast<IDirectSoundBuffer8*>(buffer8) : nullptr;
  return query;
}

int VolumeToAttenuation(float volume) {
  // Also silences a NaN factor.
  if (!(volume > 0.002f)) return DSBVOLUME_MIN;
  // Halving the factor takes off about 10 dB: 0.5 has the logarithm -0.30103, times 3322 is
  // -1000.02, cut to -1000; 0.25 gives -2000.
  const float log = static_cast<float>(std::log10(static_cast<double>(volume)));
  const float hundredths = log * 3322.0f;
  if (hundredths <= static_cast<float>(DSBVOLUME_MIN)) return DSBVOLUME_MIN;
  return std::clamp(static_cast<int>(hundredths), DSBVOLUME_MIN, DSBVOLUME_MAX);
}
