// What the mesh, skin and sky programs compute, read back from the targets they draw into: the sun
// and its ambient floor on static surfaces, light maps, dynamic shadows from both shadow maps,
// skin weights, the scattering sky, and depth packed by one effect and read by another.
#include <array>
#include <cmath>

#include "device/graphics/texture_manager.h"
#include "model/anim/take_controller.h"
#include "model/mesh/mesh_controller.h"
#include "model/mesh/mesh_runtime.h"
#include "support/anim_fixtures.h"
#include "support/image_files.h"
#include "tests/model/mesh/mesh_fixture.h"
#include "tests/model/render/render_fixture.h"

namespace {

constexpr D3DCOLOR kClear = 0xFF000000;
// View depth times the mesh effects' depthScale is what the depth target holds.
constexpr float kDepthScale = 0.00005f;

std::string Texel(int r, int g, int b) {
  return std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
}

std::uint32_t At(const std::vector<std::uint32_t>& pixels, int x, int y) {
  return pixels[static_cast<std::size_t>(y) * kGameWidth + x];
}
int Sum(std::uint32_t p) { return Channel(p, 16) + Channel(p, 8) + Channel(p, 0); }
// The depth a pixel of the depth target stands for, red most significant.
double Unpacked(std::uint32_t p) {
  return Channel(p, 16) / 255.0 + Channel(p, 8) / (255.0 * 255.0) + Channel(p, 0) / (255.0 * 255.0 * 255.0);
}

D3DXVECTOR3 Normalized(D3DXVECTOR3 v) {
  D3DXVec3Normalize(&v, &v);
  return v;
}

// A closed box of eight shared corners whose normals point out of its corners, twelve triangles
// facing out (named "quad" like the other fixtures).
ts::FixtureNode Box(const std::string& material, ts::Vec3 c, float h) {
  ts::FixtureNode box = ts::QuadMesh(17, material, c, h);
  ts::FixtureGeometry& g = *box.geometry;
  auto corner = [](int sx, int sy, int sz) { return ((sx > 0) << 2) | ((sy > 0) << 1) | (sz > 0); };
  g.positions.clear();
  ts::FixtureLayer& layer = g.layers[0];
  layer.normals.clear();
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 4) ? 1.0f : -1.0f, y = (i & 2) ? 1.0f : -1.0f, z = (i & 1) ? 1.0f : -1.0f;
    g.positions.push_back({c.x + x * h, c.y + y * h, c.z + z * h});
    layer.normals.push_back({x * 0.57735f, y * 0.57735f, z * 0.57735f});
  }
  layer.texCoords.assign(8, {0.5f, 0.5f});
  layer.colours.assign(8, 0xFFFFFFFFu);
  // Each face by its normal n and two axes u x v = n: (-u+v, u+v, -u-v) and (-u-v, u+v, u-v).
  const int faces[6][3][3] = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  g.indices.clear();
  for (const auto& f : faces) {
    auto at = [&](int su, int sv) {
      int s[3];
      for (int k = 0; k < 3; ++k) s[k] = f[0][k] + su * f[1][k] + sv * f[2][k];
      return static_cast<std::uint32_t>(corner(s[0], s[1], s[2]));
    };
    g.indices.insert(g.indices.end(), {at(-1, 1), at(1, 1), at(-1, -1), at(-1, -1), at(1, 1), at(1, -1)});
  }
  g.adjacency.assign(12, {-1, -1, -1});
  g.attributes[0].vertexCount = 8;
  g.attributes[0].triangleCount = 12;
  g.boundsMin = {c.x - h, c.y - h, c.z - h};
  g.boundsMax = {c.x + h, c.y + h, c.z + h};
  g.sphereRadius = h * std::sqrt(3.0f);
  return box;
}

class ShadingTest : public MeshTest {
 protected:
  void SetUp() override {
    MeshTest::SetUp();
    ASSERT_TRUE(g_RenderManager.Initialize());
    const std::string grey = Texel(200, 200, 200);
    dir_.Write("grey.bmp", test_support::BmpFile(2, 2, 24, {grey + grey, grey + grey}));
    // Dark on the left, bright on the right.
    const std::string dark = Texel(50, 50, 50), bright = Texel(250, 250, 250);
    dir_.Write("lightmap.bmp", test_support::BmpFile(2, 2, 24, {dark + bright, dark + bright}));
    const std::string white = Texel(255, 255, 255);
    dir_.Write("white.bmp", test_support::BmpFile(2, 2, 24, {white + white, white + white}));
    WriteMaterial("m", "grey", "");
    WriteMaterial("lit", "grey", "lightmap");
    WriteMaterial("plain", "grey", "white");
    const std::string spec = Texel(50, 50, 50);
    dir_.Write("spec.bmp", test_support::BmpFile(2, 2, 24, {spec + spec, spec + spec}));
    FrameParameters& frame = g_RenderManager.frame;
    frame.lightDirection = D3DXVECTOR4(0, 0, 1, 0);
    D3DXMatrixIdentity(&frame.viewProjection);
    D3DXMatrixIdentity(&placement_);
  }
  void TearDown() override {
    g_RenderManager.Finalize();
    MeshTest::TearDown();
  }

