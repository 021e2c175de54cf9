// A World over the generated stage, for the tests of the stage's script side and of the camera:
// the stage files in a fresh folder, the terrain instance with its scripted points, and the World
// built over it (the caller's script, camera file and start) and updated frame by frame.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_system.h"
#include "support/stage_fixture.h"
#include "support/temp_dir.h"
#include "support/world_fixtures.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

class StageWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    for (const auto& [name, bytes] : test_support::DemoStageFiles())
      dir_.Write("stage/" + name, std::string(bytes.begin(), bytes.end()));
    const std::string folder = dir_ / "stage/";
    ASSERT_TRUE(
        terrain_.CreateWithMaterials((folder + "stage.msh").c_str(), folder.c_str(), folder.c_str(), nullptr, false));
    terrain_.BuildPointMap("");
  }
  void TearDown() override {
    if (world_) world_->Shutdown();
    world_.reset();
    terrain_.Release();
    ResetMeshSystem();
    CloseScriptVM();
  }

  // A World over the stage running the script text, with the camera rows given (none: no file).
  World& Start(const std::string& script, const std::vector<test_support::CameraRow>& cameraRows = {}) {
    WorldProperty p;
    p.massMin = 1;
    p.scriptName = dir_.Write("world.nut", script);
    if (!cameraRows.empty()) p.cameraName = dir_.Write("camera.csv", test_support::CameraCsv(cameraRows));
    world_ = std::make_unique<World>();
    world_->SetTerrainMesh(&terrain_);
    world_->Init(p);
    world_->Start();
    return *world_;
  }
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) world_->Update();
  }
  CMeshControllerNodeEx* Node(const char* name) { return static_cast<CMeshControllerNodeEx*>(terrain_.FindNode(name)); }
  // The scripted point id of a direct child of the stage root (node id 0).
  static std::string PointId(const std::string& name) { return std::to_string(PointIdOfPath(name + "0000")); }

  TempDir dir_;
  CMeshControllerEx terrain_;  // outlives the World
  std::unique_ptr<World> world_;
};
