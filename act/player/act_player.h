// CActPlayer: runs one Act for scripts. It is given the Act as loaded (owned by the Act manager) and
// never changes it but for device loss and reset; a stage plays on a staged copy that BeginStage
// clones from it, binds into the Act's script table and initialises. While staging, the Act manager
// steps it once per game tick (SetCurrentFrame, Update) and draws it once per drawn frame
// (PrepareDraw outside the scene, Render inside it).
//
// Threads and locks: scripts and the ticks run on the game thread, the drawing on the drawing
// thread. Lock order: the device lock before layerLock; pendingLock before drawSideLock; layerLock
// is never held with the other two. Script-side queuing takes only pendingLock; the draw side takes
// layerLock and drawSideLock one after the other. staging, suspended and the staged copy are
// changed and read under the device lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "act/doc/act.h"
#include "act/doc/act_render_target.h"
#include "act/doc/script_instances.h"
#include "device/draw2d/sprite.h"
#include "framework/core/critical_section.h"
#include "framework/script/sqrat_object.h"
#include "platform/d3d9.h"
#include "platform/win32_kernel.h"
#include "platform/win32_types.h"

// One command the script queued: a blit of a resource's rectangle, or a screen line.
struct BlitCommand {
  enum Kind : std::int32_t { kBlit = 0, kLine = 1 };
  std::int32_t kind = kBlit;
  std::int32_t blend = 1;    // 0..5; other values draw as 0
  float alpha = 0.0f;        // blits: 0..1
  float x = 0.0f, y = 0.0f;  // blit destination, or line start
  std::int32_t srcX = 0, srcY = 0;
  std::int32_t srcWidth = 0, srcHeight = 0;
  float endX = 0.0f, endY = 0.0f;  // line end
  std::int32_t dstWidth = 0, dstHeight = 0;
  std::int32_t pixelShader = -1;  // blits: index of a pixel shader, -1 none
  D3DCOLOR color = 0;             // lines: ARGB
  TextureHandle texture;
  std::shared_ptr<CActResource> resource;  // keeps the source alive while the command exists
  std::int32_t order = 0;                  // negative: drawn under the layers; 0 or more: over them
};

// A command with the sprite the draw preparation built from it (blits only).
struct CommandSprite {
  BlitCommand command;
  CSpriteEx sprite;
};

// A layer to draw: the handle keeps the layer alive while the entry exists.
struct DrawableEntry {
  std::shared_ptr<CActLayer> layer;
  CActLayerLayout* layout = nullptr;  // the active key's, not owned
};

// A run of commands drawn by one call: a line and the lines of its blend mode that follow it, or a
// single blit. firstNegative: the order of its first command is negative.
struct CommandBatch {
  std::size_t first = 0;
  std::size_t count = 0;
  bool firstNegative = false;
};
std::vector<CommandBatch> SplitCommandBatches(const std::vector<CommandSprite>& sprites);

class CActPlayer {
 public:
  static constexpr std::size_t kCommandRoom = 1024;
  // Fields of the staged copy behind the script variables of the same names.
  enum ActVariable {
    kMarginLeft,
    kMarginRight,
    kMarginTop,
    kMarginBottom,
    kOffsetX,
    kOffsetY,
    kVisible,
    kResolutionMs,
    kScreenWidth,
    kScreenHeight,
    kStName,
    kTemplateLayerID,
    kActVariableCount
  };

  // loadedActRef points at the holder of the loaded Act (the Act manager's record), not owned.
  explicit CActPlayer(CAct* const* loadedActRef);
  ~CActPlayer();
  CActPlayer(const CActPlayer&) = delete;
  CActPlayer& operator=(const CActPlayer&) = delete;

  // Attaches to vm's root table: creates root[stName] (the Act table), runs the Act script and its
  // OnCreate. E_FAIL when the name is taken or empty; such a player can never stage.
  HRESULT AttachToVM(HSQUIRRELVM vm);
  HRESULT Attach(const Sqrat::Object& rootTable);
  HRESULT Detach();