  void WriteMaterial(const std::string& name, const std::string& diffuse, const std::string& lightMap) {
    ts::FixtureMaterial material;
    material.values = ts::MaterialValues(0, 0);
    material.names[kTextureDiffuse] = diffuse;
    material.names[kTextureEmissive] = lightMap;
    for (int i = 4; i < 8; ++i) material.colours[i] = 1.0f;  // diffuse white
    WriteBytes(name + ".mat", ts::MaterialFileBytes(17, material));
  }

  // A quad with a second layer (the light map's coordinates are the first layer's).
  static ts::FixtureNode Quad(const std::string& material, ts::Vec3 centre, float half) {
    ts::FixtureNode quad = ts::QuadMesh(17, material, centre, half);
    quad.geometry->layers.push_back(quad.geometry->layers[0]);
    return quad;
  }

  // Loads the mesh with its materials and textures from the test folder, placed by placement_.
  CMeshControllerNodeEx* Place(CMeshController& instance, const ts::FixtureNode& mesh, const std::string& name) {
    ts::FixtureNode root = EmptyRoot("prop");
    root.children = {mesh};
    const std::string file = WriteBytes(name, ts::MeshFileBytes(17, root));
    const std::string folder = dir_.path().string() + "/";
    EXPECT_TRUE(instance.Create(file.c_str(), folder.c_str(), nullptr, true));
    if (!instance.Root()) return nullptr;
    instance.LoadMaterials(folder.c_str());
    instance.LoadTextures(folder.c_str());
    instance.placement = placement_;
    instance.Root()->UpdateMatrix(instance.placement);
    return dynamic_cast<CMeshControllerNodeEx*>(instance.FindNode("quad"));
  }

  // The mesh skinned with every vertex weighted as given over two bones: "fixed" (index 0) stays,
  // "arm" (index 1) drops by 1 along y in the take that animation plays.
  CMeshControllerNodeEx* PlaceSkinned(CMeshController& figure, CTakeController& animation, ts::FixtureNode mesh,
                                      const ts::FixtureWeight& weight, const std::string& name = "figure.msh") {
    ts::FixtureSkin skin;
    skin.weights.assign(mesh.geometry->positions.size(), weight);
    skin.bones = {{"fixed", ts::IdentityMatrix()}, {"arm", ts::IdentityMatrix()}};
    mesh.geometry->skins.push_back(skin);
    ts::FixtureNode root = EmptyRoot("figure");
    root.children = {mesh};
    const std::string file = WriteBytes(name, ts::MeshFileBytes(17, root));

    auto pose = [](float y) {
      return std::array<KeyListFixture, 3>{Vec3Keys({0}, {{0, y, 0}}), QuatKeys({0}, {{0, 0, 0, 1}}),
                                           Vec3Keys({0}, {{1, 1, 1}})};
    };
    TakeFileFixture take;
    take.takeNames = {{"drop", 0}};
    take.lengths = {16};
    take.root = {"fixed", 1, {pose(0)}, {{"arm", 1, {pose(-1)}, {}}}};
    const auto bytes = WriteTakeFileFixture(take);
    auto* loaded = new CTake();
    BoundedReader reader(bytes.data(), bytes.size());
    if (!loaded->Read(reader) || !animation.AppendTake(TakeHandle{}, loaded, true)) {
      ADD_FAILURE() << "the take does not load";
      return nullptr;
    }
    animation.Build();
    animation.SetGroupTake(0, animation.DefaultGroup(), animation.FindTake("drop"), 0);
    animation.Update(0);

    const std::string folder = dir_.path().string() + "/";
    if (!figure.Create(file.c_str(), folder.c_str(), nullptr, true)) return nullptr;
    figure.LoadMaterials(folder.c_str());
    figure.LoadTextures(folder.c_str());
    D3DXMatrixIdentity(&figure.placement);
    figure.Root()->BindBones(animation);
    figure.Root()->UpdateMatrix(figure.placement);
    auto* node = dynamic_cast<CMeshControllerNodeEx*>(figure.FindNode("quad"));
    return node && node->skinCount > 0 ? node : nullptr;
  }

  // A perspective camera as the World sets it.
  static D3DXMATRIX Camera(const D3DXVECTOR3& eye, const D3DXVECTOR3& at, float fovDegrees) {
    D3DXMATRIX view, projection, viewProjection;
    const D3DXVECTOR3 up(0, 0, 1);
    D3DXMatrixLookAtRH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovRH(&projection, fovDegrees * D3DX_PI / 180.0f, 16.0f / 9.0f, 10.0f, 20000.0f);
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    g_RenderManager.SetCamera(viewProjection, eye, Normalized(at - eye), 10.0f, 20000.0f);
    return viewProjection;
  }
  // Where a world point lands on the 1280 x 720 target.
  static std::pair<int, int> OnScreen(const D3DXVECTOR3& point) {
    D3DXVECTOR3 ndc;
    D3DXVec3TransformCoord(&ndc, &point, &g_RenderManager.frame.viewProjection);
    return {static_cast<int>((ndc.x + 1) * 0.5f * kGameWidth), static_cast<int>((1 - ndc.y) * 0.5f * kGameHeight)};
  }

