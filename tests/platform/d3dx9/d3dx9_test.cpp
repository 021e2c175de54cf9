// D3DX conventions (row vectors, rotation directions, quaternion order), strided transforms, DDS
// cube maps from memory and the shader sampler list.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "platform/d3dx9.h"
#include "platform/hooks/d3d9.h"

namespace {

// Compares component by component with an absolute tolerance, since the cosine of a float quarter
// turn is a tiny non-zero number and exact equality would fail.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  EXPECT_NEAR(a.x, b.x, 1e-5f);
  EXPECT_NEAR(a.y, b.y, 1e-5f);
  EXPECT_NEAR(a.z, b.z, 1e-5f);
}

TEST(D3DXMath, RowVectorConventions) {
  D3DXMATRIX t, r, m;
  D3DXMatrixTranslation(&t, 10, 0, 0);
  D3DXMatrixRotationZ(&r, D3DX_PI / 2);
  const D3DXVECTOR3 p(1, 0, 0);
  D3DXVECTOR3 out;
  // A * B applies A first: rotate (1,0,0) to (0,1,0), then translate.
  m = r * t;
  D3DXVec3TransformCoord(&out, &p, &m);
  ExpectNear(out, D3DXVECTOR3(10, 1, 0));
  // The order is now swapped: (1,0,0) is first moved to (11,0,0), and the quarter turn about z
  // then carries it to (0,11,0).
  m = t * r;
  D3DXVec3TransformCoord(&out, &p, &m);
  ExpectNear(out, D3DXVECTOR3(0, 11, 0));
  EXPECT_FLOAT_EQ(t._41, 10.0f);
  // Rotation about x takes y towards z; about y takes z towards x.
  D3DXMatrixRotationX(&m, D3DX_PI / 2);
  const D3DXVECTOR3 y(0, 1, 0), z(0, 0, 1);
  // TransformNormal leaves the translation row out, so it suits directions such as these axes.
  // TransformCoord is the one for points.
  D3DXVec3TransformNormal(&out, &y, &m);
  ExpectNear(out, z);
  D3DXMatrixRotationY(&m, D3DX_PI / 2);
  D3DXVec3TransformNormal(&out, &z, &m);
  ExpectNear(out, D3DXVECTOR3(1, 0, 0));
  // Inverse undoes; a singular matrix has none.
  D3DXMATRIX inverse, product, zero;
  m = r * t;
  ASSERT_NE(D3DXMatrixInverse(&inverse, nullptr, &m), nullptr);
  product = m * inverse;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(product(i, j), i == j ? 1.0f : 0.0f, 1e-5f);
  EXPECT_EQ(D3DXMatrixInverse(&inverse, nullptr, &zero), nullptr);
}

TEST(D3DXMath, QuaternionsAgreeWithMatrices) {
  const float yaw = 0.3f, pitch = -0.7f, roll = 1.1f;
  D3DXQUATERNION q;
  D3DXMATRIX fromQ, direct;
  D3DXQuaternionRotationYawPitchRoll(&q, yaw, pitch, roll);
  D3DXMatrixRotationQuaternion(&fromQ, &q);
  D3DXMatrixRotationYawPitchRoll(&direct, yaw, pitch, roll);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(fromQ(i, j), direct(i, j), 1e-5f);
  D3DXQUATERNION back;
  D3DXQuaternionRotationMatrix(&back, &direct);
  // A quaternion and its negation describe the same rotation, and the conversion from a matrix may
  // yield either. The dot product is then 1 or -1, hence the absolute value.
  EXPECT_NEAR(std::fabs(D3DXQuaternionDot(&back, &q)), 1.0f, 1e-5f);
  // Multiply(a, b) is a followed by b, like the matrix product.
  D3DXQUATERNION a, b, ab;
  const D3DXVECTOR3 xAxis(1, 0, 0), zAxis(0, 0, 1);
  D3DXQuaternionRotationAxis(&a, &zAxis, D3DX_PI / 2);
  D3DXQuaternionRotationAxis(&b, &xAxis, D3DX_PI / 2);
  D3DXQuaternionMultiply(&ab, &a, &b);
  D3DXMATRIX ma, mb, mab;
  D3DXMatrixRotationQuaternion(&ma, &a);
  D3DXMatrixRotationQuaternion(&mb, &b);
  D3DXMatrixRotationQuaternion(&mab, &ab);
  const D3DXMATRIX expected = ma * mb;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(mab(i, j), expected(i, j), 1e-5f);
  // Slerp half way between identity and a quarter turn is an eighth turn.
  D3DXQUATERNION identity, half;
  D3DXQuaternionIdentity(&identity);
  // The w of a rotation quaternion is the cosine of half its angle. Half of the quarter turn is 45
  // degrees, so w is cos(22.5 degrees), or D3DX_PI / 8, about 0.924.
  D3DXQuaternionSlerp(&half, &identity, &a, 0.5f);
  EXPECT_NEAR(half.w, std::cos(D3DX_PI / 8), 1e-5f);
}

