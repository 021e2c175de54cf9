// Pixel-shader assembly translated and drawn: small ps_1_1 to ps_2_0 programs over a one-texel
// texture, a vertex colour and a constant give the colour Direct3D's arithmetic would, and text
// that does not assemble fails with a message instead of reaching the device.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3dx9.h"
#include "platform/hooks/d3d9.h"

namespace {

// Runs shader text through the assembler and judges it either by a drawn pixel or by the error
// text. The fixture owns an 8x8 device and a one-texel texture; Draw calls Assemble, makes a
// shader from the bytecode, draws with it and reads a pixel back, which ExpectNear compares with a
// colour worked out by hand. The failure table stops at Assemble, which leaves its message in
// errors_ for the test to search. The damage test at the end needs no device and calls the
// assembler directly.
constexpr D3DCOLOR kTexel = 0xFF806040;    // r 128, g 96, b 64
constexpr D3DCOLOR kDiffuse = 0x80FF4020;  // a 128, r 255, g 64, b 32
const float kConstant0[4] = {0.25f, 0.5f, 0.75f, 1.0f};

class ShaderAsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvD3D9ResetHooks();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS params{};
    params.BackBufferWidth = 8;
    params.BackBufferHeight = 8;
    params.BackBufferFormat = D3DFMT_X8R8G8B8;
    params.BackBufferCount = 1;
    params.SwapEffect = D3DSWAPEFFECT_DISCARD;
    params.Windowed = TRUE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params, &device_),
              D3D_OK);
    ASSERT_EQ(device_->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture_, nullptr), D3D_OK);
    D3DLOCKED_RECT locked;
    // The texture is a single texel, so one 32-bit write fills it and the row pitch does not
    // matter.
    ASSERT_EQ(texture_->LockRect(0, &locked, nullptr, 0), D3D_OK);
    *static_cast<std::uint32_t*>(locked.pBits) = kTexel;
    texture_->UnlockRect(0);
  }
  // The texture goes before the device because a Direct3D 9 resource holds a reference on its
  // device. The count of zero then also shows that Draw left no shader or other object behind.
  void TearDown() override {
    if (texture_) texture_->Release();
    if (device_) {
      EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_) d3d_->Release();
  }

  // Assembles; on failure the message is kept in errors_.
  HRESULT Assemble(const std::string& text, ID3DXBuffer** code) {
    ID3DXBuffer* errors = nullptr;
    // The length is passed explicitly, so a zero byte inside the text does not end it.
    const HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, code, &errors);
    // The message lives inside the error buffer, so it is copied into the string before the buffer
    // is released. With no error buffer errors_ becomes empty, which clears the message of an
    // earlier call.
    errors_ = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    return hr;
  }

  // Draws a full-screen quad through the program and reads the centre pixel (0xRRGGBB).
  std::uint32_t Draw(const std::string& text) {
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(Assemble(text, &code), D3D_OK) << errors_;
    // The expectation above has already recorded the failure. This value has a non-zero top byte,
    // which a masked pixel cannot have, so it stands out in the output.
    if (!code) return 0xDEADBEEF;
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), D3D_OK);
    code->Release();
    if (!shader) return 0xDEADBEEF;
    // The member order must match the FVF given below: transformed position with rhw, then the
    // diffuse colour, then one pair of texture coordinates.
    struct Vertex {
      float x, y, z, rhw;
      D3DCOLOR color;
      float u, v;
    };
    // Direct3D 9 puts pixel centres at whole coordinates, so running from -0.5 to 7.5 covers the
    // eight pixels of each axis exactly. The corners are in strip order: top left, top right,
    // bottom left, bottom right.
    const Vertex quad[4] = {{-0.5f, -0.5f, 0.5f, 1, kDiffuse, 0, 0},
                            {7.5f, -0.5f, 0.5f, 1, kDiffuse, 1, 0},
                            {-0.5f, 7.5f, 0.5f, 1, kDiffuse, 0, 1},
                            {7.5f, 7.5f, 0.5f, 1, kDiffuse, 1, 1}};
    // The black clear is what the texkill case expects to find where its pixel was discarded.
    device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    device_->BeginScene();
    device_->SetTexture(0, texture_);
    device_->SetTexture(1, texture_);
    device_->SetPixelShader(shader);
    // Only c0 comes from the device; programs that use further constants define them in their own
    // text with def.
    device_->SetPixelShaderConstantF(0, kConstant0, 1);
    device_->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    EXPECT_EQ(device_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    // The shader is unbound before its release so the device does not keep it as current state for
    // the next case.
    device_->SetPixelShader(nullptr);
    device_->EndScene();
    shader->Release();
    std::vector<std::uint32_t> pixels;
    UINT w = 0, h = 0;
    EXPECT_TRUE(OrvD3D9ReadRenderTarget(device_, &pixels, &w, &h));
    // An 8x8 target gives 64 pixels, and index 4 * 8 + 4 = 36 is row 4, column 4. The mask drops
    // the top byte, which is not part of the expected colour.
    return pixels.size() == 64 ? pixels[4 * 8 + 4] & 0xFFFFFF : 0xDEADBEEF;
  }

  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  IDirect3DTexture9* texture_ = nullptr;
  std::string errors_;
};