  // Start time ms >= 0 sets that frame on the loaded Act before it is cloned; -1 keeps the time.
  HRESULT BeginStage(std::int32_t startTimeMs);
  HRESULT EndStage();
  HRESULT SetCurrentFrame(std::int32_t frame);
  HRESULT SetCurrentTime(std::int32_t ms) { return SetCurrentFrame(ms / Resolution()); }
  HRESULT IncrementFrame() {
    return SetCurrentFrame(
        static_cast<std::int32_t>((static_cast<std::int64_t>(timeMs) + Resolution()) / Resolution()));
  }
  std::int32_t GetCurrentFrame() const { return timeMs / Resolution(); }
  std::int32_t GetCurrentTime() const { return timeMs; }
  // The per-tick update: command hand-over, deferred layer deletion, the scripts' Update.
  HRESULT Update();

  // The staged copy's layer while staging, else the loaded Act's; null outside the vector.
  CActLayer* GetLayer(int index) const;
  // The first key of that layer holding the current frame, or null.
  CActKey* GetActiveKey(int index) const;

  // Drawing thread: outside the scene, then inside it with the letterbox offset.
  HRESULT PrepareDraw();
  HRESULT Render(float verticalOffset);

  // Renders into the image's texture instead of the back buffer (cleared to opaque black every frame,
  // no letterbox offset); null renders to the back buffer again. Only an image resource or a render
  // target is taken; the player keeps a weak handle, so a resource deleted since is not used.
  void SetRenderTarget(CActResource* target);

  // Script-side queuing (pendingLock only).
  void QueueCommand(BlitCommand command);
  // Hands a layer the script deleted to the draw side's keeping until it has provably let go of it.
  void DeferLayerDeletion(std::shared_ptr<CActLayer> layer);

  // Layers of the staged copy. The layer gets the next layer ID, a key over frame 0 with the given
  // layout (owned from here on, also on failure) and its script binding; null when not staging or
  // when the Act has no script table. front: index 0 (drawn last), else appended.
  CActLayer* CreateLayer(const std::string& name, bool front, CActLayerLayout* layout);
  // The layer's index in the staged copy, -1 when absent; 0 when not staging.
  int GetLayerOrder(const CActLayer* layer) const;
  // Exchanges two layers (and with them their subtrees); false for a bad or equal index, or when
  // one is an ancestor of the other.
  bool SwapLayer(int a, int b);
  // Removes the layer and its subtree from the staged copy; the layer itself is kept until the draw
  // side has let go of it.
  void DeleteLayer(const CActLayer* layer);

  // Resources of the staged copy, named "res" and their address, with the next resource ID, bound
  // into the Act's resource table. Null on failure (and nothing is left in the copy).
  CActResource2D* CreateResource2D(const std::string& fileName);
  CActRenderTarget* CreateBackbufferSnap();
  CActRenderTarget* CreateLayerSnap(CActLayer* layer);
  void DeleteResource(const CActResource* resource);

  // File search below the game folder: ids from 1, never reused; 0 when nothing matched or the
  // pattern leaves the folder (absolute, a drive, or a ".." component).
  std::int32_t FindFirst(const std::string& pattern);
  bool FindNext(std::int32_t id);
  bool FindEnd(std::int32_t id);
  // The last file found by that search, or null for an unknown id.
  const char* FindFileName(std::int32_t id) const;

  // Pixel shaders from assembly text: the index, or -1 for any failure.
  std::int32_t CreatePixelShader(const std::string& text);
  HRESULT ReleasePixelShader(std::int32_t index);
  // The previous index, or E_FAIL (nothing changed) unless 0 <= index < the table size.
  std::int32_t SetCurrentPixelShader(std::int32_t index);
  std::int32_t CurrentPixelShader() const { return currentPixelShader_; }

  // Drops every queued and prepared command and the Acts' images; Resume reloads the staged copy's.
  void Suspend();
  void Resume();
  bool IsActive() const { return staging && !suspended; }

