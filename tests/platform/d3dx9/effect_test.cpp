// Effects from effect text: what the file declares comes back through the effect interface, broken
// files name their line, and a pass draws with the parameters the program set.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/hooks/d3d9.h"

namespace {

// The fixture file, also checked by the build-time effect check.
std::string ReadFixture() {
  // Binary mode keeps the line endings as stored. A file that cannot be opened yields an empty
  // string here, and the trouble surfaces in the tests that create the effect.
  std::ifstream in(ORV_TEST_EFFECT, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
const std::string kEffect = ReadFixture();

// Gives each test a fresh device and holds at most one effect, which TearDown releases. A test
// that creates a second effect must release the first and null effect_ itself.
class EffectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvD3D9ResetHooks();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS params{};
    // The pixel checks rely on this size: rows are 64 pixels long, so index 24 * 64 + x is a pixel
    // on the middle row.
    params.BackBufferWidth = 64;
    params.BackBufferHeight = 48;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    params.EnableAutoDepthStencil = TRUE;
    params.AutoDepthStencilFormat = D3DFMT_D24S8;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_),
              D3D_OK);
  }
  void TearDown() override {
    // The effect goes before the device because it holds device objects. After that the device's
    // count must reach zero, which turns any texture, shader or effect a test forgot into a
    // failure.
    if (effect_) effect_->Release();
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) d3d_->Release();
    OrvD3D9ResetHooks();
  }
  // Writes straight into effect_ without releasing what was there. The error text is copied out
  // before its buffer is released, and errors keeps its old content when no buffer comes back.
  HRESULT Create(const std::string& text, std::string* errors = nullptr) {
    ID3DXBuffer* buffer = nullptr;
    const HRESULT hr = D3DXCreateEffect(device_, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0,
                                        nullptr, &effect_, &buffer);
    if (buffer) {
      if (errors) *errors = static_cast<const char*>(buffer->GetBufferPointer());
      buffer->Release();
    }
    return hr;
  }
  // Reads a string annotation and copies it, so the result does not depend on the effect's
  // storage. A failed read is recorded as a test failure and gives an empty string instead of a
  // null pointer.
  std::string String(D3DXHANDLE annotation) {
    LPCSTR text = nullptr;
    EXPECT_EQ(effect_->GetString(annotation, &text), D3D_OK);
    return text ? text : "";
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  ID3DXEffect* effect_ = nullptr;
};

