// The four effects compiled into the program offer exactly the technique, passes (in order, with
// their string annotations), parameters, semantics and samplers the render manager's passes and
// registries are written against; and the pass table names only passes its effects have.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model/render/effect_sources.h"
#include "model/render/render_manager.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

// Annotations are held as values in declaration order; their names are not compared.
struct PassSignature {
  std::string name;
  std::vector<std::string> annotations;
};

// What one effect must offer. Each parameter belongs in exactly one of the three groups semantics,
// samplers and plain, because the parameter test adds up their sizes.
struct EffectSignature {
  // Compared with the Creator string of the compiled effect and also used as the test name suffix,
  // so it must be unique and keep to characters gtest accepts.
  const char* name;
  std::vector<PassSignature> passes;
  // Keyed by parameter because a semantic may occur twice: in EffectSky both mWVP and
  // gl_ModelViewProjectionMatrix carry WorldViewProjection.
  std::map<std::string, std::string> semantics;  // parameter : semantic
  std::map<std::string, std::string> samplers;   // sampler : semantic ("" for none)
  std::vector<std::string> plain;                // set or read by name only: no semantic
};

// These shared lists must stay above kEffects: globals of one source file are initialised in
// order, and the table copies them while it is being built.
const std::vector<std::string> kLightMap = {"TextureTargetDepthLight", "DiffuseColor0"};
const std::vector<std::string> kBloom = {"TextureTargetBloom0", "TextureTargetBloom1", "TextureTargetBloom2",
                                         "TextureTargetBloom3"};