TEST(D3DXMath, TransformCoordArrayHonoursBothStrides) {
  struct Record {
    float pad;
    float x, y, z;
    float tail[3];
  };  // 28 bytes, positions four bytes in
  const D3DXVECTOR3 in[2] = {{1, 2, 3}, {4, 5, 6}};
  Record out[2] = {};
  D3DXMATRIX t;
  D3DXMatrixTranslation(&t, 1, 1, 1);
  // The input advances 12 bytes per vector and the output 28. The output pointer starts at x, past
  // pad, so one stride lands on the x of the second record. Using the input stride for both would
  // write the second result into tail and leave out[1] zero.
  D3DXVec3TransformCoordArray(reinterpret_cast<D3DXVECTOR3*>(&out[0].x), sizeof(Record), in, sizeof(D3DXVECTOR3), &t,
                              2);
  EXPECT_EQ(out[0].x, 2.0f);
  EXPECT_EQ(out[1].z, 7.0f);
  EXPECT_EQ(out[1].pad, 0.0f);
  // Division by w.
  D3DXMATRIX p;
  D3DXMatrixIdentity(&p);
  p._44 = 2.0f;
  D3DXVECTOR3 r;
  // With _44 at 2 the transformed w is 2, so (1,2,3) comes back as (0.5,1,1.5).
  D3DXVec3TransformCoord(&r, &in[0], &p);
  ExpectNear(r, D3DXVECTOR3(0.5f, 1, 1.5f));
}

TEST(D3DXMath, ColourAndPlane) {
  const D3DXCOLOR c(0x80FF4000u);
  EXPECT_EQ(static_cast<D3DCOLOR>(c), 0x80FF4000u);
  // Packing clamps before it scales: 2.0 becomes FF, -1.0 becomes 00, and 0.5 * 255 = 127.5 rounds
  // up to 80.
  EXPECT_EQ(static_cast<D3DCOLOR>(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), 0xFFFF0080u);
  D3DXPLANE plane;
  const D3DXVECTOR3 point(0, 0, 5), normal(0, 0, 1), above(3, 4, 7);
  D3DXPlaneFromPointNormal(&plane, &point, &normal);
  // The plane is z = 5, stored with d = -5, so a point at z = 7 gives 7 - 5 = 2, its signed
  // distance along the unit normal.
  EXPECT_FLOAT_EQ(D3DXPlaneDotCoord(&plane, &above), 2.0f);
}

// Copies the bytes in memory order, which gives the little-endian fields DDS needs on a
// little-endian machine.
std::string U32(DWORD v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// A DDS cube map of edge 4 in A8R8G8B8, one level, face f filled with 0xFF0000f0 + f.
std::string CubeDds(bool allFaces = true) {
  // Four bytes of magic plus a 124-byte header. Offsets passed to put count from the start of the
  // file, magic included, and fields not written stay zero.
  std::string header(128, '\0');
  auto put = [&](size_t at, DWORD v) { std::memcpy(&header[at], &v, 4); };
  put(0, MAKEFOURCC('D', 'D', 'S', ' '));
  put(4, 124);
  put(8, 0x1007);
  put(12, 4);
  put(16, 4);
  put(76, 32);
  put(80, 0x41);
  put(88, 32);
  put(92, 0x00FF0000);
  put(96, 0x0000FF00);
  put(100, 0x000000FF);
  put(104, 0xFF000000);
  put(108, 0x1008);
  // The second value keeps just two of the seven bits in the first. The body holds six faces
  // either way, so a refusal of the partial map can come from this field alone.
  put(112, allFaces ? 0xFE00 : 0x0600);
  std::string body;
  for (DWORD f = 0; f < 6; ++f)
    for (int i = 0; i < 16; ++i) body += U32(0xFF0000F0u + f);
  // Each face is 16 texels of 4 bytes, so the body is 6 * 64 = 384 bytes and the whole file 512.
  return header + body;
}

class D3DXDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Hook settings outlive a device, so a failure count left by one test would otherwise hit the
    // next.
    OrvD3D9ResetHooks();
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS params = {};
    params.BackBufferWidth = 16;
    params.BackBufferHeight = 16;
    params.Windowed = TRUE;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_MULTITHREADED, &params, &device_), D3D_OK);
  }
  void TearDown() override {
    device_->Release();
    d3d_->Release();
  }
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
};