TEST_F(EffectTest, DeclarationsComeBackInEffectOrder) {
  std::string errors;
  ASSERT_EQ(Create(kEffect, &errors), D3D_OK) << errors;
  D3DXEFFECT_DESC desc{};
  ASSERT_EQ(effect_->GetDesc(&desc), D3D_OK);
  EXPECT_STREQ(desc.Creator, "TestEffect");
  // Must stop the test on a mismatch: the loop below runs to desc.Parameters and would read past
  // the eight-row table if the effect reported more.
  ASSERT_EQ(desc.Parameters, 8u);
  ASSERT_EQ(desc.Techniques, 1u);

  // One row per parameter. A null semantic means none was declared, and elements is 0 for anything
  // that is not an array. A float4 array of three is therefore rows 1, columns 4, elements 3.
  struct Expected {
    const char* name;
    const char* semantic;
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    UINT rows, columns, elements, annotations;
  };
  const Expected expected[] = {
      {"mWVP", "WorldViewProjection", D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4, 0, 0},
      {"colorScale", "DiffuseColor0", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 0, 2},
      {"offset", nullptr, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 0, 0},
      {"mode", nullptr, D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 0, 0},
      {"palette", "Palette", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 3, 0},
      {"lightDir", "LightDir", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3, 0, 0},
      {"tex0", "DiffuseTexture0", D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1, 0, 0},
      // A sampler's semantic is the texture parameter it reads.
      {"SamplerDiffuse0", "tex0", D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 0, 0},
  };
  for (UINT i = 0; i < desc.Parameters; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    // Index, name and semantic must all lead to the same handle. The string "tex0" shows why the
    // lookups are separate: as a name it finds the texture, as a semantic it finds the sampler
    // that reads it.
    D3DXHANDLE h = effect_->GetParameter(nullptr, i);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(effect_->GetParameterByName(nullptr, e.name), h);
    if (e.semantic) {
      EXPECT_EQ(effect_->GetParameterBySemantic(nullptr, e.semantic), h);
    }
    D3DXPARAMETER_DESC p{};
    ASSERT_EQ(effect_->GetParameterDesc(h, &p), D3D_OK);
    EXPECT_STREQ(p.Name, e.name);
    if (e.semantic) {
      EXPECT_STREQ(p.Semantic, e.semantic);
    } else {
      // An undeclared semantic is reported as a null pointer, not as an empty string.
      EXPECT_EQ(p.Semantic, nullptr);
    }
    EXPECT_EQ(p.Class, e.cls);
    EXPECT_EQ(p.Type, e.type);
    EXPECT_EQ(p.Rows, e.rows);
    EXPECT_EQ(p.Columns, e.columns);
    EXPECT_EQ(p.Elements, e.elements);
    EXPECT_EQ(p.Annotations, e.annotations);
  }
  // Valid indices run from 0 to 7, so 8 is the first one past the end.
  EXPECT_EQ(effect_->GetParameter(nullptr, 8), nullptr);
  EXPECT_EQ(effect_->GetParameterByName(nullptr, "missing"), nullptr);
  // Semantics match without regard to case, as the engine's texture binding expects.
  EXPECT_EQ(effect_->GetParameterBySemantic(nullptr, "diffusetexture0"), effect_->GetParameterByName(nullptr, "tex0"));

  // Defaults, in the parameter's own packing.
  float scale[4] = {}, light[3] = {}, offset = 0;
  int mode = 0;
  // A parameter name may stand in for a handle. The receiving variables start at zero and the
  // expected defaults are non-zero, so a call that reports success without copying anything still
  // fails.
  EXPECT_EQ(effect_->GetValue("colorScale", scale, sizeof scale), D3D_OK);
  EXPECT_EQ(scale[3], 1.0f);
  EXPECT_EQ(effect_->GetValue("lightDir", light, sizeof light), D3D_OK);
  EXPECT_EQ(light[2], 1.0f);
  EXPECT_EQ(effect_->GetValue("offset", &offset, sizeof offset), D3D_OK);
  EXPECT_EQ(offset, 0.25f);
  EXPECT_EQ(effect_->GetValue("mode", &mode, sizeof mode), D3D_OK);
  EXPECT_EQ(mode, 2);

  // Annotations of parameters, techniques and passes.
  D3DXHANDLE scaleParam = effect_->GetParameterByName(nullptr, "colorScale");
  EXPECT_EQ(String(effect_->GetAnnotation(scaleParam, 0)), "Scale");
  float step = 0;
  // Annotation handles go through the same GetValue as parameters.
  EXPECT_EQ(effect_->GetValue(effect_->GetAnnotationByName(scaleParam, "step"), &step, sizeof step), D3D_OK);
  EXPECT_EQ(step, 0.5f);
  EXPECT_EQ(effect_->GetAnnotation(scaleParam, 2), nullptr);

  D3DXHANDLE technique = effect_->GetTechniqueByName("Tec0");
  ASSERT_NE(technique, nullptr);
  EXPECT_EQ(effect_->GetTechnique(0), technique);
  // No technique has been selected yet, so this checks that a new effect starts on its first one.
  EXPECT_EQ(effect_->GetCurrentTechnique(), technique);
  EXPECT_EQ(String(effect_->GetAnnotationByName(technique, "purpose")), "test");
  D3DXTECHNIQUE_DESC t{};
  ASSERT_EQ(effect_->GetTechniqueDesc(technique, &t), D3D_OK);
  EXPECT_EQ(t.Passes, 2u);

  D3DXHANDLE draw = effect_->GetPassByName(technique, "Draw");
  EXPECT_EQ(effect_->GetPass(technique, 0), draw);
  EXPECT_EQ(effect_->GetPass(technique, 1), effect_->GetPassByName(technique, "Flat"));
  EXPECT_EQ(effect_->GetPass(technique, 2), nullptr);
  D3DXPASS_DESC pass{};
  ASSERT_EQ(effect_->GetPassDesc(draw, &pass), D3D_OK);
  EXPECT_STREQ(pass.Name, "Draw");
  ASSERT_EQ(pass.Annotations, 2u);
  EXPECT_EQ(String(effect_->GetAnnotation(draw, 0)), "TextureTargetColor");
  EXPECT_EQ(String(effect_->GetAnnotation(draw, 1)), "DiffuseColor0");

  // The vertex inputs in the file's order, and the pixel program's samplers.
  D3DXSEMANTIC inputs[64] = {};
  // The query functions take no capacity, just a place for the count, so the caller's arrays have
  // to be large enough beforehand. The count is purely an output and is reused for the sampler
  // queries further down.
  UINT count = 0;
  ASSERT_NE(pass.pVertexShaderFunction, nullptr);
  ASSERT_EQ(D3DXGetShaderInputSemantics(pass.pVertexShaderFunction, inputs, &count), D3D_OK);
  const D3DXSEMANTIC want[] = {{D3DDECLUSAGE_POSITION, 0},
                               {D3DDECLUSAGE_NORMAL, 0},
                               {D3DDECLUSAGE_TEXCOORD, 0},
                               {D3DDECLUSAGE_TEXCOORD, 1},
                               {D3DDECLUSAGE_COLOR, 0}};
  // Stops here on a wrong count, because the loop indexes the five-entry table with it.
  ASSERT_EQ(count, 5u);
  for (UINT i = 0; i < count; ++i) {
    EXPECT_EQ(inputs[i].Usage, want[i].Usage) << i;
    EXPECT_EQ(inputs[i].UsageIndex, want[i].UsageIndex) << i;
  }
  LPCSTR samplers[16] = {};
  ASSERT_EQ(D3DXGetShaderSamplers(pass.pPixelShaderFunction, samplers, &count), D3D_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_STREQ(samplers[0], "SamplerDiffuse0");
  // A pass without a vertex program draws pre-transformed vertices only.
  ASSERT_EQ(effect_->GetPassDesc(effect_->GetPass(technique, 1), &pass), D3D_OK);
  EXPECT_EQ(pass.pVertexShaderFunction, nullptr);
  ASSERT_EQ(D3DXGetShaderSamplers(pass.pPixelShaderFunction, samplers, &count), D3D_OK);
  EXPECT_EQ(count, 0u);
}

TEST_F(EffectTest, SettersKeepToTheParameterTheyName) {
  ASSERT_EQ(Create(kEffect), D3D_OK);
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, 1, 2, 3);
  const D3DXVECTOR4 v(1, 2, 3, 4);
  // The palette has three float4 elements, so twelve floats fill it exactly and thirteen are one
  // too many.
  const float three[3] = {5, 6, 7}, twelve[12] = {}, thirteen[13] = {};
  // The setters run while the table is being initialised, and braces evaluate from top to bottom.
  // Order therefore matters: lightDir first receives 1, 2, 3 from the vector and is then
  // overwritten with 5, 6, 7. Results are compared once all calls are done.
  struct Case {
    const char* what;
    HRESULT got, want;
  };
  const Case cases[] = {
      {"matrix", effect_->SetMatrix("mWVP", &m), D3D_OK},
      {"matrix on a vector", effect_->SetMatrix("colorScale", &m), D3DERR_INVALIDCALL},
      {"vector", effect_->SetVector("colorScale", &v), D3D_OK},
      {"vector on a matrix", effect_->SetVector("mWVP", &v), D3DERR_INVALIDCALL},
      {"vector on float3 keeps three", effect_->SetVector("lightDir", &v), D3D_OK},
      {"value of 12 bytes", effect_->SetValue("lightDir", three, sizeof three), D3D_OK},
      {"array filled", effect_->SetFloatArray("palette", twelve, 12), D3D_OK},
      {"array overfilled", effect_->SetFloatArray("palette", thirteen, 13), D3DERR_INVALIDCALL},
      {"matrices past the array", effect_->SetMatrixArray("mWVP", &m, 2), D3DERR_INVALIDCALL},
      {"int", effect_->SetInt("mode", 3), D3D_OK},
      {"float", effect_->SetFloat("offset", 0.75f), D3D_OK},
      {"texture on a number", effect_->SetTexture("offset", nullptr), D3DERR_INVALIDCALL},
      {"number on a texture", effect_->SetFloat("tex0", 1), D3DERR_INVALIDCALL},
      {"unknown name", effect_->SetFloat("nothing", 1), D3DERR_INVALIDCALL},
      {"technique handle as parameter", effect_->SetFloat(effect_->GetTechnique(0), 1), D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // Reads the values back to show that refused calls changed nothing. The matrix survives the
  // later SetVector and the two-matrix SetMatrixArray, and offset keeps 0.75 although SetTexture
  // was tried on it afterwards.
  float matrix[16] = {}, light[3] = {}, offset = 0;
  int mode = 0;
  ASSERT_EQ(effect_->GetValue(effect_->GetParameterByName(nullptr, "mWVP"), matrix, sizeof matrix), D3D_OK);
  EXPECT_EQ(matrix[12], 1.0f);  // row 3 holds the translation
  EXPECT_EQ(matrix[14], 3.0f);
  ASSERT_EQ(effect_->GetValue("lightDir", light, sizeof light), D3D_OK);
  EXPECT_EQ(light[0], 5.0f);
  EXPECT_EQ(light[2], 7.0f);
  ASSERT_EQ(effect_->GetValue("mode", &mode, sizeof mode), D3D_OK);
  EXPECT_EQ(mode, 3);
  ASSERT_EQ(effect_->GetValue("offset", &offset, sizeof offset), D3D_OK);
  EXPECT_EQ(offset, 0.75f);
  EXPECT_EQ(effect_->GetValue("mWVP", matrix, 8), D3DERR_INVALIDCALL);  // too small to hold it
}

TEST_F(EffectTest, BrokenFilesNameTheirLine) {
  const std::string head = "effect E;\ntechnique Tec0;\n";  // lines 1-2
  struct Case {
    std::string text;
    const char* want;  // the message begins with this
  };
  const Case cases[] = {
      {head + "float4 a\nfloat b;\n", "line 4: expected ';', found 'float'"},
      {head + "float x", "line 3: expected ';', found the end of the file"},
      {head + "half h;\n", "line 3: unknown declaration 'half'"},
      {head + "float2 v = {1, 2, 3};\n", "line 3: v needs 2 default values, has 3"},
      {head + "float a;\nfloat a;\n", "line 4: parameter a declared twice"},
      {head + "float4 p[0];\n", "line 3: an array needs at least one element"},
      {head + "float4 p[99999999999];\n", "line 3: more than 256 elements"},
      {head + "float4 p[200];\nfloat4x4 q[20];\n", "the parameters need 280 constant registers"},
      {"effect E;\npass P { }\n", "line 2: pass before any technique"},
      {head + "pass P {\n  PixelShader = nowhere;\n}\n", "line 3: pass P uses the undeclared GLSL block nowhere"},
      {head + "float f;\nsampler2D S : f;\n", "line 4: sampler S reads f, which is no texture parameter"},
      {head + "pass P {\n  Wobble = 1;\n}\n", "line 4: unknown render state 'Wobble'"},
      {head + "pass P {\n  CullMode = Sideways;\n}\n", "line 4: 'Sideways' is not a value of CullMode"},
      {head + "glsl fs {{ void main() {}\n", "line 3: GLSL block without its closing }}"},
      {head + "glsl vs {{ void main() {} }}\npass P {\n  VertexShader = vs inputs(POSITION, SPEED);\n}\n",
       "line 5: 'SPEED' is not a vertex input"},
      {head + "glsl fs {{ void main() {} }}\npass P {\n  PixelShader = fs samplers(Nothing);\n}\n",
       "line 4: pass P samples Nothing, which is no sampler"},
      {head + "float x < color c = 1; >;\n", "line 3: annotations are string, float, int or bool"},
      {head + "float x < string s = \"open; >;\n", "line 3: unterminated string"},
      {head + "pass P {\n  ZEnable = true;\n", "line 3: pass P is not closed"},
      // A program that does not compile is named with its pass.
      {head + "glsl fs {{ void main() { this is not GLSL; } }}\npass P {\n  PixelShader = fs;\n}\n",
       "line 4: pass P: the pixel program fs does not compile"},
  };
  for (const Case& c : cases) {
    // Declared inside the loop so that a message from an earlier case cannot satisfy a later one.
    std::string errors;
    EXPECT_EQ(Create(c.text, &errors), D3DERR_INVALIDCALL) << c.text;
    // Refused files must leave no effect behind. That also lets the loop call Create again without
    // releasing anything.
    EXPECT_EQ(effect_, nullptr);
    // Compares the beginning only, so text that follows the expected message, such as a compiler's
    // own output, may vary.
    EXPECT_EQ(errors.compare(0, std::strlen(c.want), c.want), 0) << "got: " << errors;
  }
}

TEST_F(EffectTest, APassDrawsWithTheParametersSetAndEndRestoresTheDevice) {
  std::string errors;
  ASSERT_EQ(Create(kEffect, &errors), D3D_OK) << errors;
  // A 2 x 1 texture: red, then green.
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device_->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  static_cast<std::uint32_t*>(locked.pBits)[0] = 0xFFFF0000;
  static_cast<std::uint32_t*>(locked.pBits)[1] = 0xFF00FF00;
  texture->UnlockRect(0);
  // A second texture that serves as a marker on stage 0. Together with the two render states below
  // it gives the device a known state to compare with after End.
  IDirect3DTexture9* before = nullptr;
  ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &before, nullptr), D3D_OK);
  device_->SetTexture(0, before);
  device_->SetRenderState(D3DRS_ZENABLE, TRUE);
  device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);

  // Half the width, moved right by half: a row-vector matrix puts the quad on x 32..63.
  D3DXMATRIX scale, move, wvp;
  // Scaling comes first in the product, so x = -1 goes to -0.5 and then 0, and x = 1 goes to 0.5
  // and then 1. Clip space 0 to 1 is the right half of the 64 pixels.
  D3DXMatrixScaling(&scale, 0.5f, 1, 1);
  D3DXMatrixTranslation(&move, 0.5f, 0, 0);
  wvp = scale * move;
  // The scale has no blue and the palette colour has nothing else, so any blue in the result comes
  // from the palette. Its alpha of 0 leaves the texel's alpha alone.
  const D3DXVECTOR4 colorScale(1, 1, 0, 1), blue(0, 0, 1, 0);
  ASSERT_EQ(effect_->SetMatrix("mWVP", &wvp), D3D_OK);
  ASSERT_EQ(effect_->SetVector("colorScale", &colorScale), D3D_OK);
  ASSERT_EQ(effect_->SetVector("palette", &blue), D3D_OK);  // element 0 ...
  ASSERT_EQ(effect_->SetInt("mode", 1), D3D_OK);            // ... which mode 1 reads
  // This parameter weights the palette colour: at 1 the blue is added in full, and at 0, set
  // before the second draw, it disappears.
  ASSERT_EQ(effect_->SetFloat("offset", 1.0f), D3D_OK);
  ASSERT_EQ(effect_->SetTexture("tex0", texture), D3D_OK);

  struct Vertex {
    float x, y, z, u, v;
  };
  // Triangle strip order: top left, top right, bottom left, bottom right. Texture u runs with x,
  // so the red texel lies on the left and the green one on the right.
  const Vertex quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
  UINT passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  EXPECT_EQ(passes, 2u);
  EXPECT_EQ(effect_->SetTechnique("Tec0"), D3DERR_INVALIDCALL);  // not between Begin and End
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  EXPECT_EQ(effect_->BeginPass(1), D3DERR_INVALIDCALL);  // one pass at a time
  // This layout supplies a position and one texture coordinate, 20 bytes per vertex, although the
  // pass's vertex program lists five inputs. The draw has to work with the other three absent from
  // the vertices.
  device_->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  std::vector<std::uint32_t> first;
  UINT width = 0, height = 0;
  // Read back before the second draw, which covers the same pixels and would overwrite the first
  // result.
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device_, &first, &width, &height));
  // A change inside the pass reaches the draw after CommitChanges.
  ASSERT_EQ(effect_->SetFloat("offset", 0.0f), D3D_OK);
  ASSERT_EQ(effect_->CommitChanges(), D3D_OK);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  std::vector<std::uint32_t> second;
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device_, &second, &width, &height));
  ASSERT_EQ(effect_->EndPass(), D3D_OK);
  ASSERT_EQ(effect_->End(), D3D_OK);

  // Confirms the size before the fixed indices below are used.
  ASSERT_EQ(first.size(), 64u * 48u);
  ASSERT_EQ(second.size(), 64u * 48u);
  const int row = 24 * 64;
  // The quad spans 32 pixels from x = 32. Column 40 is a quarter of the way across, inside the red
  // texel, and column 56 is three quarters across, inside the green one. Both stay clear of the
  // boundary between texels at 48.
  EXPECT_EQ(first[row + 16], 0xFF000000u);  // left of the quad: the clear colour
  EXPECT_EQ(first[row + 40], 0xFFFF00FFu);  // red texel x (1, 1, 0, 1) + blue
  EXPECT_EQ(first[row + 56], 0xFF00FFFFu);  // green texel x (1, 1, 0, 1) + blue
  // With the palette weight at 0 the plain texel colours remain, which proves the committed value
  // was used.
  EXPECT_EQ(second[row + 40], 0xFFFF0000u);
  EXPECT_EQ(second[row + 56], 0xFF00FF00u);

  // End put back what the pass changed.
  DWORD value = 0;
  device_->GetRenderState(D3DRS_ZENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(TRUE));
  device_->GetRenderState(D3DRS_CULLMODE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCULL_CCW));
  // GetTexture adds a reference for the caller. It is given back right after the comparison, or
  // the final release of the marker texture could not reach zero.
  IDirect3DBaseTexture9* bound = nullptr;
  ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
  EXPECT_EQ(bound, before);
  if (bound) bound->Release();
  // No shader was set before Begin, so restoring the device means null here, and there is no
  // reference to give back.
  IDirect3DVertexShader9* vs = nullptr;
  ASSERT_EQ(device_->GetVertexShader(&vs), D3D_OK);
  EXPECT_EQ(vs, nullptr);
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device_->GetPixelShader(&ps), D3D_OK);
  EXPECT_EQ(ps, nullptr);

  // A lost device takes the effect's texture references back; a reset resends the rest.
  device_->SetTexture(0, nullptr);
  ASSERT_EQ(effect_->OnLostDevice(), D3D_OK);
  // Starts as a non-null marker to prove that GetTexture writes null for an emptied parameter.
  IDirect3DBaseTexture9* held = reinterpret_cast<IDirect3DBaseTexture9*>(1);
  ASSERT_EQ(effect_->GetTexture("tex0", &held), D3D_OK);
  EXPECT_EQ(held, nullptr);
  // Zero means the test held the last reference: the effect let go in OnLostDevice, and the device
  // did when End restored stage 0.
  EXPECT_EQ(texture->Release(), 0u);
  ASSERT_EQ(effect_->OnResetDevice(), D3D_OK);
  // Reaches zero because stage 0 was emptied above and the reference from GetTexture was already
  // returned.
  EXPECT_EQ(before->Release(), 0u);
}

