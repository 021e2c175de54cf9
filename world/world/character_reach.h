// The character methods that reach the World's items and vehicles: "SearchItem", "SearchVehicle",
// "HoldItem", "ReleaseItem" and "GetOnVehicle". They are bound onto the "Character" class here,
// where the World, its item and vehicle managers and the characters are all visible.
#pragma once

#include "platform/d3dx9math.h"

class Character;

// Where the camera's target is while the character is followed: its position, or while it rides a
// vehicle (boarded and out of the world) that vehicle's camera point, which moves with the chassis.
D3DXVECTOR3 CameraTargetPosition(const Character& c);

// Adds the methods to the bound "Character" class; after RegisterCharacterClasses and before any
// instance of the class exists.
void RegisterCharacterReachMethods();
