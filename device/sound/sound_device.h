// The process-wide sound device (device object, primary buffer, 3D listener), secondary-buffer
// creation with its error boxes, and the one rule that turns a volume factor into an attenuation.
// The device is created on the main thread before any sound thread starts and released after they
// stop; in between any thread may read the pointers (the interfaces are thread-safe).
#pragma once

#include <cstdint>

#include "platform/dsound.h"
#include "platform/win32.h"

struct CSoundDevice {
  IDirectSound8* directSound = nullptr;  // null while sound is off or creation failed
  IDirectSoundBuffer* primaryBuffer = nullptr;
  IDirectSound3DListener8* listener = nullptr;  // null unless 3D was asked for
};
extern CSoundDevice g_SoundDevice;

// Bit 0 of flags asks for 3D sound (primary buffer with 3D and volume control, and the listener).
bool CreateDirectSound(HWND window, std::uint32_t flags);
// Releases listener, primary buffer and device, each only when held; safe to call twice.
void ReleaseDirectSound();
// A secondary buffer's IDirectSoundBuffer8. Without a device it fails quietly (sound is off).
HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer8** out);
// Hundredths of a decibel for a volume factor: -10000 at or below 0.002, 0 at or above 1.
int VolumeToAttenuation(float volume);

// The caption of every box of the sound device and its buffers.
inline constexpr const char* kDSoundErrorCaption = "DSound-Error";