// Matrix arrays as a bone palette: each element sits rows registers after the last, and the
// program indexes them at run time.
TEST_F(EffectTest, MatrixArraysIndexByElement) {
  // The vector stands on the left of mul, which matches the row-vector matrices built below. pick
  // is a float holding a whole number, and the program converts it to the array index.
  const std::string text = R"(effect Palette;
technique Tec0;
float    pick = 0;
float4x4 bones[36] : BoneCombine;
float4   tint = {1, 1, 1, 1};
glsl vs {{
void main() { gl_Position = mul(vec4(aPosition.xyz, 1.0), bones[int(pick)]); }
}}
glsl fs {{
void main() { oColor0 = tint; }
}}
pass P {
  VertexShader = vs inputs(POSITION);
  PixelShader = fs;
  ZEnable = false; CullMode = None;
}
)";
  std::string errors;
  ASSERT_EQ(Create(text, &errors), D3D_OK) << errors;
  // Each bone squeezes the quad into a quarter of the width, bone k onto quarter k.
  std::vector<D3DXMATRIX> bones(36);
  // The offset cycles through four centres: -0.75, -0.25, 0.25 and 0.75. Bone 2 is centred on 0.25
  // with a half width of 0.25, so it covers 0 to 0.5 in clip space, which is pixels 32 to 47.
  for (int k = 0; k < 36; ++k) {
    D3DXMATRIX scale, move;
    D3DXMatrixScaling(&scale, 0.25f, 1, 1);
    D3DXMatrixTranslation(&move, -0.75f + 0.5f * static_cast<float>(k % 4), 0, 0);
    bones[k] = scale * move;
  }
  // Fills the whole array, 36 * 4 = 144 registers. Element 35 begins 140 registers in, so a wrong
  // element step or a shortened upload would show in the second case.
  ASSERT_EQ(effect_->SetMatrixArray("bones", bones.data(), 36), D3D_OK);
  struct Vertex {
    float x, y, z;
  };
  const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  // Bones 2 and 35 (the last element) land on quarters 2 and 3.
  const struct {
    float pick;
    int covered;
  } cases[] = {{2, 2}, {35, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pick);
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    // Set before the pass begins, so BeginPass sends it and no CommitChanges is needed.
    ASSERT_EQ(effect_->SetFloat("pick", c.pick), D3D_OK);
    UINT passes = 0;
    ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
    device_->SetFVF(D3DFVF_XYZ);
    ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    effect_->EndPass();
    effect_->End();
    std::vector<std::uint32_t> pixels;
    UINT width = 0, height = 0;
    ASSERT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &width, &height));
    // Samples the middle of each 16-pixel quarter, at x = 8, 24, 40 and 56. Checking all four also
    // catches a quad that is too wide or drawn in the wrong place.
    for (int quarter = 0; quarter < 4; ++quarter)
      EXPECT_EQ(pixels[24 * 64 + quarter * 16 + 8], quarter == c.covered ? 0xFFFFFFFFu : 0xFF000000u) << quarter;
  }
}

