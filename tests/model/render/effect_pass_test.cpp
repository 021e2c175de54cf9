// Pass records: the vertex declaration built from a vertex program's inputs (and the "Shader-Error"
// boxes of the ones it cannot build), the parameters a record binds by semantic, annotation and
// sampler, and the pushes and sorts of its buckets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "device/graphics/renderer.h"
#include "model/mesh/mesh_controller.h"
#include "model/render/effect_pass.h"
#include "platform/com_object.h"
#include "support/msgbox_log.h"
#include "tests/device/graphics/graphics_env.h"

namespace {

// An effect with one technique and one pass "P" whose vertex program reads `inputs` in that order:
// what a vertex program may ask for that our effect files cannot spell.
class InputsEffect final : public ID3DXEffect {
 public:
  // Lays the inputs out as a compiled-shader blob: three header DWORDs (tag, total size in bytes,
  // zero) and then source text whose first line lists each input as usage.index. A lone position
  // gives "//inputs 0.0" followed by an empty main.
  explicit InputsEffect(const std::vector<D3DXSEMANTIC>& inputs) {
    std::string source = "//inputs";
    for (const D3DXSEMANTIC& s : inputs) source += " " + std::to_string(s.Usage) + "." + std::to_string(s.UsageIndex);
    source += "\nvoid main() {}\n";
    // The integer division rounds the text plus its terminating NUL up to whole DWORDs. The 28
    // characters written for a lone position give (28 + 4) / 4 = 8, so the blob is 11 DWORDs and
    // its size field reads 44.
    blob_.assign(3 + (source.size() + 4) / 4, 0);
    blob_[0] = ORV_SHADER_TAG;
    blob_[1] = static_cast<DWORD>(blob_.size() * 4);
    blob_[2] = 0;
    std::memcpy(&blob_[3], source.c_str(), source.size() + 1);
  }
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The reference count is fixed because the effect lives on the test's stack; a Release that
  // deleted it would destroy a local object.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }
  D3DXHANDLE GetTechniqueByName(LPCSTR name) override { return std::strcmp(name, "Tec0") == 0 ? kTechnique : nullptr; }
  HRESULT GetTechniqueDesc(D3DXHANDLE, D3DXTECHNIQUE_DESC* desc) override {
    *desc = {"Tec0", 1, 0};
    return D3D_OK;
  }
  D3DXHANDLE GetPass(D3DXHANDLE, UINT index) override { return index == 0 ? kPass : nullptr; }
  D3DXHANDLE GetPassByName(D3DXHANDLE, LPCSTR name) override { return std::strcmp(name, "P") == 0 ? kPass : nullptr; }
  // The description hands out a pointer into blob_, so it is good only while this effect lives.
  // The pixel program is null, which leaves the vertex inputs as the one thing a case varies.
  HRESULT GetPassDesc(D3DXHANDLE, D3DXPASS_DESC* desc) override {
    *desc = {"P", 0, blob_.data(), nullptr};
    return D3D_OK;
  }
  // With no parameters to find, a record has nothing to bind here and the cases exercise the
  // declaration alone.
  D3DXHANDLE GetParameterByName(D3DXHANDLE, LPCSTR) override { return nullptr; }
  HRESULT GetParameterDesc(D3DXHANDLE, D3DXPARAMETER_DESC*) override { return D3DERR_INVALIDCALL; }

