// Objects of the Act kind in a World with a real device (their image must load): the first
// layer's active key at the object's time queued as a billboard with the Act's offset and the
// object's clamped colour, the entries of the list that make no object, and trails: their points,
// their strip, the layout's width and coordinates, and a change of layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "act/layout/sprite_layout.h"
#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "framework/io/file_reader.h"
#include "framework/script/script_host.h"
#include "model/mesh/mesh_system.h"
#include "platform/hooks/d3d9.h"
#include "support/act_scene_fixture.h"
#include "support/object_fixtures.h"
#include "support/temp_dir.h"
#include "world/object/object.h"
#include "world/scriptapi/script_api.h"
#include "world/world/world.h"

namespace {

namespace ts = test_support;
using G = ts::GlowActLayout;

// Holds one device for the whole run, since loading textures needs it. A fatal failure in SetUp
// makes GoogleTest skip the tests, so they need not check the device themselves.
class DeviceEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    OrvD3D9ResetHooks();
    ASSERT_TRUE(g_GraphicsDevice.Create(nullptr, 640, 480));
  }
  void TearDown() override { g_GraphicsDevice.Release(); }
};

// Gives each test its own World, started on a generated object list in a temporary folder, with a
// recorder in place of the object renderer. Tests make objects through Make, run Frame, and then
// look at what drawn_ collected.
class ActObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetConvertedData(false);
    RegisterScriptApi();
    InitializeMeshSystemFrom((dir_ / "index").c_str());
    // The Act names its image relative to the working folder.
    previous_ = std::filesystem::current_path();
    // Has to come before world_->Init, which loads the list and with it the Act's image. TearDown
    // returns to the previous folder before dir_ is destroyed.
    std::filesystem::current_path(dir_.path());
    for (const auto& [name, bytes] : ts::ObjectStageFiles())
      dir_.Write("obj/" + name, std::string(bytes.begin(), bytes.end()));
    for (const auto& [name, bytes] : ts::ActObjectFiles("obj/")) dir_.Write("obj/" + name, bytes);
    // The renderer is a raw pointer to a member of this fixture, so TearDown has to set it back to
    // null before the fixture goes away.
    SetObjectRenderer(&drawn_);
    WorldProperty p;
    p.scriptName = dir_.Write("world.nut", "function Init() { world.SetState(0); }");
    const auto list = WriteMotionDataFixture(ts::ActObjectListFixture("obj/"));
    p.objectName = dir_.Write("objects.dat", std::string(list.begin(), list.end()));
    world_ = std::make_unique<World>();
    world_->Init(p);
    world_->Start();
  }
  // The world is shut down and destroyed first, while the renderer, the mesh system and the script
  // VM it was started with still exist.
  void TearDown() override {
    world_->Shutdown();
    world_.reset();
    SetObjectRenderer(nullptr);
    ResetMeshSystem();
    CloseScriptVM();
    std::filesystem::current_path(previous_);
  }

  // Returns null when the manager refuses the template. args.position points at this function's
  // own parameter, so the address is good only during the CreateObject call.
  Object* Make(std::int32_t templateId, D3DXVECTOR3 at) {
    ObjectArgs args;
    args.name = "glow";
    args.templateId = templateId;
    args.position = &at;
    return world_->objects.CreateObject(args);
  }
  // One frame: the update with its post-update, then the objects' draw.
  void Frame() {
    world_->Update();
    world_->camera.UpdateViewMatrix();
    // Cleared between the update and the draw, so that the size checks count the billboards of
    // this one draw.
    drawn_.billboards.clear();
    world_->objects.DrawReferenced();
  }
  CAct& GlowAct() { return *world_->objects.Acts().at(0)->act; }
  // Gives null when the key's layout is not a C2DLayout, and at() throws when the layer or key
  // does not exist. The pointer is to the Act's live layout, so a test that writes through it
  // changes what the next draw uses.
  C2DLayout* KeyLayout(int key) { return dynamic_cast<C2DLayout*>(GlowAct().layers.at(0)->keys.at(key)->layout); }

  TempDir dir_;
  std::filesystem::path previous_;
  CObjectDrawRecord drawn_;
  std::unique_ptr<World> world_;
};

