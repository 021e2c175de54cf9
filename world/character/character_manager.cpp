/*
 * Builds a character in two stages and registers it by name once both have succeeded. The name map
 * takes its own lock in each method. A later character of the same name overwrites the entry, so
 * erasing compares the stored pointer before it removes anything.
 */
#include "world/character/character_manager.h"

#include <algorithm>

void CharacterNameMap::Store(const std::string& name, Character* character) {
  QV::ScopedLock guard(lock_);
  map_[name] = character;
}

void CharacterNameMap::Erase(const std::string& name, const Character* character) {
  QV::ScopedLock guard(lock_);
  auto it = map_.find(name);
  if (it != map_.end() && it->second == character) map_.erase(it);
}

Character* CharacterNameMap::Find(const std::string& name) const {
  QV::ScopedLock guard(lock_);
  auto it = map_.find(name);
  return it == map_.end() ? nullptr : it->second;
}

Character* CharacterManager::CreateCharacter(const std::string& name, const std::string& modelName,
                                             const D3DXVECTOR3* position, const Sqrat::Object& initArgument) {
  Character* character = Create();
  if (!character) return nullptr;
  if (!character->Create(name, modelName, terrain_, &world_, position, initArgument)) {
    // The failed object must leave m_live before its reference is dropped, or the list would keep
    // a pointer to it.
    m_live.erase(std::find(m_live.begin(), m_live.end(), character));
    DropReference(character);
    return nullptr;
  }
  if (!name.empty()) {
    names_->Store(name, character);
    character->SetNameMap(names_, name);
  }
  AddReferenced(character);
  return character;
}
