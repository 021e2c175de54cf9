/*
 * Loads the scene's meshes, walking take and flare once, then turns the public switches, camera
 * and light fields into draws and lighting on the shared render manager for each frame. DrawFrame
 * and DrawPlainFrame both begin with Prepare, so they share one pose, camera and time of day; the
 * first renders the queued passes, the second discards them and fills three passes itself. Advance
 * only moves the walk and clock counters, which take effect at the next Prepare. Load must have
 * succeeded before a frame is drawn, because Prepare uses the roots and the take index that it
 * stores.
 */
#include "tests/scene/scene_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "device/draw2d/debug_text.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/renderer.h"
#include "device/graphics/texture_manager.h"
#include "framework/core/critical_section.h"
#include "model/mesh/mesh_runtime.h"
#include "model/render/frame_trace.h"
#include "model/render/render_manager.h"
#include "tests/scene/scene_assets.h"

namespace scene_test {

namespace {

constexpr float kPi = 3.14159265f;
// The time of day: the morning row blends towards noon over six hours; the noon row is the last.
constexpr float kRowHours = 6.0f;
// The World adds only lights within this distance of the eye.
constexpr float kLightRange = 10000.0f;
// The anaglyph's eyes sit this far to each side of the camera.
constexpr float kEyeOffset = 4.0f;

D3DXMATRIX Identity() {
  D3DXMATRIX m;
  D3DXMatrixIdentity(&m);
  return m;
}

// The folder and file name are simply joined, so folder must end in a slash. A mesh that loads
// without a root also counts as a failure. Only the figure gets its matrices updated again later,
// in Prepare; for the other instances the UpdateMatrix here is the one that places them.
bool LoadInstance(CMeshController& instance, const std::string& folder, const char* file) {
  if (!instance.Create((folder + file).c_str(), folder.c_str(), nullptr, true) || !instance.Root()) return false;
  instance.LoadMaterials(folder.c_str());
  instance.LoadTextures(folder.c_str());
  instance.placement = Identity();
  instance.Root()->UpdateMatrix(instance.placement);
  return true;
}

// Null when there is no root or when it is of another node class.
CMeshControllerNodeEx* RootOf(CMeshController& instance) {
  return dynamic_cast<CMeshControllerNodeEx*>(instance.Root());
}

// Every mesh node below node with a technique, into one record.
void PushAll(CMeshControllerNode* node, EffectPass& record) {
  // Siblings are walked by the loop and children by recursion, so passing a root also takes in the
  // root's own siblings. A node that is skipped still has its children visited.
  for (; node; node = node->nextSibling) {
    auto* ex = dynamic_cast<CMeshControllerNodeEx*>(node);
    if (ex && ex->ClassId() == kClassMeshData && ex->techniqueIndex >= 0) record.PushObject(ex);
    PushAll(node->firstChild, record);
  }
}

}  // namespace

SceneDriver::SceneDriver() = default;

SceneDriver::~SceneDriver() {
  // Load can return before it reaches the flare, which leaves the handle empty.
  if (flare_) g_TextureManager.Release(flare_);
}

bool SceneDriver::Load(const std::string& folder) {
  // Only the ranges and paths are stored here, 0 to 6 hours and 6 to 12; ApplyTimeOfDay reads the
  // files when it first needs a row.
  rows_[0] = {0, kRowHours, folder + kMorningLight, folder + kMorningCurve};
  rows_[1] = {kRowHours, 2 * kRowHours, folder + kNoonLight, folder + kNoonCurve};
  if (!LoadInstance(ground_, folder, kGroundMesh) || !LoadInstance(sky_, folder, kSkyMesh) ||
      !LoadInstance(fog_, folder, kFogMesh) || !LoadInstance(figure_, folder, kFigureMesh))
    return false;
  if (!animation_.AddTakeFile((folder + kFigureTake).c_str())) return false;
  animation_.Build();
  walkTake_ = animation_.FindTake(kTakeWalk);
  // Prepare passes this index on each frame, so a take file without the walk fails the load here.
  if (walkTake_ < 0) return false;
  animation_.SetGroupTake(0, animation_.DefaultGroup(), walkTake_, 0);
  figure_.Root()->BindBones(animation_);
  flare_ = g_TextureManager.Load((folder + kFlareTexture).c_str());
  if (!flare_) return false;
  // The quad's 32 units are what BillboardMatrix divides by; change both together.
  flareSprite_.InitQuad(flare_, 0, 0, 32, 32);
  // The 2D state the game's start-up leaves before the World's first frame: the frame's sky
  // stretch draws with whatever fixed-function state it finds, and must not write depth.
  {
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_Renderer.SetCullMode(D3DCULL_NONE);
    g_Renderer.SetDepthState(false, false);
  }
  return true;
}

bool SceneDriver::LoadBoxes(const std::string& folder, int count) {
  const std::string bytes = ManyBoxesMeshBytes(count);
  // The count is part of the name, so loads with different counts keep separate files.
  const std::string name = "boxes" + std::to_string(count) + ".msh";
  std::FILE* f = std::fopen((folder + name).c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write. Its
  // own result matters too, since buffered bytes may reach the disk only then.
  if (std::fclose(f) != 0 || !written) return false;
  hasBoxes_ = LoadInstance(boxes_, folder, name.c_str());
  return hasBoxes_;
}

void SceneDriver::Advance(std::uint32_t takeUnits, float hours) {
  // Wraps within the looping take: at 300, an advance of 40 gives 20. The clock does not wrap;
  // past six hours it stays in the last row.
  walkTime_ = (walkTime_ + takeUnits) % kWalkLength;
  clock_ += hours;
}

void SceneDriver::ViewProjection(const D3DXVECTOR3& from, D3DXMATRIX* out) const {
  const D3DXVECTOR3 up(0, 0, 1);
  // The target moves by the same offset as the viewpoint, which keeps both eyes' views parallel to
  // the camera's. With the default camera, a viewpoint 4 units to the right looks at (4, 0, 110)
  // instead of (0, 0, 110).
  const D3DXVECTOR3 target = at + (from - eye);
  D3DXMATRIX view, projection;
  D3DXMatrixLookAtRH(&view, &from, &target, &up);
  D3DXMatrixPerspectiveFovRH(&projection, fovY, 1280.0f / 720.0f, nearZ, farZ);
  D3DXMatrixMultiply(out, &view, &projection);
}

bool SceneDriver::Project(const D3DXVECTOR3& world, float* x, float* y) const {
  D3DXMATRIX vp;
  ViewProjection(eye, &vp);
  D3DXVECTOR4 clip;
  D3DXVec3Transform(&clip, &world, &vp);
  // A point at or behind the eye plane has no valid perspective divide, so x and y stay untouched.
  // A point in front but outside the view still returns true, with pixels beyond the frame; the
  // view's centre gives (640, 360).
  if (clip.w <= 0) return false;
  *x = (clip.x / clip.w * 0.5f + 0.5f) * 1280.0f;
  *y = (0.5f - clip.y / clip.w * 0.5f) * 720.0f;
  return true;
}

D3DXVECTOR3 SceneDriver::EyePosition(int side) const {
  D3DXVECTOR3 direction = at - eye, right;
  const D3DXVECTOR3 up(0, 0, 1);
  // Direction cross up points to the camera's right. By default (0, 900, -150) x (0, 0, 1) gives
  // (900, 0, 0), so the eyes stand at x = -4 and x = 4. The view must not run along z, where the
  // product is zero.
  D3DXVec3Cross(&right, &direction, &up);
  D3DXVec3Normalize(&right, &right);
  return side == 0 ? eye - right * kEyeOffset : eye + right * kEyeOffset;
}

D3DXVECTOR3 SceneDriver::SunDirection() const {
  // Reads the shared lighting that ApplyTimeOfDay fills, so it describes the last prepared frame.
  // Azimuth turns from +x towards +y and elevation rises from the ground: 90 and 0 degrees give
  // about (0, 1, 0).
  const LightParameter& p = g_RenderManager.lighting.current;
  const float az = p.sunAzimuth * kPi / 180.0f, el = p.sunElevation * kPi / 180.0f;
  return D3DXVECTOR3(std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el));
}

// The row of the clock, its files loaded when the row changes, then the blend towards the next row.
void SceneDriver::ApplyTimeOfDay() {
  RenderManager& rm = g_RenderManager;
  // The end is exclusive: at exactly 6 hours the noon row takes over.
  const int row = clock_ < rows_[0].end ? 0 : 1;
  const int next = std::min(row + 1, 1);  // the last row blends towards itself
  // row_ starts at -1, so the first call loads; later calls read files only when the row changes.
  if (row != row_) {
    row_ = row;
    LightParameter::Load(rows_[row].light.c_str(), &rm.lighting.from);
    LightParameter::Load(rows_[next].light.c_str(), &rm.lighting.to);
    rm.lighting.current = rm.lighting.from;
    rm.lighting.weight = 0;
    rm.SetTimeTextures(rows_[row].curve.c_str(), rows_[next].curve.c_str());
    // The scene has no environment cube: reflections see none.
  }
  float w = 0;
  // At 3 hours the weight is 3 / 6 = 0.5, and a clock below zero is clamped to 0. The noon row
  // keeps 0, as both of its ends come from the same files.
  if (row == 0) w = std::fmin(std::fmax((clock_ - rows_[0].start) / (rows_[0].end - rows_[0].start), 0.0f), 1.0f);
  LightParameter::Blend(&rm.lighting, w);
}

// The flare faces the camera: its x along the world's x, its y (down the texture) along -z, 120
// units wide, centred on billboardAt.
D3DXMATRIX SceneDriver::BillboardMatrix() const {
  // 3.75 units per sprite unit. Sprite point (0, 0) lands 60 left of and 60 above billboardAt,
  // (32, 32) lands 60 right and 60 below, and (16, 16) falls on it.
  constexpr float kScale = 120.0f / 32.0f;
  D3DXMATRIX world = Identity();
  world._11 = kScale;
  world._22 = 0;
  world._23 = -kScale;
  world._32 = 1;
  world._33 = 0;
  world._41 = billboardAt.x - 16 * kScale;
  world._42 = billboardAt.y;
  world._43 = billboardAt.z + 16 * kScale;
  return world;
}

void SceneDriver::Prepare() {
  RenderManager& rm = g_RenderManager;
  GetRenderSwitches().shadowEnabled = switches.shadow ? 1 : 0;
  GetRenderSwitches().outlineEnabled = switches.outline ? 1 : 0;
  ApplyTimeOfDay();
  // Drops the previous frame's draws before new ones are pushed; otherwise they would pile up.
  rm.ClearPasses();
  D3DXMATRIX vp;
  ViewProjection(eye, &vp);
  D3DXVECTOR3 direction = at - eye;
  D3DXVec3Normalize(&direction, &direction);
  rm.SetCamera(vp, eye, direction, nearZ, farZ);
  for (int i = 0; i < 4; ++i) rm.lighting.screenColour[i] = switches.screenColour[i];
  rm.lighting.adaptationRate = switches.adaptationRate;

  // The actors' draws.
  if (switches.figure) {
    // The pose comes from walkTime_, so Update gets no elapsed time of its own. UpdateMatrix
    // follows so that the figure's nodes are recomputed after the take has been evaluated.
    animation_.SetGroupFrame(walkTime_, animation_.DefaultGroup(), walkTake_);
    animation_.Update(0);
    figure_.Root()->UpdateMatrix(figure_.placement);
    const auto* root = dynamic_cast<const CMeshRootEx*>(figure_.Root()->meshNode);
    rm.PushSkinnedMesh(figure_, static_cast<std::int8_t>(root ? root->lodMaskMax : 0), 1);
  }
  if (switches.fog) rm.PushMeshTree(RootOf(fog_), 0, 0, 0);
  if (hasBoxes_) rm.PushMeshTree(RootOf(boxes_), 0, 0, 0);
  if (switches.billboard) {
    rm.PushBillboard(BillboardMatrix(), &flareSprite_, 2, 0xFFFFFFFF);
  }

  // Reset even with the light switched off, so that no light is left from the frame before.
  rm.lightCount = 0;
  if (switches.light) {
    RenderLight light;
    light.kind = lightKind;
    light.centre = D3DXVECTOR4(lightAt.x, lightAt.y, lightAt.z, 1);
    light.direction = lightDirection;
    light.coneAngle = lightCone;
    light.colour = D3DXVECTOR4(1.0f, 0.55f, 0.25f, 1.0f);
    light.radius = 320;
    // The default light is about 791 units from the default eye, well inside the range.
    const D3DXVECTOR3 offset = lightAt - eye;
    if (light.colour.w > 0 && D3DXVec3Length(&offset) < kLightRange) rm.AddLight(light);
  }

  // The terrain and the sky.
  rm.PushMeshTree(RootOf(ground_), 0, 0, 0);
  rm.PushMeshTreeToPass(RootOf(sky_), 31, 0, 0, 0);
  rm.PushMeshTreeToPass(RootOf(sky_), 32, 0, 0, 0);
}

bool SceneDriver::DrawFrame() {
  // Tested before Prepare, so a skipped frame leaves the queue and the lighting as they were.
  if (g_GraphicsDevice.GetCooperativeLevel() != D3D_OK) return false;
  Prepare();
  RenderManager& rm = g_RenderManager;
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  if (FAILED(device->BeginScene())) return false;
  if (onSceneBegun) onSceneBegun();
  // Cleared before it is installed, so it holds this frame's events alone; the previously
  // installed trace is put back after rendering.
  if (trace) trace->events.clear();
  FrameTrace* const saved = GetFrameTrace();
  if (trace) SetFrameTrace(trace);
  rm.MeasureLuminance();
  if (!switches.anaglyph) {
    // Half the height difference: 800 presented and 720 requested give an offset of 40.
    const float y = (g_GraphicsDevice.GetPresentedHeight() - g_GraphicsDevice.GetRequestedHeight()) / 2.0f;
    rm.RenderFrame(TextureHandle{}, y);
  } else {
    D3DXVECTOR3 direction = at - eye;
    D3DXVec3Normalize(&direction, &direction);
    const D3DXVECTOR3 eyes[2] = {EyePosition(0), EyePosition(1)};
    const TextureHandle targets[2] = {rm.leftEyeTarget, rm.rightEyeTarget};
    for (int i = 0; i < 2; ++i) {
      D3DXMATRIX vp;
      ViewProjection(eyes[i], &vp);
      // Replaces the camera set by Prepare while the queued draws serve both eyes. The right eye's
      // camera stays set until the next Prepare.
      rm.SetCamera(vp, eyes[i], direction, nearZ, farZ);
      rm.RenderFrame(targets[i], 0);
    }
    rm.ComposeAnaglyph(0);
  }
  if (trace) SetFrameTrace(saved);
  device->EndScene();
  return true;
}

bool SceneDriver::DrawPlainFrame() {
  if (g_GraphicsDevice.GetCooperativeLevel() != D3D_OK) return false;
  Prepare();
  RenderManager& rm = g_RenderManager;
  EffectPass* general = rm.Pass(0);
  EffectPass* skinned = rm.Pass(21);
  EffectPass* billboards = rm.Pass(33);
  if (!general || !skinned || !billboards) return false;
  // Prepare was needed for the pose, camera and lighting; its queued draws are dropped here in
  // favour of the plain ones.
  rm.ClearPasses();
  // boxes_ has no root unless LoadBoxes has run, hence the test in the loop.
  for (CMeshController* instance : {&ground_, &sky_, &fog_, &boxes_})
    if (instance->Root()) PushAll(instance->Root(), *general);
  if (switches.figure) PushAll(figure_.Root(), *skinned);
  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  if (FAILED(device->BeginScene())) return false;
  g_Renderer.SetRenderTarget(TextureHandle{});
  g_Renderer.SetRenderTargetAt(1, TextureHandle{});
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
  // Drawing nearer meshes first lets the depth test reject hidden pixels early.
  general->SortFrontToBack();
  general->DrawBucket();
  skinned->SortFrontToBack();
  skinned->DrawBucket();
  if (switches.billboard) {
    // Drawn last so that the flare blends over the finished meshes.
    billboards->PushSortedItem(BillboardMatrix(), &flareSprite_, 0xFFFFFFFF);
    billboards->DrawSortedBucket();
  }
  device->EndScene();
  rm.ClearPasses();
  return true;
}

}  // namespace scene_test
