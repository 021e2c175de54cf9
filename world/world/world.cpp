#include "world/world/world.h"

#include "framework/script/sqrat_class.h"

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