  // Binds target as render target 0 (and depth as target 1 when given) and clears them.
  static void Bind(TextureHandle target, TextureHandle depth, D3DCOLOR colour) {
    g_Renderer.SetRenderTarget(target);
    g_Renderer.SetRenderTargetAt(1, depth);
    g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
  }
  static void Draw(int pass) {
    EffectPass& record = *g_RenderManager.Pass(pass);
    record.SortFrontToBack();
    record.DrawBucket();
  }
  // Both shadow maps cleared to far, as the frame does.
  static void ClearShadowMaps() {
    g_Renderer.SetRenderTargetAt(1, {});
    g_Renderer.SetDepthStencil(g_RenderManager.shadowDepthStencil);
    for (TextureHandle map : {g_RenderManager.shadowMap, g_RenderManager.skinShadowMap}) {
      g_Renderer.SetRenderTarget(map);
      g_GraphicsDevice.GetDevice()->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFFFFFFF, 1.0f, 0);
    }
    g_Renderer.SetDepthStencil({});
  }
  static std::vector<std::uint32_t> ReadAndRelease() {
    std::vector<std::uint32_t> pixels = ReadTarget();
    g_Renderer.SetRenderTargetAt(1, {});
    g_Renderer.SetRenderTarget(TextureHandle{});
    g_RenderManager.ClearPasses();
    return pixels;
  }
  static IDirect3DBaseTexture9* TextureOf(TextureHandle h) { return g_TextureManager.Get(h)->texture; }

  D3DXMATRIX placement_;
};

// The sun with an ambient floor of a quarter: a surface facing it gets its texture, one it grazes a
// share by the cosine, one facing away the floor; the toon pass bands the same light.
TEST_F(ShadingTest, StaticSurfacesTakeTheSunByTheirAngleToIt) {
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, Quad("m", {0, 0, 0.5f}, 0.5f), "quad.msh");
  ASSERT_NE(node, nullptr);
  const struct {
    const char* what;
    int pass;
    D3DXVECTOR3 sun;
    float light;
  } cases[] = {
      {"facing", 0, {0, 0, 1}, 1.0f},
      {"at 60 degrees", 0, {0, 0.866f, 0.5f}, 0.25f + 0.75f * 0.5f},
      {"facing away", 0, {0, 0, -1}, 0.25f},
      {"toon, bright band", 2, {0, 0.866f, 0.5f}, 1.0f},
      {"toon, middle band", 2, {0, 0.95f, 0.312f}, 0.6f},
      {"toon, facing away", 2, {0, 0, -1}, 0.35f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_RenderManager.frame.lightDirection = D3DXVECTOR4(Normalized(c.sun), 0);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ClearShadowMaps();
    Bind(g_RenderManager.colorTarget, {}, kClear);
    g_RenderManager.Pass(c.pass)->PushObject(node);
    Draw(c.pass);
    device->EndScene();
    const std::uint32_t centre = At(ReadAndRelease(), 640, 360);
    EXPECT_NEAR(Channel(centre, 16), 200 * c.light, 2.5f) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 0), 200 * c.light, 2.5f) << std::hex << centre;
  }
}

// Normals turned left on the quad's left edge and right on its right edge: the side the light
// comes from is the brighter one.
TEST_F(ShadingTest, TheSideOfASurfaceThatFacesTheLightIsBrighter) {
  ts::FixtureNode quad = Quad("m", {0, 0, 0.5f}, 0.5f);
  const ts::Vec3 left{-0.6f, 0, 0.8f}, right{0.6f, 0, 0.8f};
  for (auto& layer : quad.geometry->layers) layer.normals = {left, right, left, right};
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, quad, "quad.msh");
  ASSERT_NE(node, nullptr);
  const struct {
    D3DXVECTOR3 sun;
    int brighter;  // -1 left, 1 right
  } cases[] = {{{1, 0, 0.3f}, 1}, {{-1, 0, 0.3f}, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.brighter);
    g_RenderManager.frame.lightDirection = D3DXVECTOR4(Normalized(c.sun), 0);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, {}, kClear);
    g_RenderManager.Pass(0)->PushObject(node);
    Draw(0);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = ReadAndRelease();
    const int l = Sum(At(pixels, 360, 360)), r = Sum(At(pixels, 920, 360));
    EXPECT_GT((r - l) * c.brighter, 60) << l << " " << r;
  }
}

