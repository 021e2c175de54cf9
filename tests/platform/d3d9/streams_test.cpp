// Vertex declarations over several streams as meshes feed them: positions, normals, two sets of
// texture coordinates and byte colours each in a buffer of its own, bound with offsets and strides,
// drawn indexed through a vertex and pixel shader pair; inputs whose stream has no buffer read
// constants; declarations that could feed no program are refused.
#include <array>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace {

using d3d9_test::DeviceTest;
using d3d9_test::Near;

// The layout meshes draw with: one buffer per kind of data, texture coordinates of the second
// layer as usage index 1.
const D3DVERTEXELEMENT9 kMeshElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, {1, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
    {3, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0}, {4, 0, D3DDECLTYPE_UBYTE4, 0, D3DDECLUSAGE_COLOR, 0},
    {5, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1}, D3DDECL_END()};

// The vertex shader shows one input, chosen by vsC[0].x, as the colour of the fragment.
const char* kShowInput = R"(
void main() {
  gl_Position = vec4(aPosition.xyz, 1.0);
  int which = int(vsC[0].x);
  if (which == 0) vColor = vec4(aNormal.xyz, 1.0);
  else if (which == 1) vColor = vec4(aTexCoord.xy, aTexCoord.w, 1.0);
  else if (which == 2) vColor = vec4(aTexCoord1.xy, aTexCoord1.w, 1.0);
  else vColor = aColor / 255.0;
}
)";
const char* kShowColour = "void main() { oColor0 = vColor; }\n";

constexpr std::uint32_t kClear = 0xFF808080u;

// Two quads side by side at the top of the 64 x 48 target, x 0-15 and 16-31, y 0-15; each one's
// four vertices carry the same values, so a pixel shows which vertices were fetched.
class MeshStreams : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    if (HasFatalFailure()) return;
    struct Float3 {
      float x, y, z;
    };
    // Clip-space corners (y up); quad q spans x from -1 + q/2 to -0.5 + q/2, y from 1 to 1/3.
    std::vector<Float3> positions;
    for (int q = 0; q < 2; ++q)
      for (int corner = 0; corner < 4; ++corner)
        positions.push_back({-1.0f + 0.5f * q + (corner & 1 ? 0.5f : 0.0f), corner & 2 ? 1.0f / 3 : 1.0f, 0.5f});
    positions_ = Buffer(positions.data(), static_cast<UINT>(positions.size() * sizeof(Float3)));
    // Normals interleaved with filler and behind one vertex of padding: offset 24, stride 24.
    std::vector<float> normals(6, -1.0f);
    for (int q = 0; q < 2; ++q)
      for (int corner = 0; corner < 4; ++corner) {
        const float n[6] = {q ? 0.75f : 0.25f, 0.5f, q ? 0.25f : 0.75f, -1, -1, -1};
        normals.insert(normals.end(), n, n + 6);
      }
    normals_ = Buffer(normals.data(), static_cast<UINT>(normals.size() * sizeof(float)));
    std::vector<float> uv0, uv1;
    for (int q = 0; q < 2; ++q)
      for (int corner = 0; corner < 4; ++corner) {
        uv0.insert(uv0.end(), {q ? 0.6f : 0.2f, q ? 0.8f : 0.4f});
        uv1.insert(uv1.end(), {q ? 0.9f : 0.1f, q ? 0.7f : 0.3f, 0.0f, 0.0f});  // stride 16
      }
    uv0_ = Buffer(uv0.data(), static_cast<UINT>(uv0.size() * sizeof(float)));
    uv1_ = Buffer(uv1.data(), static_cast<UINT>(uv1.size() * sizeof(float)));
    std::vector<std::uint8_t> colours;
    for (int q = 0; q < 2; ++q)
      for (int corner = 0; corner < 4; ++corner)
        if (q)
          colours.insert(colours.end(), {200, 150, 100, 255});
        else
          colours.insert(colours.end(), {10, 20, 30, 255});
    colours_ = Buffer(colours.data(), static_cast<UINT>(colours.size()));
    // Three unused indices first: the draw starts at index 3.
    const std::uint16_t indices[15] = {9, 9, 9, 0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7};
    ASSERT_EQ(device_->CreateIndexBuffer(sizeof indices, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices_, nullptr),
              D3D_OK);
    Own(indices_);
    void* at = nullptr;
    indices_->Lock(0, 0, &at, 0);
    std::memcpy(at, indices, sizeof indices);
    indices_->Unlock();
    ASSERT_EQ(device_->CreateVertexDeclaration(kMeshElements, &decl_), D3D_OK);
    Own(decl_);
    device_->SetVertexShader(VertexShader(kShowInput));
    device_->SetPixelShader(PixelShader(kShowColour));
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, FALSE);
  }
  void BindAll() {
    device_->SetVertexDeclaration(decl_);
    device_->SetStreamSource(0, positions_, 0, 12);
    device_->SetStreamSource(1, normals_, 24, 24);
    device_->SetStreamSource(3, uv0_, 0, 8);
    device_->SetStreamSource(4, colours_, 0, 4);
    device_->SetStreamSource(5, uv1_, 0, 16);
    device_->SetIndices(indices_);
  }
  // Draws both quads showing one input; the pixels at the centres of the two quads.
  std::array<std::uint32_t, 2> Show(int input) {
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClear, 1.0f, 0);
    const float which[4] = {static_cast<float>(input), 0, 0, 0};
    device_->SetVertexShaderConstantF(0, which, 1);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 3, 4), D3D_OK);
    const auto pixels = ReadBackBuffer();
    return {pixels[8 * d3d9_test::kWidth + 8], pixels[8 * d3d9_test::kWidth + 24]};
  }

  IDirect3DVertexBuffer9 *positions_ = nullptr, *normals_ = nullptr, *uv0_ = nullptr, *uv1_ = nullptr,
                         *colours_ = nullptr;
  IDirect3DIndexBuffer9* indices_ = nullptr;
  IDirect3DVertexDeclaration9* decl_ = nullptr;
};