// Takes the first list by value, so the shared constant passed in stays unchanged. Join(kLightMap,
// {"SpecularFactor0"}) yields the two light-map values followed by SpecularFactor0.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Indexed by effect number, the same number given to RenderEffectSource and stored in the pass
// table, so the rows must keep the order of the kEffect constants. A new effect needs its row
// here, because the suite runs up to kEffectCount.
const EffectSignature kEffects[] = {
    {"EffectMesh",
     {{"General", {}},
      {"GeneralWithShadow", {"TextureTargetDepthLightSkin"}},
      {"ToonWithShadow", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
      {"Add", {}},
      {"Alpha", {}},
      {"Multi", {"DiffuseColor0"}},
      {"LightMap", kLightMap},
      {"LightMapWithShadow", kLightMap},
      {"LightMapNoCulling", kLightMap},
      {"LightMapNoCullingWithShadow", kLightMap},
      {"MultiLightMap", kLightMap},
      {"MultiLightMapWithShadow", kLightMap},
      {"LightMapWithReflect", Join(kLightMap, {"SpecularFactor0"})},
      {"AlphaLightMap", {}},
      {"ShadowMap", {}},
      {"ShadowMap2", {}},
      {"VolumeCCW", {}},
      {"VolumeFog", {"TextureTargetColor", "TextureTargetDepth", "DiffuseColor0"}},
      {"VolumeLight", {"TextureTargetColor", "TextureTargetDepth", "MeshCenter", "MeshRadius"}},
      {"Wire", {}},
      {"Wire2", {"DiffuseColor0"}},
      {"OutlineNormal", {}},
      {"BillboardGeneral", {}},
      {"BillboardAlpha", {}},
      {"BillboardAdd", {}},
      {"BillboardSub", {}},
      {"BillboardModulate", {}}},
     {{"vLight", "LightDir"},
      {"vCameraPos", "CameraPosition"},
      {"mWorld", "World"},
      {"mVP", "ViewProjection"},
      {"mVPT", "ViewProjectionTexture"},
      {"mVPInv", "ViewProjectionInverse"},
      {"mWVP", "WorldViewProjection"},
      {"mWVPT", "WorldViewProjectionTexture"},
      {"mWVPLight", "WorldViewProjectionLight"},
      {"mWVPTLight", "WorldViewProjectionTextureLight"},
      {"mWVPLightSkin", "WorldViewProjectionLightSkin"},
      {"mWVPTLightSkin", "WorldViewProjectionTextureLightSkin"},
      {"tex0", "DiffuseTexture0"},
      {"tex1", "BumpTexture0"},
      {"tex2", "EmissiveTexture0"},
      {"texSpecular", "SpecularTexture0"},
      {"texColor", "TextureTargetColor"},
      {"texDepth", "TextureTargetDepth"},
      {"texDepthLight", "TextureTargetDepthLight"},
      {"texDepthLightSkin", "TextureTargetDepthLightSkin"},
      {"colorDiffuse", "DiffuseColor0"},
      {"vMeshCenter", "MeshCenter"},
      {"fMeshRadius", "MeshRadius"},
      {"specularFactor0", "SpecularFactor0"}},
     {{"SamplerDiffuse0", "tex0"},
      {"SamplerBump0", "tex1"},
      {"SamplerEmissive0", "tex2"},
      {"SamplerSpecular0", "texSpecular"},
      {"SamplerShadow", "texDepthLight"},
      {"SamplerColor", "texColor"},
      {"SamplerDepth", "texDepth"},
      {"SamplerShadow2", "texDepthLightSkin"},
      {"SamplerCube", ""}},
     {"texCube", "lightmapAjust", "shadowAlpha0", "depthScale", "near", "far", "shadowAlpha1"}},
    {"EffectSkin",
     {{"General", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
      {"Add", {"DiffuseColor0"}},
      {"Toon", {"TextureTargetDepthLightSkin", "DiffuseColor0"}},
      {"ToonWithReflection", {"TextureTargetDepthLightSkin", "DiffuseColor0", "SpecularFactor0"}},
      {"OutlineNormal", {"EmissiveColor0"}},
      {"ShadowMap", {}},
      {"OutlineShadowMap", {}},
      {"Normal", {}},
      {"Wire", {}}},
     {{"vLight", "LightDir"},
      {"vHalfDir", "HalfDir"},
      {"vCameraPos", "CameraPosition"},
      {"color0", "EmissiveColor0"},
      {"specularFactor0", "SpecularFactor0"},
      {"mVP", "ViewProjection"},
      {"mVPLight", "ViewProjectionLight"},
      {"mVPTLightSkin", "ViewProjectionTextureLightSkin"},
      {"mTransform", "BoneCombine"},
      {"tex0", "DiffuseTexture0"},
      {"tex1", "SpecularTexture0"},
      {"texShadow", "TextureTargetDepthLightSkin"},
      {"colorDiffuse", "DiffuseColor0"}},
     // The skinned shadow sampler reads the shadow texture this effect binds.
     {{"SamplerDiffuse0", "tex0"}, {"SamplerSpecular0", "tex1"}, {"SamplerShadow", "texShadow"}, {"SamplerCube", ""}},
     {"texCube", "shadowAlpha0", "lightmapAjust", "depthScale"}},
    {"EffectSky",
     {{"Sky", {}},
      {"SkyDome", {}},
      {"LightScattering", {"TextureTargetColor", "TextureTargetSky", "TextureTargetDepth"}}},
     {{"vLight", "LightDir"},
      {"mWorld", "World"},
      {"mWVP", "WorldViewProjection"},
      {"mVP", "ViewProjection"},
      {"Tex0", "TextureTargetColor"},
      {"Tex1", "TextureTargetSky"},
      {"Tex2", "TextureTargetDepth"},
      {"TexDiffuse", "DiffuseTexture0"},
      {"TexLight0", "TextureTargetBloom0"},
      {"gl_ModelViewProjectionMatrix", "WorldViewProjection"},
      {"v3CameraPos", "CameraPosition"}},
     {{"SamplerDiffuse0", "TexDiffuse"}, {"s0", ""}, {"s1", ""}, {"s2", ""}, {"sLight0", ""}},
     {"vAmbient",
      "textureAlpha",
      "nSamples",
      "fSamples",
      "fScaleDepth",
      "fInvScaleDepth",
      "fKrKm",
      "fLengthScale",
      "fCameraHeight",
      "fCameraHeight2",
      "fOuterRadius",
      "fOuterRadius2",
      "fInnerRadius",
      "fInnerRadius2",
      "fKrESun",
      "fKmESun",
      "fKr4PI",
      "fKm4PI",
      "fScale",
      "fScaleOverScaleDepth",
      "g",
      "g2",
      "fExposure",
      "vFogColor",
      "fogLength",
      "fogRadius",
      "width",
      "height",
      "v3InvWavelength"}},
    {"EffectScreen",
     {{"Outline", {"TextureTargetColor", "TextureTargetDepth"}},
      {"Add", {"TextureTargetColor"}},
      {"Fill", {}},
      {"Luminance", {"TextureTargetColor"}},
      {"HighBrightness", Join({"TextureTargetColor", "TextureTargetDepth"}, kBloom)},
      {"GaussX", {"TextureTargetColor"}},
      {"GaussY", {"TextureTargetColor"}},
      {"Tone", {"TextureTargetColor", "TextureTargetDepth"}},
      {"PointLight", {"TextureTargetColor", "TextureTargetDepth"}},
      {"SpotLight", {"TextureTargetColor", "TextureTargetDepth"}},
      {"Finalize", Join(Join({"TextureTargetColor"}, kBloom), {"TextureTargetToneCurve", "TextureTargetDepth"})},
      {"Anaglyph", {"TextureTargetColor", "TextureTargetDepth"}}},
     {{"mVPInv", "ViewProjectionInverse"},
      {"TexColor", "TextureTargetColor"},
      {"TexDepth", "TextureTargetDepth"},
      {"TexLuminance", "TextureTargetLuminance"},
      {"TexBloom0", "TextureTargetBloom0"},
      {"TexBloom1", "TextureTargetBloom1"},
      {"TexBloom2", "TextureTargetBloom2"},
      {"TexBloom3", "TextureTargetBloom3"},
      {"TexTone", "TextureTargetToneCurve"}},
     {{"sColor", ""},
      {"sDepth", ""},
      {"sColorLinear", ""},
      {"sDepthLinear", ""},
      {"sLuminance", ""},
      {"sBloom0", ""},
      {"sBloom1", ""},
      {"sBloom2", ""},
      {"sBloom3", ""},
      {"sTone", ""}},
     {"width", "height", "gaussOffsetX", "gaussOffsetY", "luminanceAjust", "interpolate", "colorScreen", "gaussWeight",
      "vLightCenter", "vLightDir", "vLightColor", "fLightRadius", "fLightAngleCos", "dispersion", "lumTable"}},
};

// The parameter is an effect number. It selects both the embedded source compiled in SetUp and the
// row of kEffects it is held against.
class EffectSignatureTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    const EmbeddedEffect& source = RenderEffectSource(GetParam());
    // A compile error is fatal here, so the test body does not run with a null effect; the
    // source's name is added to the failure.
    ASSERT_EQ(D3DXCreateEffect(g_GraphicsDevice.GetDevice(), source.data, static_cast<UINT>(source.size), nullptr,
                               nullptr, 0, nullptr, &effect_, nullptr),
              D3D_OK)
        << source.name;
  }
  // gtest runs TearDown even after a fatal failure in SetUp, when effect_ may still be null.
  void TearDown() override {
    if (effect_) effect_->Release();
  }
  D3DXPARAMETER_DESC Desc(const char* name) {
    D3DXPARAMETER_DESC desc{};
    EXPECT_EQ(effect_->GetParameterDesc(effect_->GetParameterByName(nullptr, name), &desc), D3D_OK) << name;
    return desc;
  }
  ID3DXEffect* effect_ = nullptr;
};

