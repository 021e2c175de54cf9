// The game world as the game scene drives it. Least World until the game world lands: it keeps the
// record it was made from and counts its frames; it has no terrain, actors or camera, and its draw
// always reports a frame so that the layers above it are drawn. Main and game threads only.
#pragma once

#include "device/sound/sound_world.h"
#include "framework/app/game_subsystems.h"

class World : public IWorld {
 public:
  void Init(const WorldProperty& property) override { property_ = property; }
  void Start() override {}
  void Shutdown() override {}
  void Update() override {}
  bool Draw() override { return true; }

  const WorldProperty& Property() const { return property_; }

 private:
  WorldProperty property_;
};

// Binds the script class "WorldProperty" (a record scripts construct, fill and hand to CreateWorld).
void RegisterWorldClasses();

// Makes a new World for CreateWorld.
IWorldFactory& GetWorldFactory();
// The World as the sound players see it, installed before the sound starts. The game world has no
// camera or characters yet: while a World exists its eye is the origin, and no character is found.
ISoundWorld& GetWorldSoundView();