// The light-mapped family multiplies the texture by the light map of the second layer, brightened
// by the eye adaptation's adjustment in stops; the sun plays no part.
TEST_F(ShadingTest, LightMapsDarkenWhereTheyAreDark) {
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, Quad("lit", {0, 0, 0.5f}, 0.5f), "quad.msh");
  ASSERT_NE(node, nullptr);
  ID3DXEffect* mesh = g_RenderManager.effects[kEffectMesh].effect;
  ASSERT_NE(mesh, nullptr);
  g_RenderManager.frame.lightDirection = D3DXVECTOR4(0, 0, -1, 0);  // facing away: no part in it
  const struct {
    int pass;
    float adjust;
    float dark, bright;  // expected red at the quad's left and right quarters
  } cases[] = {
      {7, 0.0f, 200 * 50 / 255.0f, 200 * 250 / 255.0f},
      {7, 1.0f, 2 * 200 * 50 / 255.0f, 255},
      {7, -1.0f, 100 * 50 / 255.0f, 100 * 250 / 255.0f},
      {8, 0.0f, 200 * 50 / 255.0f, 200 * 250 / 255.0f},   // with shadow, nothing casting
      {11, 0.0f, 200 * 50 / 255.0f, 200 * 250 / 255.0f},  // multi-layer
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "pass " << c.pass << " adjust " << c.adjust);
    ASSERT_EQ(mesh->SetFloat("lightmapAjust", c.adjust), D3D_OK);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ClearShadowMaps();
    Bind(g_RenderManager.colorTarget, {}, kClear);
    g_RenderManager.Pass(c.pass)->PushObject(node);
    Draw(c.pass);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = ReadAndRelease();
    // The quad spans x 320-960; its light map is dark on the left, bright on the right.
    const std::uint32_t dark = At(pixels, 340, 360), bright = At(pixels, 940, 360);
    EXPECT_NEAR(Channel(dark, 16), c.dark, 4) << std::hex << dark;
    EXPECT_NEAR(Channel(bright, 16), c.bright, 4) << std::hex << bright;
  }
}

// Light-mapped surfaces with a reflection add the environment cube by the material's specular
// factor and the specular texture's red: a blue cube raises only the blue channel.
TEST_F(ShadingTest, ReflectionsAddTheEnvironmentBySpecularFactorAndMask) {
  ts::FixtureMaterial material;
  material.values = ts::MaterialValues(0, 0);
  material.names[kTextureDiffuse] = "grey";
  material.names[kTextureEmissive] = "white";
  material.names[kTextureSpecular] = "spec";
  for (int i = 4; i < 8; ++i) material.colours[i] = 1.0f;
  material.specularFactor = 2.0f;  // the runtime material keeps the stored factor less 1
  WriteBytes("shiny.mat", ts::MaterialFileBytes(17, material));
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, Quad("shiny", {0, 0, 0.5f}, 0.5f), "quad.msh");
  ASSERT_NE(node, nullptr);
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(g_GraphicsDevice.GetDevice()->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
            D3D_OK);
  for (UINT face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = 0xFF0000FFu;
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  ID3DXEffect* mesh = g_RenderManager.effects[kEffectMesh].effect;
  ASSERT_EQ(mesh->SetFloat("lightmapAjust", 0.0f), D3D_OK);
  const struct {
    const char* what;
    IDirect3DBaseTexture9* environment;
    int blue;
  } cases[] = {{"blue environment", cube, 200 + 50}, {"no environment", nullptr, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(mesh->SetTexture("texCube", c.environment), D3D_OK);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, {}, kClear);
    g_RenderManager.Pass(9)->PushObject(node);
    Draw(9);
    device->EndScene();
    const std::uint32_t centre = At(ReadAndRelease(), 640, 360);
    EXPECT_NEAR(Channel(centre, 16), 200, 3) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 0), c.blue, 3) << std::hex << centre;
  }
  mesh->SetTexture("texCube", nullptr);
  cube->Release();
}

