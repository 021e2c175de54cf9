// CTextureManager: the one owner of Direct3D textures. Everything else holds texture handles (0 = no
// texture). Named textures are shared by lower-cased file name with a reference count; a file is
// loaded at once or on the loader thread, and released textures can be freed on the release thread
// without waiting for the device. Lock order: manager lock, then the handle table's lock; manager
// lock, then release-queue lock; the request-queue lock and the device lock are never held together
// with the manager lock. The stage cache belongs to the drawing thread (device lock held).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

#include "framework/core/critical_section.h"
#include "framework/core/handle_manager.h"
#include "framework/core/handles.h"
#include "framework/core/resource_name_table.h"
#include "framework/core/worker_thread.h"
#include "platform/d3d9.h"

class ITextRasterizer;

class CTextureManager {
 public:
  struct TEXTURE_INFO {
    // A 2D texture, or the cube texture of a cube-map DDS file; null while loading, after a failure
    // and after release.
    IDirect3DBaseTexture9* texture;
    std::uint16_t width;  // the image's size, not squared for square-only devices
    std::uint16_t height;
    std::uint8_t state;  // kLoading, kReady or kReleased
    bool cube;
  };
  static constexpr std::uint8_t kLoading = 0, kReady = 1, kReleased = 3;

  CTextureManager();
  ~CTextureManager();
  CTextureManager(const CTextureManager&) = delete;
  CTextureManager& operator=(const CTextureManager&) = delete;

  TextureHandle Load(const char* name);
  TextureHandle RequestLoad(const char* name);
  TextureHandle CreateTexture(int width, int height, D3DPOOL pool);
  // Adopts the reference (render targets made elsewhere); 0 when the table is full.
  TextureHandle AddTexture(IDirect3DTexture9* texture);
  TextureHandle CreateTextTexture(const char* text, ITextRasterizer* font);
  bool Release(TextureHandle handle);
  bool RequestRelease(TextureHandle handle);
  bool Unload(TextureHandle handle);
  // Swaps the texture objects (and sizes) of two live handles, so that whoever holds a handle sees
  // the other's texture from now on (a render target recreated after a device reset). False when
  // either handle is not live.
  bool ExchangeTextures(TextureHandle a, TextureHandle b);
  void SetTexture(DWORD stage, TextureHandle handle);
  void RenderText(TextureHandle handle, const char* text, ITextRasterizer* font, int x, int y, int* outWidth,
                  int* outHeight);

  void StartThreads();
  // Clears the running flag, wakes both threads and joins them; each finishes its queue first.
  void StopThreads();

  // The slot of a handle, or null (the handle table's Get).
  TEXTURE_INFO* Get(TextureHandle handle) { return table_.Get(handle.Value()); }
  // The 2D texture of a handle, or null (also for cube textures).
  IDirect3DTexture9* GetTexture2D(TextureHandle handle);
  // Forgets what a stage holds (the renderer after a reset; DrawLines after unbinding stage 0).
  void ClearStage(DWORD stage) {
    if (stage < 8) stages_[stage] = 0;
  }
  TextureHandle GetStage(DWORD stage) const { return TextureHandle{stage < 8 ? stages_[stage].load() : 0u}; }
  // Requests not yet taken by the loader; read without a lock by the World's loading state.
  std::uint32_t GetRequestCount() const { return requestCount_.load(); }
  std::uint32_t GetReleaseQueueLength();
  // Slots the handle table has made so far (it reuses freed ones): a count that only grows when
  // more textures are alive at once than ever before.
  std::uint32_t HandleSlots() { return table_.Size(); }

 private:
  struct Request {
    std::string name;
    std::uint32_t handle;
  };
  static void LoaderEntry(void* self);
  static void ReleaseEntry(void* self);
  void LoaderLoop();
  void ReleaseLoop();
  void UnbindEverywhere(std::uint32_t handle);
  bool FileExistsForLoad(const char* name);

  CHandleManager<TEXTURE_INFO> table_;
  ResourceNameTable names_;
  // Bound by the drawing thread; Release and Unload on other threads clear entries too.
  std::atomic<std::uint32_t> stages_[8] = {};
  CWorkerThread loader_, releaser_;
  QV::CCriticalSection managerLock_, requestLock_, releaseLock_;
  std::deque<Request> requests_;
  std::atomic<std::uint32_t> requestCount_{0};
  std::deque<IDirect3DBaseTexture9*> releases_;
};

extern CTextureManager g_TextureManager;

// File loaders: D3D_OK with the texture, or D3DERR_INVALIDCALL (or the device's error).
HRESULT CreateTextureFromDds(const char* name, IDirect3DBaseTexture9** texture, bool* cube, int* width, int* height);
HRESULT CreateTextureFromBitmap(const char* name, IDirect3DBaseTexture9** texture, int* width, int* height);
// PNG files of any colour type, as A8R8G8B8.
HRESULT CreateTextureFromPng(const char* name, IDirect3DBaseTexture9** texture, int* width, int* height);
HRESULT RenderTextToNewTexture(int width, int height, ITextRasterizer* font, const char* text,
                               IDirect3DTexture9** texture);