TEST_F(EffectTest, MacrosReachEveryProgramAndForeignOptionsAreRefused) {
  // The program uses LEVEL, which nothing in the text defines, so it compiles only when the caller
  // supplies the macro.
  const std::string text =
      "effect E;\ntechnique Tec0;\nglsl fs {{ void main() { oColor0 = vec4(LEVEL); } }}\n"
      "pass P {\n  PixelShader = fs;\n}\n";
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXCreateEffect(device_, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr,
                             &effect_, &errors),
            D3DERR_INVALIDCALL);  // LEVEL undefined
  if (errors) errors->Release();
  // The list has no separate count; the pair of null pointers ends it.
  const D3DXMACRO macros[] = {{"LEVEL", "0.5"}, {nullptr, nullptr}};
  // Passing null for the error buffer is allowed, and creation must still work.
  ASSERT_EQ(D3DXCreateEffect(device_, text.data(), static_cast<UINT>(text.size()), macros, nullptr, 0, nullptr,
                             &effect_, nullptr),
            D3D_OK);
  // Each creation overwrites the pointer, so the old effect is released first. Nulling it keeps
  // TearDown from releasing it twice if a later step stops the test.
  effect_->Release();
  effect_ = nullptr;
  // A parameter named as GLSL reserves keeps its name; the code reads it with the fx_ prefix.
  const std::string reserved =
      "effect E;\ntechnique Tec0;\nfloat4x4 gl_ModelViewProjectionMatrix : WorldViewProjection;\n"
      "glsl vs {{ void main() { gl_Position = mul(aPosition, fx_gl_ModelViewProjectionMatrix); } }}\n"
      "pass P {\n  VertexShader = vs inputs(POSITION);\n}\n";
  ASSERT_EQ(D3DXCreateEffect(device_, reserved.data(), static_cast<UINT>(reserved.size()), nullptr, nullptr, 0, nullptr,
                             &effect_, nullptr),
            D3D_OK);
  EXPECT_NE(effect_->GetParameterBySemantic(nullptr, "WorldViewProjection"), nullptr);
  EXPECT_NE(effect_->GetParameterByName(nullptr, "gl_ModelViewProjectionMatrix"), nullptr);
  effect_->Release();
  effect_ = nullptr;
  // Not a real include object, just a non-null pointer. The call has to refuse it on sight,
  // because calling a method through it would be invalid.
  auto* include = reinterpret_cast<ID3DXInclude*>(&errors);
  EXPECT_EQ(D3DXCreateEffect(device_, text.data(), static_cast<UINT>(text.size()), nullptr, include, 0, nullptr,
                             &effect_, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(D3DXCreateEffect(nullptr, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr,
                             &effect_, nullptr),
            D3DERR_INVALIDCALL);
  EXPECT_EQ(effect_, nullptr);
}

// Code several effects share is appended to each as a "shared" block: wherever it stands in the
// file, every program gets it ahead of the effect's own "common" block, which may build on it.
TEST_F(EffectTest, TheSharedBlockReachesEveryProgramAheadOfTheCommonOne) {
  // The shared block stands last in the text, yet common calls Half and so does the vertex
  // program. Neither would compile unless the block were placed ahead of them. In the vertex
  // program Half(2) gives a factor of 1, so the quad keeps its size and fills the target.
  const std::string text = R"(effect E;
technique Tec0;
float4 tint = {0.5, 0.25, 1, 1};
glsl common {{
vec4 Tinted() { return Half(tint); }
}}
glsl vs {{
void main() { gl_Position = vec4(aPosition.xyz * Half(vec4(2.0)).x, 1.0); }
}}
glsl fs {{
void main() { oColor0 = Tinted(); }
}}
pass P {
  VertexShader = vs inputs(POSITION);
  PixelShader = fs;
  ZEnable = false; CullMode = None;
}
glsl shared {{
vec4 Half(vec4 v) { return v * 0.5; }
}}
)";
  std::string errors;
  ASSERT_EQ(Create(text, &errors), D3D_OK) << errors;
  struct Vertex {
    float x, y, z;
  };
  const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  UINT passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  device_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  effect_->EndPass();
  effect_->End();
  std::vector<std::uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &width, &height));
  // A pixel near the centre of the target. The tint is halved to 0.25, 0.125 and 0.5, which as
  // bytes is about 64, 32 and 128. The tolerance of 1 allows for either rounding of values such as
  // 127.5.
  const std::uint32_t p = pixels[24 * 64 + 32];
  EXPECT_NEAR(static_cast<int>((p >> 16) & 0xFF), 64, 1) << std::hex << p;
  EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 32, 1) << std::hex << p;
  EXPECT_NEAR(static_cast<int>(p & 0xFF), 128, 1) << std::hex << p;
  // Twice is refused like any other block.
  effect_->Release();
  effect_ = nullptr;
  // The added block defines a function of another name, so the refusal comes from the repeated
  // block and not from a clash between functions. The message must also name the block.
  EXPECT_EQ(Create(text + "glsl shared {{ float Again() { return 1.0; } }}\n", &errors), D3DERR_INVALIDCALL);
  EXPECT_NE(errors.find("shared"), std::string::npos) << errors;
}