// A ground quad seen from above with the sun overhead and a smaller quad hanging over it off the
// middle: drawn into a shadow map, the hanging quad darkens the ground where the light through it
// lands by shadowAlpha0 and leaves the ground lit at the mirrored place (a map read upside down
// would darken that one); with nothing in the map the ground is lit alike. Static and skinned
// receivers of the skinned shadow map and the light-mapped ones of the other each see theirs,
// from static and skinned casters.
TEST_F(ShadingTest, ShadowMapsDarkenWhatLiesUnderACaster) {
  const D3DXVECTOR3 hanging(400, 300, 1000);
  CMeshController ground, caster, skinnedGround, skinnedCaster;
  CTakeController groundTake, casterTake;
  CMeshControllerNodeEx* groundNode = Place(ground, Quad("plain", {0, 0, 0}, 1000), "ground.msh");
  CMeshControllerNodeEx* casterNode =
      Place(caster, Quad("plain", {hanging.x, hanging.y, hanging.z}, 150), "caster.msh");
  CMeshControllerNodeEx* skinnedGroundNode = PlaceSkinned(
      skinnedGround, groundTake, ts::QuadMesh(17, "plain", {0, 0, 0}, 1000), ts::FixtureWeight{}, "figure-ground.msh");
  CMeshControllerNodeEx* skinnedCasterNode =
      PlaceSkinned(skinnedCaster, casterTake, ts::QuadMesh(17, "plain", {hanging.x, hanging.y, hanging.z}, 150),
                   ts::FixtureWeight{}, "figure-caster.msh");
  ASSERT_NE(groundNode, nullptr);
  ASSERT_NE(casterNode, nullptr);
  ASSERT_NE(skinnedGroundNode, nullptr);
  ASSERT_NE(skinnedCasterNode, nullptr);
  for (int e : {kEffectMesh, kEffectSkin})
    ASSERT_EQ(g_RenderManager.effects[e].effect->SetFloat("shadowAlpha0", 0.5f), D3D_OK);

  // Looking down at the origin from 1500 away; the shadow light's frustum is built from the camera.
  Camera(D3DXVECTOR3(0, -900, 1200), D3DXVECTOR3(0, 0, 0), 60);
  g_RenderManager.SetShadowLight(D3DXVECTOR3(0, 0, 1));
  // Where the light through the hanging quad's middle meets the ground, and the place mirrored
  // about the light's view.
  const D3DXVECTOR3 light = g_RenderManager.frame.lightEye;
  const D3DXVECTOR3 shadow = light + (hanging - light) * (light.z / (light.z - hanging.z));
  const auto [ux, uy] = OnScreen(D3DXVECTOR3(shadow.x, shadow.y, 0));
  const auto [mx, my] = OnScreen(D3DXVECTOR3(-shadow.x, -shadow.y, 0));
  for (int v : {ux, mx}) ASSERT_TRUE(v > 0 && v < kGameWidth) << v;
  for (int v : {uy, my}) ASSERT_TRUE(v > 0 && v < kGameHeight) << v;

  const struct {
    const char* what;
    int receiver, casterPass;
    bool skinnedReceiver, skinnedCaster;
    TextureHandle map;
  } cases[] = {
      {"lit static mesh, skinned shadow map", 1, 19, false, false, g_RenderManager.skinShadowMap},
      {"skinned mesh, skinned shadow map", 21, 19, true, false, g_RenderManager.skinShadowMap},
      {"light-mapped mesh, shadow map", 8, 20, false, false, g_RenderManager.shadowMap},
      {"light-mapped multi-layer mesh, shadow map", 12, 20, false, false, g_RenderManager.shadowMap},
      {"light-mapped mesh, skinned caster", 8, 28, false, true, g_RenderManager.shadowMap},
  };
  for (const auto& c : cases) {
    for (bool casting : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.what << (casting ? ", casting" : ", nothing in the map"));
      IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
      QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      ClearShadowMaps();
      if (casting) {
        g_Renderer.SetRenderTarget(c.map);
        g_Renderer.SetDepthStencil(g_RenderManager.shadowDepthStencil);
        g_RenderManager.Pass(c.casterPass)->PushObject(c.skinnedCaster ? skinnedCasterNode : casterNode);
        Draw(c.casterPass);
        g_Renderer.SetDepthStencil({});
      }
      Bind(g_RenderManager.colorTarget, g_RenderManager.depthTarget, kClear);
      g_RenderManager.Pass(c.receiver)->PushObject(c.skinnedReceiver ? skinnedGroundNode : groundNode);
      Draw(c.receiver);
      device->EndScene();
      const std::vector<std::uint32_t> pixels = ReadAndRelease();
      const std::uint32_t under = At(pixels, ux, uy), mirrored = At(pixels, mx, my);
      EXPECT_GT(Sum(mirrored), 3 * 150) << std::hex << mirrored;
      if (casting)
        EXPECT_NEAR(Sum(under), Sum(mirrored) * 0.5, 12) << std::hex << under << " " << mirrored;
      else
        EXPECT_NEAR(Sum(under), Sum(mirrored), 6) << std::hex << under << " " << mirrored;
    }
  }

  // Without a shadow map bound at all nothing is in shadow.
  IDirect3DBaseTexture9* map = g_RenderManager.frame.depthLight;
  g_RenderManager.frame.depthLight = nullptr;
  {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, g_RenderManager.depthTarget, kClear);
    g_RenderManager.Pass(8)->PushObject(groundNode);
    Draw(8);
    device->EndScene();
  }
  g_RenderManager.frame.depthLight = map;
  const std::vector<std::uint32_t> pixels = ReadAndRelease();
  EXPECT_GT(Sum(At(pixels, ux, uy)), 3 * 150) << std::hex << At(pixels, ux, uy);
}

// One skinned quad whose vertices hang half on a bone that drops by 1 (the first stored weight,
// 0.5) and half on a fixed one (the implied fourth weight): it moves half the drop.
TEST_F(ShadingTest, SkinnedVerticesBlendTheirBonesByTheStoredAndTheImpliedWeight) {
  ts::FixtureWeight half;
  half.weights[0] = 0.5f;
  half.bones[0] = 1;  // "arm"; the rest of the weight goes to bones[3] = 0, "fixed"
  CMeshController figure;
  CTakeController animation;
  CMeshControllerNodeEx* node = PlaceSkinned(figure, animation, ts::QuadMesh(17, "m", {0, 0.5f, 0.5f}, 0.3f), half);
  ASSERT_NE(node, nullptr);

  IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
  QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ClearShadowMaps();
  Bind(g_RenderManager.colorTarget, {}, kClear);
  g_RenderManager.Pass(21)->PushObject(node);
  Draw(21);
  device->EndScene();
  const std::vector<std::uint32_t> pixels = ReadAndRelease();
  // At rest the quad spans y 0.2-0.8 (rows 72-288); half the drop puts it at y -0.3-0.3 (rows
  // 252-468).
  EXPECT_EQ(At(pixels, 640, 120), kClear);
  EXPECT_NE(At(pixels, 640, 360), kClear);
  EXPECT_EQ(At(pixels, 640, 500), kClear);
}

