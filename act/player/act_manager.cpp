/*
 * Keeps the list of running Acts and takes them through creation, update, drawing and release.
 * Creation loads an Act, adds a picture of the 3D colour target, gives the Act a player attached
 * to a script VM and publishes the finished record last. Update and drawing walk a copy of the
 * list, so the list lock is not held while players run; the copy holds plain pointers, so a
 * release must not overlap a walk. The IActSystem object at the end forwards to these functions
 * and adds the background and the debug overlay around the Acts.
 */
#include "act/player/act_manager.h"

#include <new>

#include "act/layout/sprite_layout.h"
#include "device/draw2d/debug_text.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/app/logo.h"
#include "framework/core/critical_section.h"
#include "framework/script/script_host.h"
#include "framework/script/sqrat_class.h"
#include "model/render/render_manager.h"
#include "platform/win32.h"

using NamespaceGlobal::ActData;

namespace {

// A function-local static is built on first use, so the lock is ready even for a call made during
// static initialisation.
QV::CCriticalSection& ListLock() {
  static QV::CCriticalSection lock;
  return lock;
}
// The running Acts in creation order, the order of update and of drawing.
std::vector<ActData*> runningActs;

// The 3D picture's colour target: the render manager's, whose handle outlives device resets. Where
// no render manager runs (the Act system on its own) "hTargetColor0" names an ordinary render
// target of the picture's size, made on first use and released with the Acts.
TextureHandle gColourTarget0;
TextureHandle ColourTarget0() {
  if (const TextureHandle shared = g_RenderManager.GetColorTarget()) return shared;
  // Without a device the handle stays 0 and the next call tries again.
  if (gColourTarget0 == 0 && g_GraphicsDevice.GetDevice()) {
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    gColourTarget0 = g_Renderer.CreateRenderTarget(1280, 720);
  }
  return gColourTarget0;
}

struct BandVertex {
  float x, y, z, rhw;
  D3DCOLOR color;
};
// The fields must follow the FVF in DrawBand: four floats, then a 32-bit colour. The size is also
// the stride, so padding or an extra field would misplace each vertex after the first.
static_assert(sizeof(BandVertex) == 20);

// Direct3D 9 puts pixel centres on whole coordinates, hence the half-pixel shift: a band from 0 to
// 40 spans -0.5 to 39.5 and fills exactly rows 0 to 39. The coordinates are already in screen
// space, so no transform applies.
void DrawBand(IDirect3DDevice9* device, float width, float top, float bottom) {
  const BandVertex v[4] = {
      {-0.5f, top - 0.5f, 0.5f, 1.0f, 0xFF000000},
      {width - 0.5f, top - 0.5f, 0.5f, 1.0f, 0xFF000000},
      {-0.5f, bottom - 0.5f, 0.5f, 1.0f, 0xFF000000},
      {width - 0.5f, bottom - 0.5f, 0.5f, 1.0f, 0xFF000000},
  };
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(BandVertex));
}

SQInteger SqCreateAct(HSQUIRRELVM v) {
  const std::string name = sq_gettop(v) >= 2 ? ScriptStringArgument(v, 2) : std::string();
  // Passes the calling VM on, so the Act is attached to the VM of the script that asked for it.
  sq_pushinteger(v, CreateAct(name, v));
  return 1;
}

}  // namespace

// Height of the upper band: 800 presented and 720 client rows give 40. An odd difference rounds
// down, and the lower band takes the spare row because it runs on to the back buffer's end.
int LetterboxOffset(const ActScreen& screen) { return (screen.presentHeight - screen.clientHeight) / 2; }

ActScreen CurrentActScreen() {
  ActScreen s;
  s.clientWidth = g_GraphicsDevice.GetRequestedWidth();
  s.clientHeight = g_GraphicsDevice.GetRequestedHeight();
  s.backBufferHeight = static_cast<int>(g_GraphicsDevice.GetPresentParameters().BackBufferHeight);
  s.presentHeight = g_GraphicsDevice.GetPresentedHeight();
  return s;
}

int CreateAct(const std::string& fileName) { return CreateAct(fileName, GetScriptVM()); }

// A missing or damaged file, or a failed attachment, is only reported as debug output: the record
// is still published and the result is still 1.
int CreateAct(const std::string& fileName, HSQUIRRELVM vm) {
  auto record = std::make_unique<ActData>();
  record->act = std::make_unique<CAct>();
  CAct* act = record->act.get();
  if (!LoadActFile(fileName.c_str(), act)) {
    OutputDebugStringA(("CreateAct: the Act file \"" + fileName + "\" is missing or damaged\n").c_str());
  }
  act->LoadResources(nullptr);

  auto* picture = new CActResource2D();
  picture->stName = "hTargetColor0";
  picture->resourceID = 0xFFFF;
  picture->texture = ColourTarget0();
  // The texture belongs to the render manager or to gColourTarget0, which ReleaseAllActs releases
  // itself.
  picture->borrowed = true;
  picture->image_width = picture->image_height = 256;
  picture->src_x = picture->src_y = 0.0f;
  picture->src_width = picture->src_height = 256.0f;
  picture->wholeImage = true;
  act->resources.push_back(picture);

  // The player receives a pointer to a pointer. Kept on the heap in the record, that pointer has
  // an address that outlasts this call, unlike the local variable.
  record->actHolder = std::make_unique<CAct*>(act);
  record->player = CreateActPlayer(record->actHolder.get());
  if (record->player && record->player->AttachToVM(vm) != S_OK)
    OutputDebugStringA(("CreateAct: the Act \"" + act->stName + "\" could not be attached to the script VM\n").c_str());

  // Complete before it is published: a concurrent walk copies the list under the lock.
  QV::ScopedLock lock(ListLock());
  // From here the list owns the record, until ReleaseAllActs deletes it.
  runningActs.push_back(record.release());
  return 1;
}

