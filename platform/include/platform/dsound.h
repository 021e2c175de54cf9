// DirectSound 8 stand-in: the device, secondary and primary buffers, 3D buffers and the listener,
// declared here in our own words and implemented as a software mixer that outputs through SDL2 audio.
// Every object is reference counted; interfaces of one object share its count. Any thread may call
// any method: one mixer lock guards all buffer state, and the mixer reads buffer memory only under it.
// 3D settings made with DS3D_DEFERRED wait for the listener's CommitDeferredSettings.
#pragma once

#include "platform/com.h"
#include "platform/win32_types.h"

// ---- wave formats ---------------------------------------------------------------------------------
#define WAVE_FORMAT_PCM 1

#pragma pack(push, 1)
// 18 bytes, as files and the players store it.
struct WAVEFORMATEX {
  WORD wFormatTag;
  WORD nChannels;
  DWORD nSamplesPerSec;
  DWORD nAvgBytesPerSec;
  WORD nBlockAlign;
  WORD wBitsPerSample;
  WORD cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

// ---- results --------------------------------------------------------------------------------------
#define DS_OK S_OK
#define DSERR_GENERIC E_FAIL
#define DSERR_INVALIDPARAM E_INVALIDARG
#define DSERR_OUTOFMEMORY E_OUTOFMEMORY
#define DSERR_NOINTERFACE E_NOINTERFACE
#define DSERR_ALLOCATED (static_cast<HRESULT>(0x8878000Au))
#define DSERR_CONTROLUNAVAIL (static_cast<HRESULT>(0x8878001Eu))
#define DSERR_INVALIDCALL (static_cast<HRESULT>(0x88780032u))
#define DSERR_PRIOLEVELNEEDED (static_cast<HRESULT>(0x88780046u))
#define DSERR_BADFORMAT (static_cast<HRESULT>(0x88780064u))
#define DSERR_NODRIVER (static_cast<HRESULT>(0x88780078u))
#define DSERR_ALREADYINITIALIZED (static_cast<HRESULT>(0x88780082u))
#define DSERR_UNINITIALIZED (static_cast<HRESULT>(0x887800AAu))

// ---- constants ------------------------------------------------------------------------------------
#define DSSCL_NORMAL 0x00000001u
#define DSSCL_PRIORITY 0x00000002u
#define DSSCL_EXCLUSIVE 0x00000003u
#define DSSCL_WRITEPRIMARY 0x00000004u

#define DSBCAPS_PRIMARYBUFFER 0x00000001u
#define DSBCAPS_STATIC 0x00000002u
#define DSBCAPS_LOCHARDWARE 0x00000004u
#define DSBCAPS_LOCSOFTWARE 0x00000008u
#define DSBCAPS_CTRL3D 0x00000010u
#define DSBCAPS_CTRLFREQUENCY 0x00000020u
#define DSBCAPS_CTRLPAN 0x00000040u
#define DSBCAPS_CTRLVOLUME 0x00000080u
#define DSBCAPS_CTRLPOSITIONNOTIFY 0x00000100u
#define DSBCAPS_STICKYFOCUS 0x00004000u
#define DSBCAPS_GLOBALFOCUS 0x00008000u
#define DSBCAPS_GETCURRENTPOSITION2 0x00010000u
#define DSBCAPS_MUTE3DATMAXDISTANCE 0x00020000u
#define DSBCAPS_LOCDEFER 0x00040000u

#define DSBPLAY_LOOPING 0x00000001u
#define DSBSTATUS_PLAYING 0x00000001u
#define DSBSTATUS_BUFFERLOST 0x00000002u
#define DSBSTATUS_LOOPING 0x00000004u

#define DSBLOCK_FROMWRITECURSOR 0x00000001u
#define DSBLOCK_ENTIREBUFFER 0x00000002u

#define DSBSIZE_MIN 4u
#define DSBSIZE_MAX 0x0FFFFFFFu
#define DSBVOLUME_MIN (-10000)
#define DSBVOLUME_MAX 0

#define DS3D_IMMEDIATE 0x00000000u
#define DS3D_DEFERRED 0x00000001u
#define DS3DMODE_NORMAL 0x00000000u
#define DS3DMODE_HEADRELATIVE 0x00000001u
#define DS3DMODE_DISABLE 0x00000002u
#define DS3D_DEFAULTMINDISTANCE 1.0f
#define DS3D_DEFAULTMAXDISTANCE 1000000000.0f
#define DS3D_DEFAULTDISTANCEFACTOR 1.0f

using D3DVALUE = float;
using LPCGUID = const GUID*;

// Identifiers of the classes and interfaces, with their documented values.
inline constexpr GUID kOrvGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
#define GUID_NULL kOrvGuidNull
inline constexpr GUID CLSID_DirectSound8 = {
    0x3901CC3F, 0x84B5, 0x4FA4, {0xBA, 0x35, 0xAA, 0x81, 0x72, 0xB8, 0xA0, 0x9B}};
inline constexpr GUID IID_IDirectSound8 = {
    0xC50A7E93, 0xF395, 0x4834, {0x9E, 0xF6, 0x7F, 0xA9, 0x9D, 0xE5, 0x09, 0x66}};
inline constexpr GUID IID_IDirectSoundBuffer = {
    0x279AFA85, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectSoundBuffer8 = {
    0x6825A449, 0x7524, 0x4D82, {0x92, 0x0F, 0x50, 0xE3, 0x6A, 0xB3, 0xAB, 0x1E}};
inline constexpr GUID IID_IDirectSound3DListener = {
    0x279AFA84, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr GUID IID_IDirectSound3DBuffer = {
    0x279AFA86, 0x4981, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
#define IID_IDirectSound3DListener8 IID_IDirectSound3DListener
#define IID_IDirectSound3DBuffer8 IID_IDirectSound3DBuffer

struct DSBUFFERDESC {
  DWORD dwSize;  // sizeof(DSBUFFERDESC)
  DWORD dwFlags;
  DWORD dwBufferBytes;  // 0 for the primary buffer
  DWORD dwReserved;
  LPWAVEFORMATEX lpwfxFormat;  // null for the primary buffer
  GUID guid3DAlgorithm;
};
using LPCDSBUFFERDESC = const DSBUFFERDESC*;

// ---- interfaces -----------------------------------------------------------------------------------
// The reference-counted base of the sound interfaces is the shared interface root.
using IDirectSoundUnknown = IUnknown;

struct IDirectSoundBuffer : IDirectSoundUnknown {
  // Cursors in bytes from the buffer's start; write is where data may safely go next.
  virtual HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) = 0;
  virtual HRESULT GetStatus(LPDWORD status) = 0;
  virtual HRESULT GetVolume(LPLONG volume) = 0;
  virtual HRESULT GetFormat(LPWAVEFORMATEX format, DWORD size, LPDWORD written) = 0;
  // One or two parts (the second when the span wraps past the end); Unlock commits them.
  virtual HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* part1, LPDWORD bytes1, LPVOID* part2, LPDWORD bytes2,
                       DWORD flags) = 0;
  virtual HRESULT Play(DWORD reserved, DWORD priority, DWORD flags) = 0;
  virtual HRESULT SetCurrentPosition(DWORD position) = 0;
  // Hundredths of a decibel, DSBVOLUME_MIN (silence) to DSBVOLUME_MAX.
  virtual HRESULT SetVolume(LONG volume) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Unlock(LPVOID part1, DWORD bytes1, LPVOID part2, DWORD bytes2) = 0;

 protected:
  ~IDirectSoundBuffer() = default;
};
struct IDirectSoundBuffer8 : IDirectSoundBuffer {
 protected:
  ~IDirectSoundBuffer8() = default;
};
using LPDIRECTSOUNDBUFFER = IDirectSoundBuffer*;
using LPDIRECTSOUNDBUFFER8 = IDirectSoundBuffer8*;

struct IDirectSound3DBuffer : IDirectSoundUnknown {
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetMinDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetMaxDistance(D3DVALUE distance, DWORD apply) = 0;
  virtual HRESULT SetMode(DWORD mode, DWORD apply) = 0;
  // The values in effect (deferred ones count once committed).
  virtual HRESULT GetMinDistance(D3DVALUE* distance) = 0;
  virtual HRESULT GetMaxDistance(D3DVALUE* distance) = 0;

 protected:
  ~IDirectSound3DBuffer() = default;
};
using IDirectSound3DBuffer8 = IDirectSound3DBuffer;
using LPDIRECTSOUND3DBUFFER = IDirectSound3DBuffer*;
using LPDIRECTSOUND3DBUFFER8 = IDirectSound3DBuffer8*;

struct IDirectSound3DListener : IDirectSoundUnknown {
  virtual HRESULT SetPosition(D3DVALUE x, D3DVALUE y, D3DVALUE z, DWORD apply) = 0;
  virtual HRESULT SetOrientation(D3DVALUE frontX, D3DVALUE frontY, D3DVALUE frontZ, D3DVALUE topX, D3DVALUE topY,
                                 D3DVALUE topZ, DWORD apply) = 0;
  // Metres per unit; only Doppler would depend on it, and no velocities exist here.
  virtual HRESULT SetDistanceFactor(D3DVALUE factor, DWORD apply) = 0;
  virtual HRESULT GetDistanceFactor(D3DVALUE* factor) = 0;
  // Applies every deferred setting of the listener and of every 3D buffer at once.
  virtual HRESULT CommitDeferredSettings() = 0;

 protected:
  ~IDirectSound3DListener() = default;
};
using IDirectSound3DListener8 = IDirectSound3DListener;
using LPDIRECTSOUND3DLISTENER = IDirectSound3DListener*;
using LPDIRECTSOUND3DLISTENER8 = IDirectSound3DListener8*;

struct IDirectSound8 : IDirectSoundUnknown {
  virtual HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* out, LPUNKNOWN outer) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
  // Opens the output; device null means the default one.
  virtual HRESULT Initialize(LPCGUID device) = 0;

 protected:
  ~IDirectSound8() = default;
};
using LPDIRECTSOUND8 = IDirectSound8*;

// Creates an initialised device (device null: the default output).
HRESULT DirectSoundCreate8(LPCGUID device, LPDIRECTSOUND8* out, LPUNKNOWN outer);
// The sound device's factory for CoCreateInstance (asked as IID_IDirectSound8; it still needs
// Initialize), registered by this header.
HRESULT OrvCreateDirectSoundInstance(LPUNKNOWN outer, REFIID iid, LPVOID* out);
inline const bool g_OrvDirectSoundRegistered = OrvRegisterComClass(CLSID_DirectSound8, &OrvCreateDirectSoundInstance);
