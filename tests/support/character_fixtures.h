// A small generated character for tests and demo data: a skeleton take file ("center", spine, head
// and both three-bone arms; takes "idle" 96, "loop" 160 and "walk" 320 time units long), a head take
// file with the same take names, body and head meshes with three level-of-detail bands (0-1000,
// 1000-2000, 2000-3000), and a model definition naming them. Paths are below `folder`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/anim_fixtures.h"

namespace test_support {

// (file name, bytes) of the meshes and take files.
std::vector<std::pair<std::string, std::string>> CharacterAssetFiles(const std::string& folder);

// The definition: motion 0 with takes "idle" (three key frames: values 1-5 with flag 0 and string
// "k0"; 13 values 10-22 with flags 1 and 10 and "k1"; value 7 with "k2"), "loop" (looping, key
// frames ending at 4 and 8 frames, then a last), "walk" (looping, one key frame with a hit sphere at the head bone),
// "walk" again without key frames, and "nosuch" (a take the controller lacks); motion 3 with only the "loop" take. Body
// and head meshes and takes are entries of variant 0.
MotionDataFixture CharacterDefinition(const std::string& folder, const std::vector<std::string>& scripts,
                                      const std::string& baseName = "");
// A base definition with motions 3 (takes "idle" and "walk") and 5 (the same).
MotionDataFixture CharacterBaseDefinition();

}  // namespace test_support