TEST_F(D3DXDeviceTest, CubeMapFromMemoryKeepsEveryFace) {
  const std::string file = CubeDds();
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, file.data(), static_cast<UINT>(file.size()), &cube), D3D_OK);
  for (UINT f = 0; f < 6; ++f) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Faces differ in the last digit, F0 to F5, so a swapped or repeated face shows up here.
    EXPECT_EQ(static_cast<const DWORD*>(locked.pBits)[5], 0xFF0000F0u + f);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  cube->Release();
}

TEST_F(D3DXDeviceTest, BadCubeFilesAreRefused) {
  const std::string good = CubeDds();
  // In order: the last face one byte short, a cut inside the 128-byte header, faces missing from
  // the header, and a wrong magic.
  const std::string cases[] = {good.substr(0, good.size() - 1), good.substr(0, 100), CubeDds(false),
                               "XDS " + good.substr(4)};
  for (const std::string& file : cases) {
    // A non-null marker, so the check below proves that a refused call clears the output pointer.
    IDirect3DCubeTexture9* cube = reinterpret_cast<IDirect3DCubeTexture9*>(1);
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, file.data(), static_cast<UINT>(file.size()), &cube),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(cube, nullptr);
  }
}

TEST_F(D3DXDeviceTest, CreateTextureKeepsTheSizeAndClampsLevels) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, 100, 20, 99, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture), D3D_OK);
  D3DSURFACE_DESC desc;
  texture->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 100u);
  EXPECT_EQ(desc.Height, 20u);
  // The 99 levels asked for are cut to the full chain of the longer edge: 100, 50, 25, 12, 6, 3,
  // 1.
  EXPECT_EQ(texture->GetLevelCount(), 7u);
  texture->Release();
  // Makes the next texture creation fail. It is set after the first call has succeeded, and the
  // device's error must come through unchanged.
  OrvD3D9GetHooks().failCreateTextureCount = 1;
  EXPECT_EQ(D3DXCreateTexture(device_, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture),
            D3DERR_OUTOFVIDEOMEMORY);
}

TEST(D3DXShader, SamplerNamesFromAShaderFunction) {
  // Layout: tag, total size in bytes, name count, then the names, each ending in a zero byte. The
  // explicit length of 21 (11 + 10) is needed because a plain string constructor would stop at the
  // first zero.
  std::string blob = U32(ORV_SHADER_TAG) + U32(0) + U32(2) + std::string("texDiffuse\0texShadow\0", 21);
  // Pads 12 + 21 = 33 bytes to 36, so the blob fills nine whole words. The size field is written
  // afterwards and so includes the padding.
  blob.resize((blob.size() + 3) / 4 * 4, '\0');
  const DWORD size = static_cast<DWORD>(blob.size());
  std::memcpy(&blob[4], &size, 4);
  std::vector<DWORD> words(blob.size() / 4);
  std::memcpy(words.data(), blob.data(), blob.size());
  LPCSTR names[16];
  UINT count = 0;
  ASSERT_EQ(D3DXGetShaderSamplers(words.data(), names, &count), D3D_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_STREQ(names[0], "texDiffuse");
  EXPECT_STREQ(names[1], "texShadow");
  words[1] = 12 + 21;  // the declared size ends right after the second name
  words[2] = 3;        // and claims a third name that is not there
  EXPECT_EQ(D3DXGetShaderSamplers(words.data(), names, &count), D3DERR_INVALIDCALL);
}

}  // namespace