// The skinned passes on a quad that its palette leaves in place: lit by the sun over the ambient
// floor; toon bands with the highlight around the half direction masked by the specular texture;
// the additive glow on what was there; the normal buffer's encoded normal with its covered mark.
TEST_F(ShadingTest, SkinnedPassesLightTheirSurfaceEachInItsWay) {
  ts::FixtureMaterial material;
  material.values = ts::MaterialValues(0, 0);
  material.names[kTextureDiffuse] = "grey";
  material.names[kTextureSpecular] = "spec";
  for (int i = 4; i < 8; ++i) material.colours[i] = 1.0f;
  WriteBytes("skin.mat", ts::MaterialFileBytes(17, material));
  CMeshController figure;
  CTakeController animation;
  CMeshControllerNodeEx* node =
      PlaceSkinned(figure, animation, ts::QuadMesh(17, "skin", {0, 0, 0.5f}, 0.5f), ts::FixtureWeight{});
  ASSERT_NE(node, nullptr);
  constexpr D3DCOLOR kUnder = 0xFF102030;
  const struct {
    const char* what;
    int pass;
    D3DXVECTOR3 sun, half;
    int r, g, b;
  } cases[] = {
      {"lit", 21, {0, 0.6f, 0.8f}, {0, 1, 0}, 170, 170, 170},
      {"toon, no highlight", 23, {0, 0.6f, 0.8f}, {0, 1, 0}, 200, 200, 200},
      {"toon, highlight", 23, {0, 0.6f, 0.8f}, {0, 0, 1}, 250, 250, 250},
      {"toon with reflection, highlight", 25, {0, 0.6f, 0.8f}, {0, 0, 1}, 250, 250, 250},
      {"additive", 22, {0, 0, -1}, {0, 1, 0}, 0x10 + 200, 0x20 + 200, 0x30 + 200},
      {"normal buffer", 29, {0, 0, -1}, {0, 1, 0}, 128, 128, 255},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_RenderManager.frame.lightDirection = D3DXVECTOR4(Normalized(c.sun), 0);
    g_RenderManager.frame.halfDirection = D3DXVECTOR4(c.half, 0);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ClearShadowMaps();
    Bind(g_RenderManager.colorTarget, {}, kUnder);
    g_RenderManager.Pass(c.pass)->PushObject(node);
    Draw(c.pass);
    device->EndScene();
    const std::uint32_t centre = At(ReadAndRelease(), 640, 360);
    EXPECT_NEAR(Channel(centre, 16), c.r, 2.5) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 8), c.g, 2.5) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 0), c.b, 2.5) << std::hex << centre;
    if (c.pass == 29) {
      EXPECT_GE(Channel(centre, 24), 1);
    }
  }
}

// Billboards in their five blend kinds over a grey scene: a white sprite tinted (255, 64, 32) at
// alpha 128 replaces the scene where the alpha test lets it (and not at alpha 127), blends over it
// by alpha, adds to it, is taken from it, or modulates it.
TEST_F(ShadingTest, BillboardsBlendByTheirKind) {
  const TextureHandle texture = g_TextureManager.Load((dir_ / "white.bmp").c_str());
  ASSERT_NE(texture, 0u);
  CSpriteEx sprite;
  sprite.InitQuad(texture, 0, 0, 2, 2);
  D3DXMATRIX scale, place, world;
  D3DXMatrixScaling(&scale, 0.25f, 0.25f, 1);
  D3DXMatrixTranslation(&place, -0.25f, -0.25f, 0.5f);
  D3DXMatrixMultiply(&world, &scale, &place);
  const struct {
    const char* what;
    int pass;
    D3DCOLOR colour;
    int r, g, b;
  } cases[] = {
      {"opaque", 33, 0x80FF4020, 255, 64, 32},     {"opaque, under the alpha test", 33, 0x7FFF4020, 128, 128, 128},
      {"alpha", 34, 0x80FF4020, 192, 96, 80},      {"additive", 35, 0x80FF4020, 255, 160, 144},
      {"subtractive", 36, 0x80FF4020, 0, 96, 112}, {"modulating", 37, 0x80FF4020, 128, 32, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, {}, 0xFF808080);
    EffectPass& record = *g_RenderManager.Pass(c.pass);
    record.PushSortedItem(world, &sprite, c.colour);
    record.DrawSortedBucket();
    device->EndScene();
    const std::uint32_t centre = At(ReadAndRelease(), 640, 360);
    EXPECT_NEAR(Channel(centre, 16), c.r, 3) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 8), c.g, 3) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 0), c.b, 3) << std::hex << centre;
  }
  g_TextureManager.Release(texture);
}

