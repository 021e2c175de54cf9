// Test and headless controls of the sound stand-in: injected failures of the calls the engine
// treats as fallible, and the mixer's clock modes. Any thread may call these; they take the
// mixer lock.
// Clock modes: with SDL output the device pulls the mix in real time; with ORV_VIRTUAL_CLOCK=1 (or
// when no output device opens) the mix follows the platform clock and is queued to the output
// (with SDL_AUDIODRIVER=disk it is written to SDL_DISKAUDIOFILE directly, exactly as mixed);
// with the manual clock the mix moves only when a test renders it.
#pragma once

#include <cstdint>

#include "platform/dsound.h"

enum class OrvDSoundCall {
  CreateDevice,         // CoCreateInstance / DirectSoundCreate8
  Initialize,           // IDirectSound8::Initialize
  CooperativePriority,  // SetCooperativeLevel(DSSCL_PRIORITY)
  CooperativeNormal,    // SetCooperativeLevel(DSSCL_NORMAL)
  CreatePrimary,        // CreateSoundBuffer of the primary buffer
  CreateBuffer,         // CreateSoundBuffer of a secondary buffer
  QueryListener,        // QueryInterface(IID_IDirectSound3DListener)
  QueryBuffer8,         // QueryInterface(IID_IDirectSoundBuffer8)
  Query3DBuffer,        // QueryInterface(IID_IDirectSound3DBuffer)
  Lock,                 // IDirectSoundBuffer::Lock
  Count
};

// The calls of that kind after the next `skip` ones fail, `count` times, with DSERR_GENERIC.
void OrvDSoundInjectFailure(OrvDSoundCall call, int skip = 0, int count = 1);
void OrvDSoundClearFailures();

// The output format of the mix: 44,100 Hz, two channels, signed 16-bit.
constexpr std::uint32_t kOrvMixRate = 44100;

// Manual clock: no output device is opened and the mix advances only through OrvDSoundRender.
// Set it before the device is initialised.
void OrvDSoundSetManualClock(bool manual);
bool OrvDSoundManualClock();
// Mixes `frames` stereo frames into out (may be null to discard) and advances every playing
// buffer's cursors by the same span.
void OrvDSoundRender(std::int16_t* out, std::uint32_t frames);
// Renders `frames` frames into a 16-bit stereo 44.1 kHz WAV file; false when it cannot be written.
bool OrvDSoundRenderWav(const char* path, std::uint32_t frames);
// Frames mixed since the process started.
std::uint64_t OrvDSoundFramesMixed();
// Secondary buffers alive now.
int OrvDSoundLiveBuffers();