TEST_F(ActObjectTest, TheActiveKeyOfTheFirstLayerIsQueuedAsABillboard) {
  Object* o = Make(ts::kTemplateGlow, {100, 200, 300});
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->kind, 1);
  ASSERT_NE(KeyLayout(1), nullptr);
  ASSERT_NE(KeyLayout(1)->layoutTexture, TextureHandle{}) << "the Act's image loaded with the list";
  // Times on both sides of the key changes: key 1 is active from 992 to 1007 inclusive, key 2
  // starts at 1008, and as the last key it stays active however late the time is.
  struct Case {
    std::int32_t time;
    int key;
  } cases[] = {{0, 0}, {991, 0}, {992, 1}, {1000, 1}, {1007, 1}, {1008, 2}, {50000, 2}};
  for (const Case& c : cases) {
    o->time = c.time;
    Frame();
    ASSERT_EQ(drawn_.billboards.size(), 1u) << "time " << c.time;
    const CObjectDrawRecord::Billboard& b = drawn_.billboards[0];
    // Compares addresses: the billboard must carry the Act's own layout, not a copy of it.
    EXPECT_EQ(b.sprite, KeyLayout(c.key)) << "time " << c.time;
    EXPECT_EQ(b.kind, G::kBlends[c.key]) << "time " << c.time;
  }
  o->time = 1000;
  Frame();
  EXPECT_EQ(world_->objects.Acts()[0]->player->GetCurrentFrame(), G::kSecondKeyFrame);
  // D3DX matrices work on row vectors, so the translation is in the fourth row, m(3, 0) to m(3,
  // 2). The Act's offset applies to x and y only; z stays at 300.
  const D3DXMATRIX& m = drawn_.billboards.at(0).world;
  EXPECT_FLOAT_EQ(m(3, 0), 100 + G::kOffsetX) << "the Act's offset, then the position";
  EXPECT_FLOAT_EQ(m(3, 1), 200 + G::kOffsetY);
  EXPECT_FLOAT_EQ(m(3, 2), 300);
  EXPECT_EQ(drawn_.billboards[0].colour, 0xFFFFFFFFu) << "white by default";

  // Packed as alpha, red, green, blue, with fractions cut off: 0.5 x 255 = 127.5 gives 7F and 0.25
  // x 255 = 63.75 gives 3F, while 2.0 stops at FF and -1.0 at 00. A NaN component must come out as
  // 0.
  struct Colour {
    float alpha, red, green, blue;
    D3DCOLOR packed;
  } colours[] = {{0.5f, 2.0f, -1.0f, 0.25f, 0x7FFF003F}, {1.0f, 0.0f, 1.0f, NAN, 0xFF00FF00}};
  for (const Colour& c : colours) {
    o->alpha = c.alpha, o->red = c.red, o->green = c.green, o->blue = c.blue;
    Frame();
    EXPECT_EQ(drawn_.billboards.at(0).colour, c.packed) << "components clamped to 0..255";
  }
  o->isVisible = false;
  Frame();
  EXPECT_TRUE(drawn_.billboards.empty()) << "an invisible object queues nothing";
}

TEST_F(ActObjectTest, ActEntriesThatDidNotLoadOrLieOutsideTheListMakeNoObject) {
  ObjectManager& objects = world_->objects;
  // The three indices are all 0, the same as that of the Act that did load, so the index alone
  // does not tell a usable entry from the others. The two refused Make calls below check that the
  // manager does.
  EXPECT_EQ(objects.ResourceIndex(), (std::vector<std::int32_t>{0, 0, 0}));
  ASSERT_EQ(objects.Acts().size(), 1u) << "only the Act that loaded";
  // No object has been made yet, so this reference does not come from one.
  EXPECT_EQ(objects.Acts()[0]->refCount, 1);
  EXPECT_NE(objects.Acts()[0]->player, nullptr);
  EXPECT_EQ(objects.Acts()[0]->act->stName, "glow");
  // Taken before the refused calls, to show that a failed creation leaves no half-made object in
  // the live list.
  const std::size_t live = objects.LiveList().size();
  EXPECT_EQ(Make(ts::kTemplateMissingAct, {0, 0, 0}), nullptr) << "not the first loaded Act in its place";
  EXPECT_EQ(Make(ts::kTemplateActPastList, {0, 0, 0}), nullptr);
  EXPECT_EQ(objects.LiveList().size(), live);
  // TearDown still shuts the world down after this, so Shutdown has to cope with lists that are
  // already empty.
  objects.ReleaseAll();
  EXPECT_TRUE(objects.Acts().empty());
}