// The sky pass seen from the planet's surface looking at the horizon: with the sun up, the upper
// sky is blue rather than red; with the sun under the horizon it is dark. Without an atmosphere in
// the light parameters (a set never loaded) the sky is still a blue gradient. Alpha stays opaque
// for the copy that the alpha test screens.
TEST_F(ShadingTest, TheScatteringSkyIsBlueByDayAndDarkByNight) {
  D3DXMATRIX rotate, move;
  D3DXMatrixRotationX(&rotate, D3DX_PI / 2);  // the quad's y becomes up, its normal faces -y
  D3DXMatrixTranslation(&move, 0, 1000, 0);
  D3DXMatrixMultiply(&placement_, &rotate, &move);
  CMeshController dome;
  CMeshControllerNodeEx* node = Place(dome, Quad("m", {0, 0, 0}, 2000), "sky.msh");
  ASSERT_NE(node, nullptr);
  Camera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0), 90);

  LightParameter earth;
  earth.sampleCount = 3;
  earth.planetRadius = 10.0f;
  earth.atmosphere = 0.25f;
  earth.cameraAltitude = 0.001f;
  earth.rayleigh = 0.0025f;
  earth.mie = 0.001f;
  earth.sunIntensity = 20.0f;
  earth.exposure = 2.0f;
  earth.scaleDepth = 0.25f;
  earth.phaseG = -0.95f;
  const struct {
    const char* what;
    LightParameter set;
    float sunElevation;
    bool day;
  } cases[] = {
      {"day", earth, 50, true},
      {"night", earth, -20, false},
      {"no atmosphere", LightParameter{}, 50, true},
  };
  int daySum = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LightParameter set = c.set;
    set.exposure = c.set.exposure ? c.set.exposure : 2.0f;
    g_RenderManager.lighting.current = set;
    const float e = c.sunElevation * D3DX_PI / 180.0f;
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_RenderManager.UploadLightParameter();
    // Behind the camera, away from the Mie glow around the sun.
    g_RenderManager.frame.lightDirection = D3DXVECTOR4(0, -std::cos(e), std::sin(e), 0);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, {}, 0x00000000);
    g_RenderManager.Pass(31)->PushObject(node);
    Draw(31);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = ReadAndRelease();
    const std::uint32_t high = At(pixels, 640, 40);
    EXPECT_EQ(Channel(high, 24), 255) << std::hex << high;
    if (c.day) {
      EXPECT_GT(Channel(high, 0), Channel(high, 16) + 20) << std::hex << high;
      if (c.set.planetRadius > 0) daySum = Sum(high);
    } else {
      EXPECT_LT(Sum(high) * 4, daySum) << std::hex << high;
    }
  }
}

// Depth packed by the mesh effect reads back as the view depth times its scale (and the cleared
// target as far); the sky effect's aerial perspective decodes it again: the scene fades into the
// sky behind it by the extinction over that distance, and what is far stays as it is.
TEST_F(ShadingTest, PackedDepthRoundTripsThroughTheTargetIntoTheScattering) {
  LightParameter set;
  set.sampleCount = 3;
  set.planetRadius = 10.0f;
  set.atmosphere = 0.25f;
  set.cameraAltitude = 0.0f;
  set.rayleigh = 0.0025f;
  set.mie = 0.001f;
  set.scaleDepth = 0.25f;
  set.lengthScale = 0.0005f;
  g_RenderManager.lighting.current = set;
  const double kr4pi = set.rayleigh * 4 * D3DX_PI, km4pi = set.mie * 4 * D3DX_PI;
  const double inverseWavelength[3] = {1 / std::pow(0.650, 4), 1 / std::pow(0.570, 4), 1 / std::pow(0.475, 4)};
  g_RenderManager.frame.lightDirection = D3DXVECTOR4(0, -1, 0, 0);

  for (float distance : {2000.0f, 8000.0f, 16000.0f}) {
    SCOPED_TRACE(distance);
    D3DXMATRIX rotate, move;
    D3DXMatrixRotationX(&rotate, D3DX_PI / 2);
    D3DXMatrixTranslation(&move, 0, distance, 0);
    D3DXMatrixMultiply(&placement_, &rotate, &move);
    CMeshController wall;
    CMeshControllerNodeEx* node = Place(wall, Quad("m", {0, 0, 0}, distance * 0.25f), "wall.msh");
    ASSERT_NE(node, nullptr);
    Camera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0), 90);

    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    g_RenderManager.UploadLightParameter();
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.colorTarget, g_RenderManager.depthTarget, 0xFFFF0000);
    g_RenderManager.Pass(0)->PushObject(node);
    Draw(0);
    g_Renderer.SetRenderTargetAt(1, {});
    g_Renderer.SetRenderTarget(g_RenderManager.depthTarget);
    const std::vector<std::uint32_t> depth = ReadTarget();
    EXPECT_NEAR(Unpacked(At(depth, 640, 360)), distance * kDepthScale, 2e-6) << std::hex << At(depth, 640, 360);
    EXPECT_EQ(At(depth, 8, 8) & 0xFFFFFF, 0xFF0000u);

    // Scene red, sky blue: the scattering mixes them by the extinction of each channel.
    Bind(g_RenderManager.sceneTarget, {}, 0xFFC00000);
    Bind(g_RenderManager.skyTarget, {}, 0xFF0000C0);
    g_RenderManager.frame.input0 = TextureOf(g_RenderManager.sceneTarget);
    g_RenderManager.frame.input1 = TextureOf(g_RenderManager.depthTarget);
    Bind(g_RenderManager.colorTarget, {}, kClear);
    g_RenderManager.Pass(39)->DrawScreenPass(&g_RenderManager.screenQuad, 0);
    device->EndScene();
    const std::vector<std::uint32_t> pixels = ReadAndRelease();
    const double path = distance * set.lengthScale;
    const double red = std::exp(-path * (inverseWavelength[0] * kr4pi + km4pi));
    const double blue = std::exp(-path * (inverseWavelength[2] * kr4pi + km4pi));
    const std::uint32_t centre = At(pixels, 640, 360);
    EXPECT_NEAR(Channel(centre, 16), 0xC0 * red, 3) << std::hex << centre;
    EXPECT_NEAR(Channel(centre, 0), 0xC0 * (1 - blue), 3) << std::hex << centre;
    EXPECT_EQ(At(pixels, 8, 8) & 0xFFFFFF, 0xC00000u);
  }
}