  CAct* LoadedAct() const { return loadedActRef_ ? *loadedActRef_ : nullptr; }
  CAct* StagedAct() const { return stagedAct_.get(); }
  // The Act the clock steps: the staged copy while staging, else the loaded Act.
  CAct* CurrentAct() const;
  bool IsAttached() const { return attached_; }
  const std::string& ActName() const { return actName_; }
  HSQUIRRELVM VM() const { return vm_; }
  std::vector<CommandSprite> CommandSprites() const { return commandSprites_; }
  std::size_t DrawableCount() const { return drawables_.size(); }
  std::size_t DeferredLayerCount() const { return deferredLayers_.size(); }

  static HRESULT RegisterScriptClass(HSQUIRRELVM vm);

  // A new text layer in the staged copy (in front of the others or behind them), bound into the
  // Act table with its layout; null when not staging or when binding fails.
  CActLayer* CreateLayerString(const std::string& name, bool front);

  // Script-visible state.
  // Written by the game thread's clock, read by the draw preparation for the active keys.
  std::atomic<std::int32_t> timeMs{0};
  bool staging = false;
  bool suspended = false;
  DWORD wakeTime = 0;
  std::int32_t blendMode = 1;
  float blendValue = 1.0f;
  std::int32_t bltOrder = 0;
  void* actVariables[kActVariableCount] = {};

 private:
  std::int32_t Resolution() const;
  HRESULT SetFrame(std::int32_t frame, bool mayRestart);
  void DrawCommand(CommandSprite& element, float x, float y, std::size_t extra);
  // The staged copy's layer at index goes with its subtree (layerLock held); keep, when given,
  // receives a handle to each of them.
  void RemoveLayerAt(CAct* act, std::size_t index, std::vector<std::shared_ptr<CActLayer>>* keep = nullptr);
  // Drops the resource from the staged copy and from every layer showing it (device lock held).
  void RemoveResource(CAct* act, CActResource* resource);
  // Adds a new resource to the staged copy with the next ID and its "res" name; false when it
  // could not be added (the resource is then destroyed).
  bool AddResource(CAct* act, CActResource* resource);
  bool BindResource(CActResource* resource);
  void ClearCommandsForSuspend();
  IDirect3DPixelShader9* PixelShaderAt(std::int32_t index) const;
  void DrawBatches(float x, float y, bool negativePass);
  void PointActVariables(CAct* act);
  // Destroys staged copies replaced while script callbacks ran, once the outermost call ends.
  void EnterCallbacks() { ++callbackDepth_; }
  void LeaveCallbacks();

  CAct* const* loadedActRef_;
  std::unique_ptr<CAct> stagedAct_;
  std::vector<std::unique_ptr<CAct>> retiredActs_;
  int callbackDepth_ = 0;

  QV::CCriticalSection layerLock_;
  QV::CCriticalSection pendingLock_;
  QV::CCriticalSection drawSideLock_;
  std::vector<BlitCommand> pendingCommands_;
  std::vector<BlitCommand> drawCommands_;
  std::vector<DrawableEntry> drawables_;
  std::vector<std::shared_ptr<CActLayer>> deferredLayers_;
  // Deletion handshake: 0 a deletion is pending, 1 the draw side rebuilt its list since, 2 done.
  std::int32_t handshake_ = 2;
  std::vector<CommandSprite> commandSprites_;
  std::weak_ptr<CActResource> renderTarget_;

  struct Search {
    HANDLE handle;
    WIN32_FIND_DATAA data;
  };
  std::map<std::int32_t, Search> searches_;
  std::int32_t searchCounter_ = 0;
  // Changed under the device lock, which the render holds while it reads them.
  std::vector<IDirect3DPixelShader9*> pixelShaders_;
  std::int32_t currentPixelShader_ = -1;

  // The script instances of this player: cut loose when it goes, so a script that kept one gets an
  // error instead of reaching a destroyed player.
  ScriptInstanceList instances_;
  bool attached_ = false;
  HSQUIRRELVM vm_ = nullptr;
  Sqrat::Object scriptTable_;
  std::string actName_;
};

std::unique_ptr<CActPlayer> CreateActPlayer(CAct* const* loadedActRef);