std::vector<ActData*> RunningActs() {
  QV::ScopedLock lock(ListLock());
  return runningActs;
}

void UpdateActs() {
  for (ActData* record : RunningActs()) {
    CActPlayer* player = record->player.get();
    if (!player) continue;
    // A missing Act or a resolution of 0 or less counts as 1 ms, which keeps the division valid.
    const std::int32_t r = record->act && record->act->resolutionMs > 0 ? record->act->resolutionMs : 1;
    // Frames count from 1: at 16 ms per frame, time 0 gives 1 and time 100 gives 116 / 16 = 7. The
    // sum is made in 64 bits so that it cannot overflow.
    player->SetCurrentFrame(static_cast<std::int32_t>((static_cast<std::int64_t>(player->timeMs) + r) / r));
    player->Update();
  }
}

bool DrawActs() { return DrawActs(CurrentActScreen()); }

bool DrawActs(const ActScreen& screen) {
  const std::vector<ActData*> acts = RunningActs();
  // Every player prepares before this function takes the device lock or opens the scene, and does
  // so even when there is no device.
  for (ActData* record : acts)
    if (record->player) record->player->PrepareDraw();
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  if (!device) return true;
  QV::ScopedLock lock(g_GraphicsDevice.DeviceLock());
  if (FAILED(device->BeginScene())) return false;
  const int letterboxOffset = LetterboxOffset(screen);
  for (ActData* record : acts)
    if (record->player) record->player->Render(static_cast<float>(letterboxOffset));
  // The bands come after the Acts to cover whatever was drawn outside the client rows. The texture
  // is unset first so that it does not mix into the black vertex colour.
  if (letterboxOffset != 0) {
    g_TextureManager.SetTexture(0, TextureHandle{});
    const float w = static_cast<float>(screen.clientWidth);
    DrawBand(device, w, 0.0f, static_cast<float>(letterboxOffset));
    DrawBand(device, w, static_cast<float>(screen.clientHeight + letterboxOffset),
             static_cast<float>(screen.backBufferHeight));
  }
  device->EndScene();
  return true;
}

void DeleteActPlayer(std::unique_ptr<CActPlayer>* player) {
  if (player) player->reset();
}

// Empties the record but does not free it; the caller deletes it.
void DestroyActData(ActData* record) {
  if (!record) return;
  record->actHolder.reset();
  record->act.reset();
  DeleteActPlayer(&record->player);
}

void ReleaseAllActs() {
  std::vector<ActData*> acts;
  {
    QV::ScopedLock lock(ListLock());
    // Swapping empties the shared list at once, and the destruction below then runs without the
    // list lock.
    acts.swap(runningActs);
  }
  for (ActData* record : acts) {
    DestroyActData(record);
    delete record;
  }
  // Released after the Acts because their pictures refer to it. Clearing the handle lets
  // ColourTarget0 make a new target for later Acts.
  if (gColourTarget0 != 0) {
    QV::ScopedLock device(g_GraphicsDevice.DeviceLock());
    g_TextureManager.Release(gColourTarget0);
    gColourTarget0 = {};
  }
}

void RegisterActScriptApi(HSQUIRRELVM vm) {
  if (!vm) return;
  Sqrat::RootTable(vm).BindNative("CreateAct", &SqCreateAct);
  // CStringLayout is not registered here; its BindScript does that on demand.
  C2DLayout::RegisterScriptClass(vm);
}

namespace {

class CActSystem : public IActSystem {
 public:
  void Update() override { UpdateActs(); }
  bool Draw() override {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    if (!device) return true;
    // Without a World the Acts draw over a background of their own; a World's frame, drawn just
    // before, is their background and is kept.
    bool world = false;
    {
      // The lock covers only the look at the pointer and is released before any drawing.
      QV::ScopedLock guard(WorldLock);
      world = g_World != nullptr;
    }
    if (!world) {
      QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
      if (FAILED(device->BeginScene())) return false;
      device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(16, 24, 40), 1.0f, 0);
      // The scene is closed here because DrawActs opens its own, and Direct3D 9 scenes cannot
      // nest.
      device->EndScene();
    }
    if (!DrawActs()) return false;
    // A last scene of its own puts the overlay above the Acts and the letterbox bands.
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    if (FAILED(device->BeginScene())) return false;
    DrawDebugOverlay();
    device->EndScene();
    return true;
  }
  void ReleaseAll() override { ReleaseAllActs(); }
};

}  // namespace

IActSystem& GetActSystem() {
  static CActSystem system;
  return system;
}
