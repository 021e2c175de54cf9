// Test controls of the Direct3D stand-in: make the calls the engine must survive fail on demand,
// simulate device loss, change reported capabilities and display modes, and record the state calls
// a device receives. Tests set them from their own thread between device calls; the stand-in reads
// them under its own lock. OrvD3D9ResetHooks puts everything back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/d3d9types.h"

struct OrvD3D9Hooks {
  bool failCreate9 = false;                       // Direct3DCreate9 returns null
  bool failDisplayMode = false;                   // GetAdapterDisplayMode fails
  unsigned failCreateDeviceMask = 0;              // bit 0: HAL+hardware VP, bit 1: HAL+software VP, bit 2: REF
  int failResetCount = 0;                         // the next N device Resets fail
  int failLockCount = 0;                          // the next N texture/surface/buffer locks fail
  int failCreateTextureCount = 0;                 // the next N texture creations fail (out of video memory)
  int failRenderTargetDataCount = 0;              // the next N GetRenderTargetData calls fail (driver error)
  int presentStillDrawingCount = 0;               // the next N Presents answer D3DERR_WASSTILLDRAWING
  bool squareOnly = false;                        // caps report D3DPTEXTURECAPS_SQUAREONLY
  bool disableS3tc = false;                       // decode DXT on the CPU as on a driver without S3TC
  UINT displayWidth = 1280, displayHeight = 720;  // adapter 0's desktop mode
};

// The hooks the stand-in reads; tests change fields directly.
OrvD3D9Hooks& OrvD3D9GetHooks();
void OrvD3D9ResetHooks();

// Device loss: the device reports D3DERR_DEVICELOST until OrvD3D9SetDeviceLost(device, false), then
// D3DERR_DEVICENOTRESET until a Reset succeeds.
struct IDirect3DDevice9;
void OrvD3D9SetDeviceLost(IDirect3DDevice9* device, bool lost);

// One state call a device received.
struct OrvD3D9StateCall {
  enum Kind : std::uint8_t { RenderState, TextureStage, Sampler, Texture, Fvf } kind;
  DWORD stage;  // stage or sampler; 0 for render states and FVF
  DWORD state;  // the state type; 0 for Texture and Fvf
  DWORD value;  // the value; for Texture 1 when a texture was bound, 0 for null
  bool operator==(const OrvD3D9StateCall&) const = default;
};
// Starts (or stops) recording the state calls of every device; Take returns and clears the record.
void OrvD3D9RecordStateCalls(bool on);
std::vector<OrvD3D9StateCall> OrvD3D9TakeStateCalls();

// Read back the device's current render target 0 as 0xAARRGGBB pixels, row 0 at the top
// (a synchronous read of what has been drawn so far).
bool OrvD3D9ReadRenderTarget(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, UINT* width, UINT* height);
// Direct3D objects alive in the process (Direct3D, devices, swap chains, textures, buffers, vertex
// declarations, shaders), each with the GL objects behind it.
std::size_t OrvD3D9LiveObjects();
// Number of frames presented by the device since creation.
std::uint64_t OrvD3D9PresentedFrames(IDirect3DDevice9* device);