// Walks the passes by index, so a pass that moved fails just as a missing or renamed one does.
TEST_P(EffectSignatureTest, TechniquePassesAndAnnotationsInOrder) {
  const EffectSignature& expected = kEffects[GetParam()];
  D3DXEFFECT_DESC desc{};
  ASSERT_EQ(effect_->GetDesc(&desc), D3D_OK);
  EXPECT_STREQ(desc.Creator, expected.name);
  ASSERT_EQ(desc.Techniques, 1u);
  const D3DXHANDLE technique = effect_->GetTechniqueByName("Tec0");
  ASSERT_NE(technique, nullptr);
  D3DXTECHNIQUE_DESC t{};
  ASSERT_EQ(effect_->GetTechniqueDesc(technique, &t), D3D_OK);
  // Fatal on a mismatch because the loop indexes expected.passes with the compiled effect's pass
  // count.
  ASSERT_EQ(t.Passes, expected.passes.size());
  for (UINT i = 0; i < t.Passes; ++i) {
    D3DXPASS_DESC p{};
    ASSERT_EQ(effect_->GetPassDesc(effect_->GetPass(technique, i), &p), D3D_OK);
    // The expected name is a std::string, so this compares text and not pointers.
    EXPECT_EQ(p.Name, expected.passes[i].name) << i;
    std::vector<std::string> annotations;
    for (UINT a = 0; a < p.Annotations; ++a) {
      LPCSTR value = nullptr;
      // Fatal because a failed call may leave value null, and a std::string cannot be built from a
      // null pointer. The text is copied into the vector, so nothing here depends on the effect's
      // own storage afterwards.
      ASSERT_EQ(effect_->GetString(effect_->GetAnnotation(effect_->GetPass(technique, i), a), &value), D3D_OK);
      annotations.push_back(value);
    }
    // Whole vectors are compared, so an extra, missing or reordered annotation fails, including
    // any annotation on a pass listed with none.
    EXPECT_EQ(annotations, expected.passes[i].annotations) << p.Name;
  }
}

