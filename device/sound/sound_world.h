// What the sound players need of the game world: the World's presence, its camera eye, a
// character's position by name, and the WorldLock around those reads. The world subsystem installs
// its implementation once at start-up (before InitSound); until then there is no World, and the
// players act as the rules for "no World" say. Any thread may call; the object is the installer's.
#pragma once

#include <cstdint>

// A point in world units (the layout of the world's 3D vectors).
struct SoundVector {
  float x = 0, y = 0, z = 0;
};

class ISoundWorld {
 public:
  virtual ~ISoundWorld() = default;
  // The WorldLock: taken around the reads below whenever a thread other than the game thread asks.
  virtual void LockWorld() = 0;
  virtual void UnlockWorld() = 0;
  // False while no World exists.
  virtual bool GetCameraEye(SoundVector& eye) = 0;
  // False when there is no World or its character manager has no character of that exact name.
  virtual bool FindCharacterPosition(const char* name, SoundVector& position) = 0;
};

void SetSoundWorld(ISoundWorld* world);
ISoundWorld* GetSoundWorld();

// Holds the WorldLock of the installed world for a scope (nothing when none is installed).
class SoundWorldLock {
 public:
  SoundWorldLock() : world_(GetSoundWorld()) {
    if (world_) world_->LockWorld();
  }
  ~SoundWorldLock() {
    if (world_) world_->UnlockWorld();
  }
  SoundWorldLock(const SoundWorldLock&) = delete;
  SoundWorldLock& operator=(const SoundWorldLock&) = delete;
  ISoundWorld* world() const { return world_; }

 private:
  ISoundWorld* world_;
};

// The master volume percentage of the game settings (100 until the start-up sets it).
void SetSoundMasterPercent(int percent);
int GetSoundMasterPercent();
