// Generated data for the stage-object tests and the demo: a small stage of collision parts (a
// ground quad at z = 0, a wall that objects' tests see, a wall of group 0 that nothing sees), two prop meshes,
// and a version-16 stage object list whose templates carry sphere and box volumes. Pure: the
// caller writes the files where its World reads them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/anim_fixtures.h"

namespace test_support {

struct ObjectStageLayout {
  // The seen wall ("wall_hit", flags 0x22): x from 100 to 140, y from -500 to -300, z 0 to 400.
  static constexpr float kHitWallX = 100, kHitWallY = -400;
  // The unseen wall ("wall_blind", flags 0x20): the same box at y from 300 to 500.
  static constexpr float kBlindWallX = 100, kBlindWallY = 400;
  static constexpr float kSphereRadius = 10;
};

// "objstage.msh" (the ground, "wall_hit", "wall_blind"), "ball.msh" and "crate.msh" (drawn props).
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> ObjectStageFiles();

// Template ids of ObjectListFixture.
enum ObjectTemplate : std::uint32_t {
  kTemplateSphere = 1,     // a sphere of radius 10 at the origin, shown by "ball.msh"
  kTemplateBox = 2,        // a box of rows (20, 40, 60), shown by "crate.msh"
  kTemplateAct = 3,        // shows the Act entry
  kTemplatePastList = 4,   // a resource index past the list
  kTemplateNoEntries = 5,  // a motion without key frames
  kTemplateNoVolume = 6,   // a key frame without volumes
};

// Resources [mesh "ball.msh", Act "missing.act", mesh "crate.msh"], names below `folder`.
MotionDataFixture ObjectListFixture(const std::string& folder);

// The Act objects' list and files: resources [mesh "ball.msh", Act "missing.act", Act "glow.act"].
enum ActObjectTemplate : std::uint32_t {
  kTemplateGlow = 1,         // shows "glow.act", a sphere volume
  kTemplateMissingAct = 2,   // shows "missing.act", which is not there
  kTemplateActPastList = 3,  // a resource index past the list
};
// The frames of the keys of "glow.act"'s first layer and their layouts' blend kinds.
struct GlowActLayout {
  static constexpr int kResolutionMs = 16;
  static constexpr int kSecondKeyFrame = 62;  // the second key holds only this frame
  static constexpr int kBlends[3] = {2, 3, 4};
  static constexpr float kOffsetX = 5, kOffsetY = 7;
  static constexpr int kImageWidth = 64, kImageHeight = 32;
};
MotionDataFixture ActObjectListFixture(const std::string& folder);
// "glow.act" (one image layer over "glow.bmp" with three keys: frames [0, 62), [62, 63) and from
// 63 on, offset (5, 7)) and "glow.bmp" (64 x 32), names below `folder`.
std::vector<std::pair<std::string, std::string>> ActObjectFiles(const std::string& folder);

// Item definitions over "crate.msh" below `folder`: number 10 (values atk 5, type 1, lifeMax 100,
// breakRate 3, def 7, seType 2, hitCount 9; flag 1 set; icon "icon.png"), 10 again (atk 50,
// never used), 11 without key frames, 12 with a mesh index past the list.
MotionDataFixture ItemListFixture(const std::string& folder);

}  // namespace test_support