// Works in two directions: the loop shows that each compiled parameter is listed with the right
// semantic, and the final count shows that no listed one is absent.
TEST_P(EffectSignatureTest, ExactlyTheListedParametersWithTheirSemantics) {
  const EffectSignature& expected = kEffects[GetParam()];
  D3DXEFFECT_DESC desc{};
  ASSERT_EQ(effect_->GetDesc(&desc), D3D_OK);
  std::set<std::string> names;
  for (UINT i = 0; i < desc.Parameters; ++i) {
    D3DXPARAMETER_DESC p{};
    ASSERT_EQ(effect_->GetParameterDesc(effect_->GetParameter(nullptr, i), &p), D3D_OK);
    // insert reports false for a name already in the set, so a parameter declared twice is caught
    // here and cannot distort the count below.
    EXPECT_TRUE(names.insert(p.Name).second) << p.Name;
    // A parameter without a semantic may report null; turning that into an empty string matches
    // how the table writes "none".
    const std::string semantic = p.Semantic ? p.Semantic : "";
    // The groups are tried in turn: semantics, then samplers, then plain names. A name found in
    // none of them is an unexpected parameter and fails in the last branch.
    if (const auto s = expected.semantics.find(p.Name); s != expected.semantics.end()) {
      EXPECT_EQ(semantic, s->second) << p.Name;
    } else if (const auto sampler = expected.samplers.find(p.Name); sampler != expected.samplers.end()) {
      // Only samplers have their type checked here; the types of some other parameters are covered
      // by the shapes test further down.
      EXPECT_TRUE(p.Type == D3DXPT_SAMPLER2D || p.Type == D3DXPT_SAMPLERCUBE) << p.Name;
      EXPECT_EQ(semantic, sampler->second) << p.Name;
    } else {
      EXPECT_NE(std::find(expected.plain.begin(), expected.plain.end(), p.Name), expected.plain.end())
          << p.Name << " is not a parameter of " << expected.name;
      // A plain parameter must have no semantic at all; giving it one means moving it to the
      // semantics map.
      EXPECT_EQ(semantic, "") << p.Name;
    }
  }
  // Every name seen is in the lists, so equal sizes mean equal sets. For EffectSkin that is 13
  // semantics + 4 samplers + 4 plain = 21; a listed parameter that the effect lacks leaves the
  // left side smaller.
  EXPECT_EQ(names.size(), expected.semantics.size() + expected.samplers.size() + expected.plain.size());
}

// Range excludes its upper end, so the effect numbers run from 0 to kEffectCount - 1. The lambda
// names each instance after its effect instead of a bare index.
INSTANTIATE_TEST_SUITE_P(FourEffects, EffectSignatureTest, ::testing::Range(0, static_cast<int>(kEffectCount)),
                         [](const ::testing::TestParamInfo<int>& info) { return kEffects[info.param].name; });

