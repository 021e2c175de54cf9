// The World's character manager: the actor manager of characters plus their name map. Scripts
// create characters through World.CreateCharacter; the event-voice thread finds speakers by name
// without the World's lock, so the name map has a lock of its own, and a character erases its entry
// when it is destroyed (a later character of the same name keeps the entry it took over).
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "framework/core/critical_section.h"
#include "framework/core/object_manager.h"
#include "world/character/character.h"

class CharacterNameMap {
 public:
  CharacterNameMap() { map_.max_load_factor(1.0f); }
  void Store(const std::string& name, Character* character);
  // Erases the entry only while it still names this character.
  void Erase(const std::string& name, const Character* character);
  Character* Find(const std::string& name) const;

 private:
  mutable QV::CCriticalSection lock_;
  std::unordered_map<std::string, Character*> map_;
};

class CharacterManager : public TRenderObjectManager<Character> {
 public:
  CharacterManager() : names_(std::make_shared<CharacterNameMap>()) {}

  // What the characters read of the World, and the stage's collision tree they are given.
  void SetWorld(const CharacterWorld& world, CollisionNode* terrain) {
    world_ = world;
    terrain_ = terrain;
  }
  // A new character in the update and draw lists, or null (and nothing kept) when its creation
  // failed. An empty name stores nothing in the name map.
  Character* CreateCharacter(const std::string& name, const std::string& modelName, const D3DXVECTOR3* position,
                             const Sqrat::Object& initArgument);
  // The character stored under the name, or null; never a destroyed one.
  Character* FindByName(const std::string& name) const { return names_->Find(name); }

  // Every live character, for the World's passes after the physics step.
  template <class F>
  void ForEach(F&& f) {
    for (Character* c : LiveList()) f(*c);
  }

 private:
  std::shared_ptr<CharacterNameMap> names_;
  CharacterWorld world_;
  CollisionNode* terrain_ = nullptr;
};
