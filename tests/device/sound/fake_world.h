// A stand-in game world for the sound tests: a camera eye, named characters and a WorldLock,
// installed for the life of the object.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "device/sound/sound_world.h"

class FakeWorld : public ISoundWorld {
 public:
  FakeWorld() { SetSoundWorld(this); }
  ~FakeWorld() override { SetSoundWorld(nullptr); }

  void LockWorld() override { lock_.lock(); }
  void UnlockWorld() override { lock_.unlock(); }
  bool GetCameraEye(SoundVector& eye) override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!exists) return false;
    eye = this->eye;
    return true;
  }
  bool FindCharacterPosition(const char* name, SoundVector& position) override {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const auto it = characters.find(name);
    if (!exists || it == characters.end()) return false;
    position = it->second;
    return true;
  }
  void Set(bool world, SoundVector cameraEye, std::map<std::string, SoundVector> chars = {}) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    exists = world;
    eye = cameraEye;
    characters = std::move(chars);
  }

 private:
  std::recursive_mutex lock_;
  bool exists = true;
  SoundVector eye;
  std::map<std::string, SoundVector> characters;
};
