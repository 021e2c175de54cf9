// The character methods that reach the World's items and vehicles: "SearchItem", "SearchVehicle",
// "HoldItem", "ReleaseItem" and "GetOnVehicle". They are bound onto the "Character" class here,
// where the World, its item and vehicle managers and the characters are all visible.
#pragma once

// Adds the methods to the bound "Character" class; after RegisterCharacterClasses and before any
// instance of the class exists.
void RegisterCharacterReachMethods();