 private:
  // D3DX handles are string pointers, so any non-null string can stand for the technique or the
  // pass.
  static constexpr const char* kTechnique = "Tec0";
  static constexpr const char* kPass = "P";
  std::vector<DWORD> blob_;
};

// Being constexpr lets the same constants fill both the UINT fields of D3DXSEMANTIC and the BYTE
// fields of Element in braces without a narrowing error.
constexpr UINT kPos = D3DDECLUSAGE_POSITION, kWeight = D3DDECLUSAGE_BLENDWEIGHT, kIndices = D3DDECLUSAGE_BLENDINDICES,
               kNormal = D3DDECLUSAGE_NORMAL, kTex = D3DDECLUSAGE_TEXCOORD, kColour = D3DDECLUSAGE_COLOR,
               kTangent = D3DDECLUSAGE_TANGENT;

// The fields of D3DVERTEXELEMENT9 that the cases compare; Method is left out, so a difference
// there goes unnoticed.
struct Element {
  WORD stream, offset;
  BYTE type, usage, usageIndex;
  bool operator==(const Element&) const = default;
};

// Lets gtest print a mismatch. The BYTE fields are cast to int because a stream would otherwise
// print them as characters.
std::ostream& operator<<(std::ostream& out, const Element& e) {
  return out << "{stream " << e.stream << " offset " << e.offset << " type " << int(e.type) << " usage " << int(e.usage)
             << "." << int(e.usageIndex) << "}";
}

// One row of the table. A row that expects a message also expects no elements and zero streams: an
// input that cannot be mapped costs the whole declaration, not just its own element.
struct DeclarationCase {
  const char* what;
  std::vector<D3DXSEMANTIC> inputs;
  std::vector<Element> elements;      // empty: no declaration
  std::vector<std::string> messages;  // "Shader-Error" boxes, in order
  // Distinct streams rather than elements: the skinned row has four elements but counts 3, since
  // weights and indices share one.
  int streams;
};

// Builds a record from each row's effect and checks the boxes raised, the stream count and the
// declaration read back from the device object.
TEST(EffectPassDeclaration, InputsMapToStreamsOrRaiseTheirBoxes) {
  // Elements follow the input order while the stream depends on usage and index: the second
  // texture coordinate goes to stream 5 although the colour listed after it goes to 4. Indices sit
  // at offset 12 because the FLOAT3 weights before them take 3 * 4 bytes. Indices ahead of weights
  // raise two boxes, first for the missing weights and then for the missing indices, as the
  // weights are followed by a normal.
  const DeclarationCase cases[] = {
      {"position, normal, two texture coordinates and a colour",
       {{kPos, 0}, {kNormal, 0}, {kTex, 0}, {kTex, 1}, {kColour, 0}},
       {{0, 0, D3DDECLTYPE_FLOAT3, kPos, 0},
        {1, 0, D3DDECLTYPE_FLOAT3, kNormal, 0},
        {3, 0, D3DDECLTYPE_FLOAT2, kTex, 0},
        {5, 0, D3DDECLTYPE_FLOAT2, kTex, 1},
        {4, 0, D3DDECLTYPE_UBYTE4, kColour, 0}},
       {},
       5},
      {"skin weights directly followed by indices share stream 2",
       {{kPos, 0}, {kWeight, 0}, {kIndices, 0}, {kNormal, 0}},
       {{0, 0, D3DDECLTYPE_FLOAT3, kPos, 0},
        {2, 0, D3DDECLTYPE_FLOAT3, kWeight, 0},
        {2, 12, D3DDECLTYPE_UBYTE4, kIndices, 0},
        {1, 0, D3DDECLTYPE_FLOAT3, kNormal, 0}},
       {},
       3},
      {"two colours",
       {{kPos, 0}, {kColour, 0}, {kColour, 1}},
       {{0, 0, D3DDECLTYPE_FLOAT3, kPos, 0},
        {4, 0, D3DDECLTYPE_UBYTE4, kColour, 0},
        {6, 0, D3DDECLTYPE_UBYTE4, kColour, 1}},
       {},
       3},
      {"indices before weights",
       {{kPos, 0}, {kIndices, 0}, {kWeight, 0}, {kNormal, 0}},
       {},
       {"D3DDECLUSAGE_BLENDWEIGHTがありません", "D3DDECLUSAGE_BLENDINDICESがありません"},
       0},
      {"weights as the last input", {{kPos, 0}, {kWeight, 0}}, {}, {"D3DDECLUSAGE_BLENDINDICESがありません"}, 0},
      {"a second position", {{kPos, 0}, {kPos, 1}}, {}, {"D3DDECLUSAGE_POSITIONが複数設定されています"}, 0},
      {"a second normal",
       {{kPos, 0}, {kNormal, 0}, {kNormal, 1}},
       {},
       {"D3DDECLUSAGE_NORMALが複数設定されています"},
       0},
      {"a second weight and index pair",
       {{kPos, 0}, {kWeight, 0}, {kIndices, 0}, {kWeight, 1}, {kIndices, 1}},
       {},
       {"D3DDECLUSAGE_BLENDWEIGHTが複数設定されています", "D3DDECLUSAGE_BLENDINDICESが複数設定されています"},
       0},
      {"a third texture coordinate", {{kPos, 0}, {kTex, 0}, {kTex, 1}, {kTex, 2}}, {}, {kThirdTexCoordMessage}, 0},
      {"a third colour", {{kPos, 0}, {kColour, 0}, {kColour, 1}, {kColour, 2}}, {}, {kThirdColourMessage}, 0},
      {"a usage no stream serves", {{kPos, 0}, {kTangent, 0}}, {}, {"定義できないUSAGEです"}, 0},
  };
  test_support::MsgBoxLog log;
  FrameParameters frame;
  for (const DeclarationCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is shared by all rows, so it is emptied first; otherwise one row's boxes would be
    // counted against the next.
    log.Clear();
    InputsEffect fx(c.inputs);
    CBaseEffect base;
    // The base only borrows the effect. Locals are destroyed in reverse order, so the record and
    // the base are gone before fx is.
    base.effect = &fx;
    EffectPass record;
    // Creation succeeds even for the rows whose declaration cannot be built; they are told apart
    // by the null declaration and the boxes.
    ASSERT_TRUE(record.Create(&base, "P", &frame));
    std::vector<std::string> messages;
    for (const auto& box : log.Boxes()) {
      EXPECT_EQ(box.caption, "Shader-Error");
      messages.push_back(box.text);
    }
    // Comparing whole vectors checks number and order too, so a row without messages fails if any
    // box appears.
    EXPECT_EQ(messages, c.messages);
    EXPECT_EQ(record.streamCount, c.streams);
    // The row ends here because the code below calls through the declaration pointer.
    if (c.elements.empty()) {
      EXPECT_EQ(record.declaration, nullptr);
      continue;
    }
    ASSERT_NE(record.declaration, nullptr);
    // MAXD3DDECLLENGTH does not include the end marker, hence the extra element.
    D3DVERTEXELEMENT9 made[MAXD3DDECLLENGTH + 1] = {};
    UINT count = 0;
    ASSERT_EQ(record.declaration->GetDeclaration(made, &count), D3D_OK);
    std::vector<Element> got;
    // Stream 0xFF is the end marker of a Direct3D declaration. Testing for it as well as count
    // keeps the marker out of the comparison.
    for (UINT i = 0; i < count && made[i].Stream != 0xFF; ++i)
      got.push_back({made[i].Stream, made[i].Offset, made[i].Type, made[i].Usage, made[i].UsageIndex});
    EXPECT_EQ(got, c.elements);
  }
}

// A small effect whose one pass binds through all three routes.
const char kBindingEffect[] = R"(effect Binding;
technique Tec0;
float4x4 mW : World;
float4x4 mVP : ViewProjection;
float4 cDiffuse : DiffuseColor0;
texture tex0 : DiffuseTexture0;
texture texE : EmissiveTexture1;
texture texLum : TextureTargetLuminance;
texture texColor : TextureTargetColor;
sampler2D S0 : tex0;
sampler2D S1 : texE;
sampler2D S2 : texColor;
sampler2D S3 { Texture = tex0; }
glsl vs {{ void main() { gl_Position = mul(vec4(aPosition.xyz, 1.0), mul(mW, mVP)); } }}
glsl fs {{ void main() { oColor0 = texture(S0, vec2(0.5)) + texture(S1, vec2(0.5)) + texture(S2, vec2(0.5)) + texture(S3, vec2(0.5)) * cDiffuse; } }}
pass P < string a0 = "World"; string a1 = "TextureTargetLuminance"; string a2 = "DiffuseColor0"; string a3 = "TextureTargetColor"; > {
  VertexShader = vs inputs(POSITION);
  PixelShader = fs samplers(S0, S1, S2, S3);
}
pass NoVertexProgram {
  PixelShader = fs samplers(S0, S1, S2, S3);
}
)";

