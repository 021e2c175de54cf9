// The script classes of characters: "CharacterFlag", "CharacterValue", "CharacterString",
// "Character" and "CharacterPartsController", registered once into the root table.
#pragma once

void RegisterCharacterClasses();
// The signed turn from heading a to heading b in degrees, -180 to 180.
float RelativeDirection(float a, float b);
