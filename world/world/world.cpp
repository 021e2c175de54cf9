#include "world/world/world.h"

#include "framework/app/logo.h"
#include "framework/script/sqrat_class.h"

namespace {

class CWorldFactory : public IWorldFactory {
 public:
  IWorld* NewWorld() override { return new World; }
};

class CWorldSoundView : public ISoundWorld {
 public:
  void LockWorld() override { WorldLock.Enter(); }
  void UnlockWorld() override { WorldLock.Leave(); }
  bool GetCameraEye(SoundVector& eye) override {
    eye = SoundVector{};
    return g_World != nullptr;
  }
  bool FindCharacterPosition(const char*, SoundVector&) override { return false; }
};

}  // namespace

IWorldFactory& GetWorldFactory() {
  static CWorldFactory factory;
  return factory;
}

ISoundWorld& GetWorldSoundView() {
  static CWorldSoundView view;
  return view;
}

void RegisterWorldClasses() {
  Sqrat::Class<WorldProperty> property;
  property.Var("scriptName", &WorldProperty::scriptName)
      .Var("terrainRootName", &WorldProperty::terrainRootName)
      .Var("terrainName", &WorldProperty::terrainName)
      .Var("skyName", &WorldProperty::skyName)
      .Var("timeTableName", &WorldProperty::timeTableName)
      .Var("mapPointName", &WorldProperty::mapPointName)
      .Var("cameraName", &WorldProperty::cameraName)
      .Var("objectName", &WorldProperty::objectName)
      .Var("itemName", &WorldProperty::itemName)
      .Var("massMin", &WorldProperty::massMin)
      .Var("useDynamicMaterial", &WorldProperty::useDynamicMaterial);
  Sqrat::RootTable().Bind("WorldProperty", property);
}