// Compares channel by channel and allows a difference of 2 for rounding, so 0x7F1808 passes for
// 0x801808. Comparing the packed numbers would make one step of red count as 65536.
void ExpectNear(std::uint32_t got, std::uint32_t want, const char* name) {
  for (int shift : {16, 8, 0}) {
    const int g = static_cast<int>((got >> shift) & 0xFF), w = static_cast<int>((want >> shift) & 0xFF);
    EXPECT_LE(std::abs(g - w), 2) << name << ": got " << std::hex << got << ", want " << want;
  }
}

// Expected colours are worked in 0 to 255 units. In the first case red is 128 * 255 / 255 = 128,
// green 96 * 64 / 255 = 24 and blue 64 * 32 / 255 = 8, giving 0x801808. With bx2 each channel
// becomes 2 * (x - 0.5), so green 0.376 turns into -0.247, and adding c0.a = 1 gives 0.753, or
// 0xC0; red passes 1 and is saturated to 0xFF.
TEST_F(ShaderAsmTest, SmallProgramsGiveTheColourOfTheirArithmetic) {
  struct Case {
    const char* name;
    const char* text;
    // In the cmp case c1 is (-1, 1, 0, 0), and a component of 0 or more takes the first source.
    // That gives r0 = (-0.25, 0.5, 0.25, 1); the swizzle on output swaps red and blue, and the
    // negative value clamps to 0, hence 0x408000.
    std::uint32_t rgb;
  } cases[] = {
      {"ps_1_1 texel times colour", "ps.1.1\ntex t0\nmul r0, t0, v0\n", 0x801808},
      {"ps_1_1 _x2 and a complement", "ps_1_1\ntex t0\nmul_x2 r0.rgb, t0, c0\n+mov r0.a, 1-t0.a\n", 0x406060},
      {"ps_1_1 bx2, a replicated alpha and _sat", "ps_1_1\ntex t0\nadd_sat r0, t0_bx2, c0.a\n", 0xFFC080},
      {"ps_1_4 grey by dp3 with a def", "ps_1_4\ndef c1, 0.299, 0.587, 0.114, 0\ntexld r0, t0\ndp3 r0, r0, c1\n",
       0x666666},
      {"ps_1_4 lerp by the colour's alpha", "ps_1_4\ntexld r0, t0\nlrp r0, v0.a, r0, c0\n", 0x60707F},
      {"ps_1_4 cnd picks per component", "ps_1_4\ndef c1, 0.6, 0.4, 0.6, 0\ncnd r0, c1, c0, v0\n", 0x4040BF},
      {"ps_1_4 a dependent read after the phase", "ps_1_4\ntexcrd r1.rgb, t0\nphase\ntexld r0, r1\nmul r0, r0, c0\n",
       0x203030},
      {"ps_2_0 texkill of a negative component leaves the clear colour",
       "ps_2_0\ndef c1, 0, -1, 0, 0\nmov r1, c1\ntexkill r1\nmov oC0, c0\n", 0x000000},
      {"ps_1_1 texkill keeps coordinates of 0 and more", "ps_1_1\ntexkill t0\nmov r0, c0\n", 0x4080BF},
      {"ps_2_0 sample, scale and write oC0",
       "ps_2_0\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\nmul r0, r0, c0\nmov oC0, r0\n", 0x203030},
      {"ps_2_0 sepia from a matrix",
       "ps_2_0 // comments and blank lines are fine\n\n"
       "def c1, 0.393, 0.769, 0.189, 0\ndef c2, 0.349, 0.686, 0.168, 0\ndef c3, 0.272, 0.534, 0.131, 0\n"
       "dcl t0\ndcl_2d s0\ntexld r0, t0, s0\nm3x3 r1.xyz, r0, c1\nmov r1.w, c0.w\nmin r1, r1, c0.w\nmov oC0, r1\n",
       0x88795E},
      {"ps_2_0 cmp, swizzle and negate", "ps_2_0\ndef c1, -1, 1, 0, 0\ncmp r0, c1, c0.zyxw, -c0\nmov oC0, r0.zyxw\n",
       0x408000},
      {"ps_2_0 rcp and pow of replicated scalars",
       "ps_2_0\ndef c1, 4, 2, 0.5, 0\nrcp r0.x, c1.x\npow r0.y, c0.y, c1.y\nrsq r0.z, c1.x\nmov r0.w, c0.w\n"
       "mov oC0, r0\n",
       0x404080},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectNear(Draw(c.text), c.rgb, c.name);
  }
}