// The inverted hull: the box's back faces pushed out along its corner normals reach a pixel or two
// past the silhouette of the box itself, so drawn under it they leave a dark rim, and nothing
// further out.
TEST_F(ShadingTest, TheOutlineHullReachesJustPastTheSilhouette) {
  CMeshController prop;
  CMeshControllerNodeEx* node = Place(prop, Box("m", {0, 1000, 0}, 100), "box.msh");
  ASSERT_NE(node, nullptr);
  Camera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0), 90);
  g_RenderManager.frame.lightDirection = D3DXVECTOR4(0, -1, 0, 0);
  constexpr D3DCOLOR kBackground = 0xFF4080C0;
  auto draw = [&](std::initializer_list<int> passes) {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    ClearShadowMaps();
    Bind(g_RenderManager.colorTarget, g_RenderManager.depthTarget, kBackground);
    for (int pass : passes) {
      g_RenderManager.Pass(pass)->PushObject(node);
      Draw(pass);
    }
    device->EndScene();
    return ReadAndRelease();
  };
  const std::vector<std::uint32_t> plain = draw({0});
  const std::vector<std::uint32_t> outlined = draw({18, 0});
  // The box's right edge on the middle row, then the two pictures beyond it.
  int edge = 640;
  while (edge < kGameWidth - 1 && At(plain, edge + 1, 360) != kBackground) ++edge;
  ASSERT_GT(edge, 650);
  ASSERT_LT(edge, 720);
  EXPECT_EQ(At(outlined, edge - 4, 360), At(plain, edge - 4, 360));
  EXPECT_EQ(At(plain, edge + 1, 360), kBackground);
  EXPECT_EQ(At(outlined, edge + 1, 360) & 0xFFFFFF, 0u) << std::hex << At(outlined, edge + 1, 360);
  EXPECT_EQ(At(outlined, edge + 5, 360), kBackground);
}

// Fog volumes: the back faces' depth first, then the front faces blend the material colour over the
// scene by the thickness between them and whatever is nearer behind: the whole box with nothing
// behind it, half of it with a wall through its middle, none of it behind a wall in front.
TEST_F(ShadingTest, FogVolumesThickenWithTheDepthTheyEnclose) {
  CMeshController fog;
  CMeshControllerNodeEx* volume = Place(fog, Box("m", {0, 1000, 0}, 100), "fog.msh");
  ASSERT_NE(volume, nullptr);
  Camera(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0), 90);
  g_RenderManager.frame.lightDirection = D3DXVECTOR4(0, -1, 0, 0);
  constexpr double kDensity = 0.002;  // per unit of thickness at the material's alpha 1
  const struct {
    const char* what;
    float wall;  // distance of a wall across the view; 0: none
    double thickness;
  } cases[] = {{"nothing behind", 0, 200}, {"a wall through the middle", 1000, 100}, {"a wall in front", 800, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CMeshController wall;
    CMeshControllerNodeEx* wallNode = nullptr;
    if (c.wall > 0) {
      D3DXMATRIX rotate, move;
      D3DXMatrixRotationX(&rotate, D3DX_PI / 2);
      D3DXMatrixTranslation(&move, 0, c.wall, 0);
      D3DXMatrixMultiply(&placement_, &rotate, &move);
      wallNode = Place(wall, Quad("m", {0, 0, 0}, 2000), "wall.msh");
      ASSERT_NE(wallNode, nullptr);
    }
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    Bind(g_RenderManager.sceneTarget, g_RenderManager.depthTarget, 0xFFFF0000);
    if (wallNode) {
      g_RenderManager.Pass(0)->PushObject(wallNode);
      Draw(0);
    }
    g_Renderer.SetRenderTargetAt(1, {});
    const std::uint32_t scene = At(ReadTarget(), 640, 360);
    Bind(g_RenderManager.colorTarget, {}, 0xFF000000);
    g_RenderManager.Pass(15)->PushObject(volume);
    Draw(15);
    g_RenderManager.frame.input0 = TextureOf(g_RenderManager.colorTarget);
    g_RenderManager.frame.input1 = TextureOf(g_RenderManager.depthTarget);
    g_Renderer.SetRenderTarget(g_RenderManager.sceneTarget);
    g_RenderManager.Pass(13)->PushObject(volume);
    Draw(13);
    device->EndScene();
    const std::uint32_t fogged = At(ReadAndRelease(), 640, 360);
    // White fog over the scene's red channel.
    const double alpha = 1 - std::exp(-c.thickness * kDensity);
    EXPECT_NEAR(Channel(fogged, 16), Channel(scene, 16) * (1 - alpha) + 255 * alpha, 3)
        << std::hex << scene << " " << fogged;
  }
}

}  // namespace