// Compiles the binding effect anew for each test. Records are locals of the test bodies, so they
// are destroyed before TearDown releases the effect.
class EffectPassBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The registries are filled before any test creates a record, since binding by semantic
    // depends on them.
    RegisterEffectParameterSetters();
    // The length leaves out the NUL that ends the string literal.
    ASSERT_EQ(D3DXCreateEffect(g_GraphicsDevice.GetDevice(), kBindingEffect, sizeof kBindingEffect - 1, nullptr,
                               nullptr, 0, nullptr, &base_.effect, nullptr),
              D3D_OK);
  }
  void TearDown() override { base_.effect->Release(); }
  // The description starts zeroed, so a handle that names no parameter yields an empty string and
  // a readable mismatch.
  std::string Name(D3DXHANDLE handle) {
    D3DXPARAMETER_DESC desc{};
    base_.effect->GetParameterDesc(handle, &desc);
    return desc.Name ? desc.Name : "";
  }
  CBaseEffect base_;
  FrameParameters frame_;
};

TEST_F(EffectPassBinding, SemanticsAnnotationsAndSamplersEachBindTheirOwn) {
  EffectPass record;
  ASSERT_TRUE(record.Create(&base_, "P", &frame_));
  EXPECT_EQ(record.passIndex, 0);
  // Scene and object parameters by their semantics.
  ASSERT_EQ(record.sceneCount, 1);
  EXPECT_EQ(Name(record.sceneHandles[0]), "mVP");
  ASSERT_EQ(record.objectCount, 1);
  EXPECT_EQ(Name(record.objectHandles[0]), "mW");
  // Samplers first (a semantic starting with 'T' and a sampler without one choose nothing), then
  // annotations: "World" is no material entry and "TextureTargetLuminance" no entry at all.
  std::vector<std::string> bound;
  // S0 and S1 bring in tex0 and texE. S2 leads to a semantic starting with 'T' and S3 has none, so
  // neither adds an entry. Annotations a2 and a3 then add cDiffuse and texColor, which is how a
  // render target reaches the material list.
  for (D3DXHANDLE h : record.materialHandles) bound.push_back(Name(h));
  EXPECT_EQ(bound, (std::vector<std::string>{"tex0", "texE", "cDiffuse", "texColor"}));
  // Textures are unbound after drawing, the diffuse colour is not.
  EXPECT_EQ(record.textureIndices, (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(record.textureCount, 3);
  EXPECT_EQ(Name(record.diffuseTexture), "tex0");
}

TEST_F(EffectPassBinding, RegistriesFillOnceWhateverTheCalls) {
  // SetUp has already registered once, so this is at least the second call; appending again would
  // double the scene setters from 11 to 22.
  RegisterEffectParameterSetters();
  EXPECT_EQ(SceneParameterSetters().size(), 11u);
  EXPECT_EQ(ObjectParameterSetters().size(), 10u);
  EXPECT_EQ(MaterialParameterSetters().size(), 19u);
}

// The pass compiles and its record is created, yet both kinds of push leave their counts at zero
// because there is no declaration to draw with.
TEST_F(EffectPassBinding, WithoutAVertexProgramNothingIsPushed) {
  EffectPass record;
  ASSERT_TRUE(record.Create(&base_, "NoVertexProgram", &frame_));
  EXPECT_EQ(record.declaration, nullptr);
  CMeshControllerNodeEx node;
  record.PushObject(&node);
  record.PushSortedItem(frame_.viewProjection, nullptr, 0);
  EXPECT_EQ(record.count, 0);
  EXPECT_EQ(record.itemCount, 0);
}

TEST_F(EffectPassBinding, AnEffectThatDidNotCompileMakesAnEmptyRecord) {
  CBaseEffect failed;
  EffectPass record;
  EXPECT_FALSE(record.Create(&failed, "P", &frame_));
  EXPECT_EQ(record.effect, nullptr);
  // Nothing is checked after the two draws; the point is that they return on a record whose effect
  // is null.
  record.DrawBucket();
  record.DrawSortedBucket();
}

TEST_F(EffectPassBinding, BucketsGrowAndSortByDistanceToTheirSpheres) {
  EffectPass record;
  ASSERT_TRUE(record.Create(&base_, "P", &frame_));
  // With the camera at the origin and the centres on the x axis, each distance is simply the
  // centre's x.
  frame_.cameraPosition = D3DXVECTOR4(0, 0, 0, 0);
  // Keys: distance minus radius: 10 - 1, 5 - 4, 20 - 0, 3 - 0.
  CMeshControllerNodeEx nodes[4];
  // The keys come to 9, 1, 20 and 3. Sorting by centre alone would put node 3 (at 3) before node 1
  // (at 5), so the expected order proves that the radius is subtracted.
  const float centres[] = {10, 5, 20, 3}, radii[] = {1, 4, 0, 0};
  for (int i = 0; i < 4; ++i) {
    nodes[i].boundCenter = D3DXVECTOR3(centres[i], 0, 0);
    nodes[i].boundRadius = radii[i];
    record.PushObject(&nodes[i]);
  }
  EXPECT_EQ(record.count, 4);
  // The bucket's size is its storage and may exceed count, which is why the comparisons below take
  // only the first four entries.
  EXPECT_GE(record.bucket.size(), 4u);
  record.SortFrontToBack();
  EXPECT_EQ(std::vector<CMeshControllerNodeEx*>(record.bucket.begin(), record.bucket.begin() + 4),
            (std::vector<CMeshControllerNodeEx*>{&nodes[1], &nodes[3], &nodes[0], &nodes[2]}));
  record.SortBackToFront();
  EXPECT_EQ(std::vector<CMeshControllerNodeEx*>(record.bucket.begin(), record.bucket.begin() + 4),
            (std::vector<CMeshControllerNodeEx*>{&nodes[2], &nodes[0], &nodes[3], &nodes[1]}));
  // A new frame reuses the storage.
  const std::size_t storage = record.bucket.size();
  // Clearing resets the counts but keeps the vector's size, so the next push fills a slot that
  // already exists.
  record.ClearCounts();
  record.PushObject(&nodes[0]);
  EXPECT_EQ(record.count, 1);
  EXPECT_EQ(record.bucket.size(), storage);
}

TEST_F(EffectPassBinding, BillboardsBehindTheCameraAreDroppedAndTheRestSortByDepth) {
  EffectPass record;
  ASSERT_TRUE(record.Create(&base_, "P", &frame_));
  // Depth is the position's z after viewProjection: identity here.
  auto at = [](float z) {
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, 0, 0, z);
    return m;
  };
  // The colour serves as a tag that identifies each item after sorting. Items 1 and 4 share depth
  // 0.25 to show what happens to ties.
  record.PushSortedItem(at(0.25f), nullptr, 1);
  record.PushSortedItem(at(-0.5f), nullptr, 2);  // behind the camera
  record.PushSortedItem(at(0.75f), nullptr, 3);
  record.PushSortedItem(at(0.25f), nullptr, 4);
  ASSERT_EQ(record.itemCount, 3);
  // Sorted items run the opposite way to the mesh bucket under the same call: here 0.75 comes
  // first, whereas meshes come nearest first.
  record.SortFrontToBack();  // farthest first, ties keep their order
  std::vector<D3DCOLOR> order;
  for (int i = 0; i < record.itemCount; ++i) order.push_back(record.items[i].colour);
  EXPECT_EQ(order, (std::vector<D3DCOLOR>{3, 1, 4}));
  // Nearest first now, with 1 still ahead of 4. Merely reversing the previous order 3, 1, 4 would
  // give 4, 1, 3, so this needs a stable sort of its own.
  record.SortBackToFront();
  order.clear();
  for (int i = 0; i < record.itemCount; ++i) order.push_back(record.items[i].colour);
  EXPECT_EQ(order, (std::vector<D3DCOLOR>{1, 4, 3}));
}

}  // namespace