TEST_F(ActObjectTest, ATrailKeepsOnePointLessThanItsCapacityAndBuildsItsStrip) {
  Object* o = Make(ts::kTemplateGlow, {0, 0, 100});
  ASSERT_NE(o, nullptr);
  // A trail too short to ever hold two points still replaces the sprite: the object draws nothing.
  for (std::int32_t small : {-5, 0, 1, 2}) {
    // A negative capacity counts as 0. With one point fewer than the capacity kept, even 2 leaves
    // room for a single point, and a strip needs two.
    ASSERT_TRUE(o->CreateTrail(small)) << small;
    ASSERT_NE(o->GetTrail(), nullptr);
    EXPECT_EQ(o->GetTrail()->Capacity(), std::max(small, 0));
    Frame();
    // The second frame offers a second point, so the size check below would notice a trail that
    // kept too many.
    Frame();
    EXPECT_LT(o->GetTrail()->Points().size(), 2u) << small;
    ASSERT_EQ(drawn_.billboards.size(), 1u);
    EXPECT_EQ(drawn_.billboards[0].sprite, o->GetTrail()) << small;
    EXPECT_EQ(o->GetTrail()->TriangleCount(), 0) << small;
  }
  // Puts the object back to a known start, as the frames above may have moved it.
  o->vPos = D3DXVECTOR3(0, 0, 100);
  ASSERT_TRUE(o->CreateTrail(10));
  Trail* trail = o->GetTrail();
  o->vVel = D3DXVECTOR3(10, 0, 0);
  // Selects key 1, whose layout and blend the checks below expect.
  o->time = 1000;
  Frame();
  EXPECT_EQ(trail->Points().size(), 1u);
  EXPECT_EQ(trail->VertexCount(), 0) << "one point builds no strip";
  // Ten frames in all, while a capacity of 10 keeps 9 points. Nine points give two vertices each,
  // 18, and a strip of 18 vertices has 18 - 2 = 16 triangles.
  for (int i = 1; i < 10; ++i) Frame();
  ASSERT_EQ(trail->Points().size(), 9u);
  EXPECT_EQ(trail->VertexCount(), 18);
  EXPECT_EQ(trail->TriangleCount(), 16);
  ASSERT_EQ(drawn_.billboards.size(), 1u);
  EXPECT_EQ(drawn_.billboards[0].sprite, trail) << "the trail in place of the sprite";
  EXPECT_EQ(drawn_.billboards[0].colour, 0u);
  EXPECT_EQ(drawn_.billboards[0].kind, G::kBlends[1]);
  const D3DXMATRIX& m = drawn_.billboards[0].world;
  EXPECT_FLOAT_EQ(m(3, 0), o->vPos.x) << "a trail's object is drawn at its position, without the offset";
  EXPECT_EQ(trail->Points().back(), o->vPos);
  // Nine points are eight steps of 10 apart, so the oldest kept one lies 80 behind the object.
  EXPECT_EQ(trail->Points().front().x + 80, o->vPos.x) << "the oldest points were dropped";

  const C2DLayout& layout = *KeyLayout(1);
  EXPECT_EQ(trail->texture, layout.layoutTexture);
  EXPECT_FLOAT_EQ(trail->HalfWidth(), G::kImageWidth * 0.5f);
  // A reference into the trail, not a copy: the checks after the later frames read the rewritten
  // vertices through it.
  const auto& v = trail->Vertices();
  for (int i = 0; i < 9; ++i) {
    const D3DXVECTOR3 a(v[2 * i].x, v[2 * i].y, v[2 * i].z), b(v[2 * i + 1].x, v[2 * i + 1].y, v[2 * i + 1].z);
    // Vertices 2i and 2i + 1 are the two edges of the strip at point i. Their distance is the full
    // image width, twice HalfWidth, and their middle is the point itself.
    const D3DXVECTOR3 across = a - b, mid = (a + b) * 0.5f;
    EXPECT_NEAR(D3DXVec3Length(&across), G::kImageWidth, 0.01f) << "pair " << i;
    EXPECT_NEAR(mid.x, trail->Points()[i].x, 0.01f) << "pair " << i;
    EXPECT_FLOAT_EQ(v[2 * i].u, layout.vertices[0].u);
    EXPECT_FLOAT_EQ(v[2 * i + 1].u, layout.vertices[3].u);
    // Runs from 0 at the oldest point to 1 at the newest, so v goes from that of layout corner 0
    // to that of corner 3; at i = 4 it is halfway between them. Across the strip, u takes the two
    // corners' values unblended.
    const float t = i / 8.0f;
    EXPECT_NEAR(v[2 * i].v, (1 - t) * layout.vertices[0].v + t * layout.vertices[3].v, 1e-6f);
    EXPECT_EQ(v[2 * i].diffuse, 0xFFFFFFFFu);
  }

  // The same layout and count keep the coordinates; another layout rewrites them.
  C2DLayout& next = *KeyLayout(2);
  next.vertices[0].u = 0.25f, next.vertices[3].u = 0.75f;
  next.vertices[0].v = 0.1f, next.vertices[3].v = 0.9f;
  const float keptU = v[0].u;
  // Changes the layout behind the trail's back. As the trail still sees the same layout and, being
  // full, the same 9 points, it must not pick the new u up; code that edits a layout in place
  // cannot count on a running trail to follow.
  KeyLayout(1)->vertices[0].u = keptU + 0.5f;
  o->red = 0;
  Frame();
  EXPECT_FLOAT_EQ(v[0].u, keptU) << "unchanged layout and count: u kept";
  EXPECT_EQ(v[0].diffuse, 0xFF00FFFFu) << "the colour follows the object every draw";
  // Moves on to key 2. The point count is still 9, so the different layout alone has to cause the
  // rewrite, here to v = 0.1 at the oldest point and 0.9 at the newest.
  o->time = 1008;
  Frame();
  EXPECT_EQ(trail->texture, next.layoutTexture);
  for (int i = 0; i < 9; ++i) {
    EXPECT_FLOAT_EQ(v[2 * i].u, 0.25f);
    EXPECT_FLOAT_EQ(v[2 * i + 1].u, 0.75f);
    EXPECT_NEAR(v[2 * i].v, 0.1f + 0.8f * (i / 8.0f), 1e-6f);
    EXPECT_NEAR(v[2 * i + 1].v, 0.1f + 0.8f * (i / 8.0f), 1e-6f);
  }
  EXPECT_EQ(drawn_.billboards.at(0).kind, G::kBlends[2]);

  ASSERT_TRUE(o->CreateTrail(3));
  // From here on, trail and v refer to the replaced trail, so only the pointer's value is compared
  // and nothing is read through it.
  EXPECT_NE(o->GetTrail(), trail) << "a second trail replaces the first";
  EXPECT_TRUE(o->GetTrail()->Points().empty());
}