TEST_F(MeshStreams, EveryInputReadsItsOwnStreamAtItsOffsetAndStride) {
  BindAll();
  struct Case {
    const char* input;
    int which;
    std::uint32_t left, right;
  };
  // 0.25 -> 64, 0.5 -> 128, 0.75 -> 191; texture coordinates' missing z reads 0, w 1.
  const Case cases[] = {{"normal (stream 1)", 0, 0xFF4080BFu, 0xFFBF8040u},
                        {"texcoord 0 (stream 3)", 1, 0xFF3366FFu, 0xFF99CCFFu},
                        {"texcoord 1 (stream 5)", 2, 0xFF1A4DFFu, 0xFFE6B3FFu},
                        {"UBYTE4 colour (stream 4), unnormalised", 3, 0xFF0A141Eu, 0xFFC89664u}};
  for (const Case& c : cases) {
    const auto shown = Show(c.which);
    EXPECT_TRUE(Near(shown[0], c.left)) << c.input;
    EXPECT_TRUE(Near(shown[1], c.right)) << c.input;
  }
  // Outside both quads the clear colour stays.
  EXPECT_EQ(ReadBackBuffer()[30 * d3d9_test::kWidth + 8], kClear);
}

TEST_F(MeshStreams, InputsWithoutAStreamReadConstants) {
  struct Case {
    const char* what;
    UINT unbound;  // the stream left without a buffer
    int which;
    std::uint32_t expected;  // both quads
  };
  const Case cases[] = {{"normals", 1, 0, 0xFF000000u},
                        {"first texture coordinates", 3, 1, 0xFF0000FFu},
                        {"second texture coordinates", 5, 2, 0xFF0000FFu},
                        {"UBYTE4 colours read white", 4, 3, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    // A draw with every stream first, so the input's array was in use just before.
    BindAll();
    const auto full = Show(c.which);
    EXPECT_NE(full[0], c.expected) << c.what;
    device_->SetStreamSource(c.unbound, nullptr, 0, 0);
    const auto shown = Show(c.which);
    EXPECT_EQ(shown[0], c.expected) << c.what;
    EXPECT_EQ(shown[1], c.expected) << c.what;
  }
  // The quads still draw where their positions put them: the constant is per input, not per draw.
  BindAll();
  device_->SetStreamSource(4, nullptr, 0, 0);
  Show(3);
  EXPECT_EQ(ReadBackBuffer()[30 * d3d9_test::kWidth + 8], kClear);

  // An input the declaration has no element for at all: the normal reads 0, 0, 0, 1.
  const D3DVERTEXELEMENT9 positionsOnly[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* bare = nullptr;
  ASSERT_EQ(device_->CreateVertexDeclaration(positionsOnly, &bare), D3D_OK);
  Own(bare);
  BindAll();
  Show(0);
  device_->SetVertexDeclaration(bare);
  EXPECT_EQ(Show(0)[1], 0xFF000000u);
}

TEST_F(MeshStreams, DrawsAndDeclarationsThatCannotBeFedAreRefused) {
  BindAll();
  // A bound stream too short for the vertices the draw names is refused; an unbound one is not read.
  device_->SetStreamSource(1, normals_, 48, 24);
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 3, 4), D3DERR_INVALIDCALL);
  device_->SetStreamSource(1, nullptr, 0, 0);
  EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 8, 3, 4), D3D_OK);

  struct Case {
    const char* what;
    std::vector<D3DVERTEXELEMENT9> elements;
  };
  const D3DVERTEXELEMENT9 position = {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0};
  const Case refused[] = {
      // What an unset element of an array of elements holds, beside a real position.
      {"second POSITION 0", {position, {0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_POSITION, 0}}},
      {"second TEXCOORD 1",
       {position,
        {3, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {5, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1}}},
      {"stream 8", {position, {8, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0}}},
      {"unknown type", {position, {1, 0, 99, 0, D3DDECLUSAGE_NORMAL, 0}}},
      {"tessellation method", {position, {1, 0, D3DDECLTYPE_FLOAT3, 1, D3DDECLUSAGE_NORMAL, 0}}},
  };
  for (const Case& c : refused) {
    std::vector<D3DVERTEXELEMENT9> elements = c.elements;
    elements.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* decl = nullptr;
    EXPECT_EQ(device_->CreateVertexDeclaration(elements.data(), &decl), D3DERR_INVALIDCALL) << c.what;
    if (decl) decl->Release();
  }
  // A third texture coordinate on stream 0 at offset 0, overlapping the position, is a valid element.
  const D3DVERTEXELEMENT9 overlapping[] = {position,
                                           {3, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                           {5, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                           {0, 0, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                           D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  EXPECT_EQ(device_->CreateVertexDeclaration(overlapping, &decl), D3D_OK);
  if (decl) decl->Release();
}

}  // namespace
