// A stand-in for the World's draw over the generated scene (scene_assets.h): each frame it does
// what the World's draw-prepare and draw do with the render manager (camera, light parameters by
// the time of day, ClearPasses, SetCamera, screen colour and adaptation rate, the actors' pushes,
// the lights, the terrain and sky pushes, then MeasureLuminance and RenderFrame, or the two eyes
// and their composition, under the device lock). Used by the image tests and the frame bench on
// one thread, with the device and the render manager already started; it owns its mesh and take
// instances and the textures it loaded.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/draw2d/sprite.h"
#include "framework/core/handles.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "platform/d3dx9.h"

struct FrameTrace;

namespace scene_test {

// What a frame holds and how it is drawn.
struct SceneSwitches {
  bool shadow = true, outline = true;
  bool figure = true, light = true, billboard = true, fog = true;
  bool anaglyph = false;
  // The World's red, green, blue and alpha: the fade over the finished frame.
  float screenColour[4] = {0, 0, 0, 0};
  float adaptationRate = 1.0f;
};

class SceneDriver {
 public:
  SceneDriver();
  ~SceneDriver();
  SceneDriver(const SceneDriver&) = delete;
  SceneDriver& operator=(const SceneDriver&) = delete;

  // Loads the scene written into folder (ending in '/'); false when a mesh, take or texture did
  // not load.
  bool Load(const std::string& folder);
  // Adds `count` extra mesh nodes (small boxes) pushed with the terrain; the bench's load.
  bool LoadBoxes(const std::string& folder, int count);

  // The draw-prepare alone: the pushes, lights and lighting state of one frame.
  void Prepare();
  // Prepare, then the frame under the device lock; false when the frame was skipped (the device
  // is not usable or BeginScene failed).
  bool DrawFrame();
  // The same meshes drawn straight into the back buffer with one plain lit pass each (static
  // meshes "General", the figure its skinned "General", the flare as a plain billboard): no
  // shadows, sky, post-processing or composition. The bench's baseline.
  bool DrawPlainFrame();
  // Advances the walk and the clock of the time of day (0 = the morning row's start).
  void Advance(std::uint32_t takeUnits, float hours);

  // The anaglyph's eye positions: 0 left, 1 right of the camera.
  D3DXVECTOR3 EyePosition(int side) const;
  // Where a world point lands on the 1280 x 720 frame (pixels, y down); false behind the camera.
  bool Project(const D3DXVECTOR3& world, float* x, float* y) const;
  // The sun direction of the current lighting (towards the sun).
  D3DXVECTOR3 SunDirection() const;

  SceneSwitches switches;
  D3DXVECTOR3 eye{0, -900, 260}, at{0, 0, 110};
  float fovY = 0.9f, nearZ = 10.0f, farZ = 20000.0f;
  // Position of the billboard's centre; the light: kind (0 point, 1 spot), position, and for a
  // spot its direction and full cone angle in degrees.
  D3DXVECTOR3 billboardAt{250, -60, 170};
  std::uint8_t lightKind = 0;
  D3DXVECTOR3 lightAt{-60, -120, 140};
  D3DXVECTOR3 lightDirection{0, 0, -1};
  float lightCone = 40;
  // When set, each drawn frame records into it every target bind, clear and pass draw, in order.
  FrameTrace* trace = nullptr;
  // Called inside the frame right after BeginScene (tests use it to lose the device mid-frame).
  std::function<void()> onSceneBegun;

 private:
  struct Row {
    float start, end;
    std::string light, curve;
  };
  void ApplyTimeOfDay();
  D3DXMATRIX BillboardMatrix() const;
  void ViewProjection(const D3DXVECTOR3& from, D3DXMATRIX* out) const;

  CMeshController ground_, sky_, figure_, fog_, boxes_;
  bool hasBoxes_ = false;
  CTakeController animation_;
  std::int32_t walkTake_ = -1;
  std::uint32_t walkTime_ = 0;
  float clock_ = 0;
  int row_ = -1;
  Row rows_[2];
  TextureHandle flare_;
  CSpriteEx flareSprite_;
};

}  // namespace scene_test