TEST_F(ShaderAsmTest, TextThatDoesNotAssembleFailsWithItsLine) {
  struct Case {
    const char* name;
    const char* text;
    const char* message;  // a part of the error text
  } cases[] = {
      {"no version", "mov r0, c0\n", "version"},
      {"a vertex shader", "vs_1_1\nmov oPos, v0\n", "version"},
      {"a later version", "ps_3_0\nmov oC0, c0\n", "version"},
      {"an unknown instruction", "ps_2_0\ntexm3x3 r0, t0\nmov oC0, r0\n", "line 2"},
      {"an instruction of another version", "ps_1_1\nrcp r0, c0.x\n", "not in this version"},
      {"a register out of range", "ps_1_1\nmov r0, c9\n", "out of range"},
      {"a constant cannot be written", "ps_2_0\nmov c0, r0\nmov oC0, r0\n", "cannot be written"},
      {"the result is never written", "ps_2_0\nmov r0, c0\n", "oC0"},
      {"r0 is never written", "ps_1_4\ntexld r1, t0\n", "r0"},
      {"a sampler not declared", "ps_2_0\ntexld r0, t0, s0\nmov oC0, r0\n", "not declared"},
      {"a bad swizzle", "ps_2_0\nmov oC0, c0.xq\n", "swizzle"},
      {"a wrong operand count", "ps_1_1\nmad r0, c0, c1\n", "operands"},
      {"an unterminated comment", "ps_2_0 /* mov oC0, c0\n", "comment"},
      {"a bad number in def", "ps_2_0\ndef c0, 1, 2, x, 4\nmov oC0, c0\n", "constant"},
      {"the preprocessor", "ps_2_0\n#define X 1\nmov oC0, c0\n", "line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(Assemble(c.text, &code), E_FAIL);
    // A failed assembly must leave the output pointer null, so there is nothing to release here.
    EXPECT_EQ(code, nullptr);
    EXPECT_NE(errors_.find(c.message), std::string::npos) << errors_;
  }
  // The device refuses nothing it is given by a successful assembly, and nothing without text.
  ID3DXBuffer* code = nullptr;
  // Null text is a bad call, not a bad program, so the code differs from the E_FAIL above. The
  // error pointer may be null too.
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &code, nullptr), D3DERR_INVALIDCALL);
}

// Every prefix of a program, and the program with each byte replaced by a few troublesome ones,
// assembles or fails with a message (under the sanitizers: without touching memory it must not).
TEST(ShaderAsmText, CutAndDamagedProgramsAssembleOrFailCleanly) {
  // The program mixes both comment styles, an exponent, an f suffix, write masks, a negated
  // swizzle and a _sat modifier, so that cuts and replacements land inside many kinds of token.
  const std::string program =
      "ps_2_0 /* c */\ndef c1, 0.5, -1.5e1, 2, 1f\ndcl t0.xy\ndcl_2d s0\ntexld r0, t0, s0\n"
      "m3x3 r1.xyz, r0, c1\ncmp_sat r2, -r1.wzyx, c1.x, r0 ; c\nmov oC0, r2\n";
  // Accepts either outcome but not a mixture: success gives code and no errors, failure gives
  // E_FAIL, a message and no code.
  auto check = [](const std::string& text) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    const HRESULT hr =
        D3DXAssembleShader(text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
    if (SUCCEEDED(hr)) {
      EXPECT_NE(code, nullptr);
      EXPECT_EQ(errors, nullptr);
    } else {
      EXPECT_EQ(hr, E_FAIL);
      EXPECT_EQ(code, nullptr);
      EXPECT_NE(errors, nullptr);
    }
    if (code) code->Release();
    if (errors) errors->Release();
  };
  // The bounds take in both the empty text and the whole program.
  for (std::size_t n = 0; n <= program.size(); ++n) check(program.substr(0, n));
  for (std::size_t i = 0; i < program.size(); ++i)
    for (char c : {'\0', '.', ',', '_', '-', '9', '/', '*', '\n', '\xFF'}) {
      // Starting from a fresh copy keeps the damage to one byte at a time.
      std::string damaged = program;
      damaged[i] = c;
      check(damaged);
    }
}

}  // namespace