// The shapes the program's calls depend on: arrays it uploads whole and values it sets by type.
TEST(EffectSignatureShapes, ArraysAndTypedValuesTheProgramSets) {
  // The expected shape of one parameter. The row count of a matrix is not part of it, so only
  // class, type, columns and array length are pinned.
  struct Case {
    int effect;
    const char* name;
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    // Zero elements means the parameter is not an array, which differs from an array of one.
    UINT columns, elements;
  };
  // Changing a shape in an effect means changing the calls that set it. mTransform must hold 36
  // matrices and gaussWeight 8 scalars, and vLightDir has 3 columns where the other vectors listed
  // have 4.
  const Case cases[] = {
      {kEffectSkin, "mTransform", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 36},
      {kEffectSkin, "vLight", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectSkin, "vHalfDir", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectScreen, "gaussWeight", D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 8},
      {kEffectScreen, "vLightCenter", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectScreen, "vLightColor", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectScreen, "vLightDir", D3DXPC_VECTOR, D3DXPT_FLOAT, 3, 0},
      {kEffectScreen, "colorScreen", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectSky, "nSamples", D3DXPC_SCALAR, D3DXPT_INT, 1, 0},
      {kEffectSky, "vAmbient", D3DXPC_VECTOR, D3DXPT_FLOAT, 4, 0},
      {kEffectMesh, "texCube", D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 1, 0},
  };
  // Each row compiles its effect again, so the rows stay independent of one another at the price
  // of repeated compiles.
  for (const Case& c : cases) {
    const EmbeddedEffect& source = RenderEffectSource(c.effect);
    ID3DXEffect* effect = nullptr;
    // Fatal, since the calls below go through the effect pointer.
    ASSERT_EQ(D3DXCreateEffect(g_GraphicsDevice.GetDevice(), source.data, static_cast<UINT>(source.size), nullptr,
                               nullptr, 0, nullptr, &effect, nullptr),
              D3D_OK);
    // Zeroed so that the comparisons still read defined values when the lookup fails.
    D3DXPARAMETER_DESC desc{};
    // From here on the checks are non-fatal, so a mismatch still reaches the Release at the end of
    // the row and one run reports every wrong shape.
    EXPECT_EQ(effect->GetParameterDesc(effect->GetParameterByName(nullptr, c.name), &desc), D3D_OK) << c.name;
    EXPECT_EQ(desc.Class, c.cls) << c.name;
    EXPECT_EQ(desc.Type, c.type) << c.name;
    EXPECT_EQ(desc.Columns, c.columns) << c.name;
    EXPECT_EQ(desc.Elements, c.elements) << c.name;
    effect->Release();
  }
}

// Every record names a pass its effect has, but for the two empty ones; the two no-culling light-map
// passes exist in the effect and get no record.
TEST(RenderPassTable, EveryRecordNamesAPassOfItsEffect) {
  // Collects the passes recorded for EffectMesh only, since names such as "General" and
  // "ShadowMap" occur in EffectSkin as well.
  std::set<std::string> recorded;
  for (int i = 0; i < kRenderPassCount; ++i) {
    const RenderPassEntry& entry = RenderPassTable(i);
    // The two empty records carry effect -1. Skipping them keeps -1 from being used as an index
    // into kEffects.
    if (i == 10 || i == 38) {
      EXPECT_EQ(entry.effect, -1) << i;
      continue;
    }
    // Fatal because the next line indexes kEffects with this value; a new empty record has to be
    // added to the exception above.
    ASSERT_GE(entry.effect, 0) << i;
    const auto& passes = kEffects[entry.effect].passes;
    EXPECT_TRUE(std::any_of(passes.begin(), passes.end(), [&](const PassSignature& p) { return p.name == entry.pass; }))
        << i << " " << entry.pass;
    if (entry.effect == kEffectMesh) recorded.insert(entry.pass);
  }
  // The two passes are listed in kEffects, so the loop alone would accept a record for them; their
  // absence has to be checked separately.
  EXPECT_EQ(recorded.count("LightMapNoCulling"), 0u);
  EXPECT_EQ(recorded.count("LightMapNoCullingWithShadow"), 0u);
  // The loop proves only that each name exists, so two swapped records would pass it. These
  // entries pin chosen indices to exact passes, including 23 and 24, which both name "Toon" of
  // EffectSkin.
  const struct {
    int index, effect;
    const char* pass;
  } spotChecks[] = {{0, kEffectMesh, "General"}, {23, kEffectSkin, "Toon"},
                    {24, kEffectSkin, "Toon"},   {28, kEffectSkin, "OutlineShadowMap"},
                    {31, kEffectSky, "Sky"},     {39, kEffectSky, "LightScattering"},
                    {41, kEffectScreen, "Fill"}, {51, kEffectScreen, "Anaglyph"}};
  for (const auto& c : spotChecks) {
    EXPECT_EQ(RenderPassTable(c.index).effect, c.effect) << c.index;
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(RenderPassTable(c.index).pass, c.pass) << c.index;
  }
}

}  // namespace