// A trail drawn on its own through the device: a straight trail across the view is a band of the
// layout's image, its length running from the image's top rows (at the oldest point) to its bottom
// rows (at the newest).
TEST(TrailDraw, TheStripIsTheImageAlongTheTrail) {
  TempDir dir;
  dir.Write("quad.bmp", act_fixture::QuadBitmap());
  const TextureHandle texture = g_TextureManager.Load((dir / "quad.bmp").c_str());
  ASSERT_NE(texture, TextureHandle{});
  C2DLayout layout;
  layout.InitQuad(texture, 0, 0, G::kImageWidth, G::kImageHeight);
  // The trail takes its texture from layoutTexture, so this has to be set before UpdateVertices.
  layout.layoutTexture = texture;
  Object owner;
  Trail trail(owner, 10);
  // Nine points from x = -200 to 200, the most a capacity of 10 keeps, so none is dropped.
  for (int i = 0; i < 9; ++i) trail.AddPoint(D3DXVECTOR3(-200.0f + 50.0f * i, 0, 0));

  D3DXMATRIX view, projection, viewProjection, inverse;
  // Looking along +y with z up in a right-handed view puts +x on the right of the picture, so the
  // oldest point is on the left.
  const D3DXVECTOR3 eye(0, -500, 0), at(0, 0, 0), up(0, 0, 1);
  D3DXMatrixLookAtRH(&view, &eye, &at, &up);
  // The angle is 60 degrees. At distance 500 half the view's width is 500 x tan 30 x 4/3, about
  // 385, so x = -200 and 200 fall at about 0.24 and 0.76 of the picture, and the samples at 0.3
  // and 0.7 lie inside the band.
  D3DXMatrixPerspectiveFovRH(&projection, 1.0471976f, 640.0f / 480.0f, 10, 5000);
  viewProjection = view * projection;
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  trail.UpdateVertices(layout, viewProjection, inverse);
  ASSERT_EQ(trail.VertexCount(), 18);

  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  // With culling, depth test and blending off, the strip shows whichever way it is wound, and a
  // pixel on it is the image's colour rather than a mixture with the black background.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The strip's vertices are already in world space, so the world transform has to be the
  // identity.
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &projection);
  trail.Draw(nullptr);
  device->EndScene();
  std::vector<std::uint32_t> pixels;
  UINT w = 0, h = 0;
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device, &pixels, &w, &h));
  const auto pixel = [&](int x, int y) { return pixels[static_cast<std::size_t>(y) * w + x] & 0xFFFFFF; };
  // The sampled row is the trail's centre line, where u is halfway across the image and the left
  // and right colours meet, so either of the two is accepted.
  const auto isOneOf = [](std::uint32_t c, std::uint32_t a, std::uint32_t b) { return c == a || c == b; };
  // The trail spans x -200..200 at the eye's distance: about 0.2 .. 0.8 of the width.
  const int row = static_cast<int>(h) / 2;
  EXPECT_TRUE(
      isOneOf(pixel(static_cast<int>(w) * 3 / 10, row), act_fixture::kQuadColors[0], act_fixture::kQuadColors[1]))
      << std::hex << pixel(static_cast<int>(w) * 3 / 10, row);
  EXPECT_TRUE(
      isOneOf(pixel(static_cast<int>(w) * 7 / 10, row), act_fixture::kQuadColors[2], act_fixture::kQuadColors[3]))
      << std::hex << pixel(static_cast<int>(w) * 7 / 10, row);
  EXPECT_EQ(pixel(static_cast<int>(w) / 2, row / 4), 0u) << "nothing far above the band";
  EXPECT_EQ(pixel(static_cast<int>(w) / 20, row), 0u) << "nothing before the oldest point";
  g_TextureManager.Release(texture);
}