// Textures a draw meets for the first time are uploaded on the way: each of two fresh ones must
// still reach its own sampler in that very draw.
TEST_F(EffectTest, TwoFreshTexturesEachReachTheirSamplerOnTheFirstDraw) {
  // Red is taken from SamplerA alone and green from SamplerB alone, so the output colour tells
  // which texture each sampler really read. Point filtering and single-texel textures leave no
  // blending to blur the answer.
  const std::string text = R"(effect E;
technique Tec0;
texture texA;
texture texB;
sampler2D SamplerA { Texture = texA; MinFilter = Point; MagFilter = Point; }
sampler2D SamplerB { Texture = texB; MinFilter = Point; MagFilter = Point; }
glsl vs {{
void main() { gl_Position = vec4(aPosition.xyz, 1.0); }
}}
glsl fs {{
void main() { oColor0 = vec4(texture(SamplerA, vec2(0.5)).r, texture(SamplerB, vec2(0.5)).g, 0.0, 1.0); }
}}
pass P {
  VertexShader = vs inputs(POSITION);
  PixelShader = fs samplers(SamplerA, SamplerB);
  ZEnable = false; CullMode = None;
}
)";
  std::string errors;
  ASSERT_EQ(Create(text, &errors), D3D_OK) << errors;
  IDirect3DTexture9* textures[2] = {};
  const std::uint32_t colours[2] = {0xFFFF0000, 0xFF00FF00};  // red, green
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &textures[i], nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(textures[i]->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = colours[i];
    textures[i]->UnlockRect(0);
  }
  // Neither texture has been drawn with before this point, and the test makes a single draw. A
  // warm-up draw added here would defeat its purpose.
  ASSERT_EQ(effect_->SetTexture("texA", textures[0]), D3D_OK);
  ASSERT_EQ(effect_->SetTexture("texB", textures[1]), D3D_OK);
  struct Vertex {
    float x, y, z;
  };
  const Vertex quad[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  UINT passes = 0;
  ASSERT_EQ(effect_->Begin(&passes, 0), D3D_OK);
  ASSERT_EQ(effect_->BeginPass(0), D3D_OK);
  device_->SetFVF(D3DFVF_XYZ);
  ASSERT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
  effect_->EndPass();
  effect_->End();
  std::vector<std::uint32_t> pixels;
  UINT width = 0, height = 0;
  ASSERT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &width, &height));
  // Full red and full green together need both textures in place. If both samplers read texA the
  // pixel would be 0xFFFF0000, if both read texB it would be 0xFF00FF00, and a swap would give
  // black.
  EXPECT_EQ(pixels[24 * 64 + 32], 0xFFFFFF00u) << std::hex << pixels[24 * 64 + 32];
  // The effect holds references of its own, so it is told to drop them before the test releases
  // the textures.
  effect_->SetTexture("texA", nullptr);
  effect_->SetTexture("texB", nullptr);
  for (IDirect3DTexture9* t : textures) t->Release();
}

}  // namespace
