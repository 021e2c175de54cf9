// The script classes of characters: "CharacterFlag", "CharacterValue", "CharacterString",
// "Character" and "CharacterPartsController", registered once into the root table.
#pragma once

void RegisterCharacterClasses();