// The strip turns with the camera: from every side of a straight trail its flat side faces the eye.
TEST(TrailDraw, TheFlatSideFacesTheEyeFromAroundTheTrail) {
  C2DLayout layout;
  // Only the width is needed, as this test builds vertices and draws nothing.
  layout.textureWidth = 40;
  Object owner;
  Trail trail(owner, 10);
  for (int i = 0; i < 5; ++i) trail.AddPoint(D3DXVECTOR3(-100.0f + 50.0f * i, 0, 0));
  const D3DXVECTOR3 eyes[] = {{0, -500, 0}, {0, 500, 0}, {0, -400, 300}, {0, 0, 600}, {100, 350, -350}};
  for (const D3DXVECTOR3& eye : eyes) {
    D3DXMATRIX view, projection, viewProjection, inverse;
    // Straight above the trail the usual up vector, z, is parallel to the line of sight and the
    // look-at matrix would be degenerate, so y is used instead.
    const bool above = eye.x == 0 && eye.y == 0;
    const D3DXVECTOR3 at(0, 0, 0), up(0, above ? 1.0f : 0.0f, above ? 0.0f : 1.0f);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, 1.0471976f, 4.0f / 3.0f, 10, 5000);
    viewProjection = view * projection;
    D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
    trail.UpdateVertices(layout, viewProjection, inverse);
    const auto& v = trail.Vertices();
    // The middle pair: across the strip, and from the strip to the eye.
    D3DXVECTOR3 across(v[4].x - v[5].x, v[4].y - v[5].y, v[4].z - v[5].z), toEye = eye - trail.Points()[2];
    D3DXVec3Normalize(&across, &across);
    D3DXVec3Normalize(&toEye, &toEye);
    // A dot product of 0 between unit vectors means a right angle; 0.05 allows about 3 degrees.
    // For the eye at (0, -500, 0) the strip has to spread along z.
    EXPECT_NEAR(D3DXVec3Dot(&across, &toEye), 0.0f, 0.05f) << "eye " << eye.x << ", " << eye.y << ", " << eye.z;
  }
}

}  // namespace

// A main of its own is needed to register the device environment before the tests run. GoogleTest
// takes ownership of the environment and deletes it, so it is made with new and not kept here.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new DeviceEnvironment);
  return RUN_ALL_TESTS();
}
