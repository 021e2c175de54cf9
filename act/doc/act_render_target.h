// CActRenderTarget: an image resource whose texture is a render target of its own size. It is drawn
// from like an image, drawn into by the player (its render target, layer snapshots), copies the back
// buffer on request while in capture mode, and follows device loss: the texture is recreated under
// the same handle after a reset, with the contents of the system-memory backup when one was saved.
// Clones borrow the texture and never release it or join the restore protocol. Created and
// scripted on the script thread; Capture, OnLost and OnReset run under the device lock.
#pragma once

#include <cstdint>
#include <string>

#include "act/doc/act_resource.h"

class CActRenderTarget : public CActResource2D {
 public:
  bool captureRequested = false;  // set by the script's "SetCapture"; the next Capture clears it
  bool captureMode = false;       // set by BeginCapture: the target mirrors the back buffer on request
  TextureHandle backupTexture;    // system-memory copy of the contents (SaveContents)

  CActRenderTarget() = default;
  ~CActRenderTarget() override;

  bool Write(ByteWriter& stream) override;
  bool Read(BoundedReader& stream, std::uint32_t version) override;
  NamespaceProperty::IPropertyBinder* GetBinder() const override;
  HRESULT RegisterScriptClass(HSQUIRRELVM vm) override;
  HRESULT BindScriptAs(const Sqrat::Object& object, const char* name) override;
  HRESULT BindScript(const Sqrat::Object& table, const char* name) override;
  CActResource* Clone() override;
  std::string GetSourceName() override { return "@RenderTarget VRAM"; }
  void Capture() override;

  // Replaces the texture by a new render target of that size (a size below 1 makes a one-pixel
  // texture; the image size stays as given). Always true: a failed creation leaves handle 0.
  bool Create(std::int32_t width, std::int32_t height);
  // Enters capture mode at the back buffer's size; false only when there is no back buffer.
  bool BeginCapture();
  // Copies the contents into the system-memory backup that a reset restores. Always true.
  bool SaveContents();
  void OnLost();
  void OnReset();
  // Whether this object is registered with the device's restore protocol (at most once).
  bool IsRegisteredForRestore() const { return registered_; }

 private:
  void RegisterRestore();
  void UnregisterRestore();

  bool registered_ = false;
};
