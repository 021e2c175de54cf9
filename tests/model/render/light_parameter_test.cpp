// Light-parameter files (Shift-JIS keys written as bytes by the fixture writer), the blend of two
// sets, eye adaptation, the blur weights and what the frame uploads onto the effects.
#include "model/render/light_parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "framework/io/file_reader.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace {

// The keys as the files store them (Shift-JIS bytes), independent of how this file is compiled.
struct KeyField {
  const char* key;
  // Index of the field in the set, counted in four-byte steps as Field and SetField use it.
  int field;
};
// The numbers run from 0 to 34 without 6 and 10: those are ambientA and fogA, which have no key.
// Field 22 is the one integer.
const KeyField kKeys[] = {
    {"TextureAlpha", 0},
    {"ShadowAlpha0", 1},
    {"ShadowAlpha1", 2},
    {"AmbientR", 3},
    {"AmbientG", 4},
    {"AmbientB", 5},
    {"FogR", 7},
    {"FogG", 8},
    {"FogB", 9},
    {"FogLength", 11},
    {"FogRadius", 12},
    {"\x83\x4b\x83\x45\x83\x58\x83\x74\x83\x42\x83\x8b\x83\x5e\x95\xaa\x8e\x55", 13},
    {"\x8d\xc5\x8f\xac\x8b\x50\x93\x78", 14},
    {"\x8d\xc5\x91\xe5\x8b\x50\x93\x78", 15},
    {"\x96\xbe\x8f\x87\x89\x9e\x91\xac\x93\x78", 16},
    {"\x88\xc3\x8f\x87\x89\x9e\x91\xac\x93\x78", 17},
    {"\x8b\x50\x93\x78\x95\xe2\x90\xb3min", 18},
    {"\x8b\x50\x93\x78\x95\xe2\x90\xb3max", 19},
    {"Lightmap\x95\xe2\x90\xb3min", 20},
    {"Lightmap\x95\xe2\x90\xb3max", 21},
    {"\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f\x90\x94", 22},
    {"\x98\x66\x90\xaf\x94\xbc\x8c\x61", 23},
    {"\x91\xe5\x8b\x43\x8c\x97", 24},
    {"\x83\x4a\x83\x81\x83\x89\x8d\x82\x93\x78", 25},
    {"\x83\x8c\x83\x43\x83\x8a\x81\x5b\x8e\x55\x97\x90\x92\xe8\x90\x94", 26},
    {"\x83\x7e\x81\x5b\x8e\x55\x97\x90\x92\xe8\x90\x94", 27},
    {"\x91\xbe\x97\x7a\x8b\xad\x93\x78", 28},
    {"\x98\x49\x8f\x6f", 29},
    {"scale_depth", 30},
    {"HG\x92\xe8\x90\x94", 31},
    {"\x8b\x97\x97\xa3\x8c\x57\x90\x94", 32},
    {"\x95\xfb\x8a\x70", 33},
    {"\x8d\x82\x93\x78", 34},
};
// This key and the next repeat the rows for fields 15 and 22 above, for the tests that need a
// single key.
const char* const kMaxLuminanceKey = "\x8d\xc5\x91\xe5\x8b\x50\x93\x78";
const char* const kSampleCountKey = "\x83\x54\x83\x93\x83\x76\x83\x8a\x83\x93\x83\x4f\x90\x94";

// One CSV text row per (first cell, rest of the row) pair, each ended by "\r\n".
std::string CsvText(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string text;
  // The rest brings its own leading comma, so a test can also write a row that has a key and no
  // further cell.
  for (const auto& [key, rest] : rows) text += key + rest + "\r\n";
  return text;
}

// Field i of a set, read as the file's four-byte field (a float, or the int of field 22).
float Field(const LightParameter& set, int i) {
  if (i == 22) return static_cast<float>(set.sampleCount);
  // This relies on the set being laid out as consecutive four-byte fields in the order of the
  // numbers in kKeys. A field inserted in the middle shifts each index after it.
  const float* fields = reinterpret_cast<const float*>(&set);
  return fields[i];
}
void SetField(LightParameter& set, int i, float value) {
  // The integer goes through its own member: float bits written over it would read back as an
  // unrelated number.
  if (i == 22) {
    set.sampleCount = static_cast<std::int32_t>(value);
    return;
  }
  reinterpret_cast<float*>(&set)[i] = value;
}
// Every field i set to base + i.
LightParameter Filled(float base) {
  LightParameter set;
  // Each field gets a value of its own, so a write to the wrong field shows. With base 1,
  // luminanceMin (14) is 15, luminanceMax (15) is 16 and sampleCount (22) is 23; the tests below
  // use these as the signs of an untouched field.
  for (int i = 0; i < 35; ++i) SetField(set, i, base + i);
  return set;
}

class LightParameterFileTest : public ::testing::Test {
 protected:
  // The flag is global to the program, so it is put back on both sides of a test; left on, it
  // would change which file the next test's Load reads.
  void SetUp() override { SetConvertedData(false); }
  void TearDown() override { SetConvertedData(false); }
  TempDir dir_;
};

TEST_F(LightParameterFileTest, EveryKeyFillsItsFieldAndTheKeylessFieldsAreNeverRead) {
  std::vector<std::pair<std::string, std::string>> rows;
  // Field n is given n + 0.5 and a further cell that has to be ignored. Field 22 is given 48.9 and
  // must come out as 48, so the integer is cut off, not rounded.
  for (const KeyField& k : kKeys)
    rows.push_back({k.key, k.field == 22 ? ",48.9" : "," + std::to_string(k.field) + ".5,ignored"});
  const std::string name = dir_.Write("light/noon.csv", CsvText(rows));
  // Starting from 1000 keeps the old values far from those in the file, so a key that was not read
  // cannot pass by chance.
  LightParameter set = Filled(1000);
  LightParameter::Load(name.c_str(), &set);
  for (const KeyField& k : kKeys) {
    SCOPED_TRACE(k.field);
    EXPECT_EQ(Field(set, k.field), k.field == 22 ? 48.0f : k.field + 0.5f);
  }
  // These are 1000 + 6 and 1000 + 10, the values from before the load.
  EXPECT_EQ(set.ambientA, 1006.0f);
  EXPECT_EQ(set.fogA, 1010.0f);
}

TEST_F(LightParameterFileTest, ASingleRowChangesItsFieldOnly) {
  const std::string name = dir_.Write("one.csv", CsvText({{kMaxLuminanceKey, ",0.8"}}));
  LightParameter set = Filled(1);
  LightParameter::Load(name.c_str(), &set);
  const LightParameter before = Filled(1);
  // The comparison is exact for the other 34 fields, since loading must leave them alone and not
  // write defaults over them.
  for (int i = 0; i < 35; ++i) EXPECT_EQ(Field(set, i), i == 15 ? 0.8f : Field(before, i)) << i;
}

TEST_F(LightParameterFileTest, ConvertedDataReadsTheScrambledForm) {
  // The file on disk is noon.cv1, while Load below is asked for noon.csv. With the flag on, the
  // loader itself has to turn to the converted file, and as no noon.csv exists here the 0.25 can
  // come from nowhere else.
  dir_.Write("noon.cv1", ScrambleCv1(CsvText({{kMaxLuminanceKey, ",0.25"}})));
  SetConvertedData(true);
  LightParameter set;
  LightParameter::Load((dir_ / "noon.csv").c_str(), &set);
  EXPECT_EQ(set.luminanceMax, 0.25f);
}

TEST_F(LightParameterFileTest, UnreadableFilesAndNullArgumentsLeaveTheSetAsItWas) {
  const std::string name = dir_.Write("one.csv", CsvText({{kMaxLuminanceKey, ",0.8"}}));
  LightParameter set = Filled(1);
  LightParameter::Load((dir_ / "missing.csv").c_str(), &set);
  LightParameter::Load(nullptr, &set);
  // There is no set to look at after this call; the check is that it returns.
  LightParameter::Load(name.c_str(), nullptr);
  // The length of 10 comes with no text behind it, so the null pointer has to be noticed before
  // the length is used.
  LightParameter::LoadText(nullptr, 10, &set);
  EXPECT_EQ(set.luminanceMax, 16.0f);
}

// Rows that are not key-value pairs, and texts that end anywhere: a key with no value (or an empty
// one) sets 0, other rows change nothing, and nothing past the text is read.
TEST(LightParameterTextTest, BadRowsSetZeroOrAreSkipped) {
  struct Case {
    const char* what;
    std::string text;
    float luminanceMax;
    std::int32_t sampleCount;
  };
  const std::string key = kMaxLuminanceKey;
  const std::string samples = kSampleCountKey;
  // 16 and 23 are the values from Filled(1) and mean that the row changed nothing. An empty cell
  // counts as the value, so ",,7" gives 0 and does not move on to the 7. A key has to match its
  // whole cell: one with an extra "x", or its first four bytes alone, is an unknown key.
  const Case cases[] = {
      {"key alone", key + "\r\n" + samples, 0.0f, 0},
      {"empty cells", key + ",\r\n" + samples + ",,7", 0.0f, 0},
      {"not a number", key + ",abc\r\n" + samples + ",x9", 0.0f, 0},
      {"unknown keys and other cells", "\xc5\x91\xe5,3\r\n" + key + "x,3\r\n,3\r\n" + key.substr(0, 4) + ",3", 16.0f,
       23},
      {"comment line", "#" + key + ",3\r\n", 16.0f, 23},
      {"quoted key", "\"" + key + "\",0.5\r\n\"" + samples + "\",\"9\"", 0.5f, 9},
      {"last value cut by the end of the text", key + ",0.75", 0.75f, 23},
      {"empty text", "", 16.0f, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LightParameter set = Filled(1);
    // Handed over without a terminator, so a read past the end shows under the sanitizers.
    const std::vector<char> bytes(c.text.begin(), c.text.end());
    LightParameter::LoadText(bytes.data(), bytes.size(), &set);
    EXPECT_EQ(set.luminanceMax, c.luminanceMax);
    EXPECT_EQ(set.sampleCount, c.sampleCount);
    // The neighbouring field keeps its 1 + 14 whatever the text holds.
    EXPECT_EQ(set.luminanceMin, 15.0f);
  }
}

TEST(LightParameterBlendTest, FloatFieldsBlendAndTheSampleCountIsFroms) {
  LightParameterBlend blend;
  blend.from = Filled(4);
  blend.to = Filled(8);
  // These values replace the ones from Filled(8). The gap between the two sets is then 4 + 3i and
  // differs for each field, so a blend that mixes up fields cannot pass.
  for (int i = 0; i < 35; ++i) SetField(blend.to, i, 4.0f * (i + 2));
  LightParameter::Blend(&blend, 0.25f);
  for (int i = 0; i < 35; ++i) {
    const float from = 4.0f + i, to = 4.0f * (i + 2);
    // At a quarter of the way field 0 goes from 4 towards 8 and gives 5, and field 1 from 5
    // towards 12 gives 6.75. The sample count stays at from's 26, although to holds 96.
    EXPECT_FLOAT_EQ(Field(blend.current, i), i == 22 ? from : 0.75f * from + 0.25f * to) << i;
  }
  // The weight is kept in the blend because the upload later sends it to the screen effect as
  // "interpolate".
  EXPECT_EQ(blend.weight, 0.25f);
  // The ends give each set exactly.
  LightParameter::Blend(&blend, 1.0f);
  // Even at full weight the sample count is still taken from the first set.
  for (int i = 0; i < 35; ++i) EXPECT_EQ(Field(blend.current, i), Field(i == 22 ? blend.from : blend.to, i)) << i;
  LightParameter::Blend(nullptr, 0.5f);
}

TEST(EyeAdaptationTest, StepsTowardsTheBandAndStaysInsideTheBounds) {
  struct Case {
    const char* what;
    float luminance;
    float luminanceAdjust, lightmapAdjust;  // before
    float adjustMin, adjustMax;             // both pairs of bounds
    float expectLuminance, expectLightmap;
  };
  // Band 0.2 to 0.6, dark speed 0.1, light speed 0.05, rate 2.
  const Case cases[] = {
      {"dark frame raises both", 0.1f, 0.0f, 0.5f, -5, 5, 0.2f, 0.7f},
      {"bright frame lowers both", 0.9f, 0.0f, 0.5f, -5, 5, -0.1f, 0.4f},
      {"inside the band nothing moves", 0.4f, 0.3f, 0.5f, -5, 5, 0.3f, 0.5f},
      {"equal to the minimum takes no step", 0.2f, 0.3f, 0.5f, -5, 5, 0.3f, 0.5f},
      {"equal to the maximum takes no step", 0.6f, 0.3f, 0.5f, -5, 5, 0.3f, 0.5f},
      {"raised up to the upper bound", 0.1f, 0.95f, 0.0f, -1, 1, 1.0f, 0.2f},
      {"lowered down to the lower bound", 0.9f, -0.95f, 0.0f, -1, 1, -1.0f, -0.1f},
      {"outside the bounds already", 0.4f, 7.0f, -7.0f, -1, 1, 1.0f, -1.0f},
      {"crossed bounds give the upper", 0.4f, 0.0f, 9.0f, 3, 2, 2.0f, 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LightParameterBlend blend;
    blend.current.luminanceMin = 0.2f;
    blend.current.luminanceMax = 0.6f;
    blend.current.darkAdaptSpeed = 0.1f;
    blend.current.lightAdaptSpeed = 0.05f;
    // Both adjustments share one pair of bounds in this table; the block after the loop gives them
    // different ones.
    blend.current.luminanceAdjustMin = blend.current.lightmapAdjustMin = c.adjustMin;
    blend.current.luminanceAdjustMax = blend.current.lightmapAdjustMax = c.adjustMax;
    blend.adaptationRate = 2.0f;
    blend.measuredLuminance = c.luminance;
    blend.luminanceAdjust = c.luminanceAdjust;
    blend.lightmapAdjust = c.lightmapAdjust;
    // A dark frame adds 0.1 * 2 = 0.2 to both adjustments and a bright one takes off 0.05 * 2 =
    // 0.1. The bounds apply after the step, so 0.95 + 0.2 is cut to 1, and they apply even when no
    // step was taken, which brings 7 back to 1. With crossed bounds of 3 and 2 the upper one has
    // the last word: 0 is lifted to 3 and then cut to 2.
    AdaptEye(blend);
    EXPECT_FLOAT_EQ(blend.luminanceAdjust, c.expectLuminance);
    EXPECT_FLOAT_EQ(blend.lightmapAdjust, c.expectLightmap);
  }
  // The two adjustments have bounds of their own.
  LightParameterBlend blend;
  blend.current.luminanceAdjustMax = 1.0f;
  blend.current.lightmapAdjustMin = 3.0f;
  blend.current.lightmapAdjustMax = 4.0f;
  blend.measuredLuminance = 0.0f;
  AdaptEye(blend);
  EXPECT_EQ(blend.luminanceAdjust, 0.0f);
  // The lower bound of 3 lifts this one alone; the luminance adjustment stays at 0, within its own
  // range.
  EXPECT_EQ(blend.lightmapAdjust, 3.0f);
}

TEST(GaussianWeightsTest, DispersionOneAndNormalisation) {
  float w[8];
  GaussianWeights(1.0f, w);
  double sum = 0;
  // Each weight stands for two samples, one on either side of the centre, so the eight together
  // have to make a half.
  for (float x : w) sum += 2.0 * x;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  double raw = 0;
  // At dispersion 1 the samples lie at the odd distances 1, 3, 5 up to 15, and each raw weight is
  // exp(-d * d / 2).
  for (int i = 0; i < 8; ++i) raw += std::exp(-0.5 * (2 * i + 1) * (2 * i + 1));
  EXPECT_FLOAT_EQ(w[0], static_cast<float>(std::exp(-0.5) / (2 * raw)));
  // Normalising cancels out in the ratio, which leaves exp(-4.5) / exp(-0.5) = exp(-4).
  EXPECT_FLOAT_EQ(w[1] / w[0], static_cast<float>(std::exp(-4.0)));
  // exp(-112.5) is a double below the smallest float: stored as 0.
  EXPECT_EQ(w[7], 0.0f);

  // A wider curve must still add up to one, and each weight must be strictly smaller than the one
  // before it.
  GaussianWeights(50.0f, w);
  for (int i = 1; i < 8; ++i) EXPECT_LT(w[i], w[i - 1]);
  sum = 0;
  for (float x : w) sum += 2.0 * x;
  EXPECT_NEAR(sum, 1.0, 1e-6);

  // The array is filled with 5 first, so the zeros expected below must have been written by the
  // call. At dispersion 0 the result is all zeros and no longer adds up to one.
  for (float& x : w) x = 5;
  GaussianWeights(0.0f, w);
  for (float x : w) EXPECT_EQ(x, 0.0f);
}

TEST(SunDirectionTest, AzimuthTurnsInThePlaneAndElevationLiftsTowardsZ) {
  LightParameter set;
  // Angles are in degrees. With no elevation set, 90 degrees of azimuth points along +y.
  set.sunAzimuth = 90;
  D3DXVECTOR3 d = SunDirection(set);
  EXPECT_NEAR(d.x, 0, 1e-6);
  EXPECT_NEAR(d.y, 1, 1e-6);
  EXPECT_NEAR(d.z, 0, 1e-6);
  set.sunAzimuth = 0;
  // An elevation of 30 degrees gives z = sin 30 = 0.5 and leaves cos 30, about 0.866, in the
  // plane, so the direction keeps length 1.
  set.sunElevation = 30;
  d = SunDirection(set);
  EXPECT_NEAR(d.x, std::sqrt(3.0f) / 2, 1e-6);
  EXPECT_NEAR(d.y, 0, 1e-6);
  EXPECT_NEAR(d.z, 0.5, 1e-6);
}

// An effect that records the values set on it by name.
class RecordingEffect : public ID3DXEffect {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The tests keep these effects on the stack, so the reference count is a fixed number and
  // Release destroys nothing.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT OnLostDevice() override { return D3D_OK; }
  HRESULT OnResetDevice() override { return D3D_OK; }
  HRESULT GetTechniqueDesc(D3DXHANDLE, D3DXTECHNIQUE_DESC*) override { return D3DERR_INVALIDCALL; }
  D3DXHANDLE GetPass(D3DXHANDLE, UINT) override { return nullptr; }
  HRESULT GetPassDesc(D3DXHANDLE, D3DXPASS_DESC*) override { return D3DERR_INVALIDCALL; }
  // No handle is ever given out, so values have to be set with the parameter's name as the handle,
  // which D3DX accepts. That is also what lets Record treat the handle as a string.
  D3DXHANDLE GetParameterByName(D3DXHANDLE, LPCSTR) override { return nullptr; }
  HRESULT GetParameterDesc(D3DXHANDLE, D3DXPARAMETER_DESC*) override { return D3DERR_INVALIDCALL; }

  HRESULT SetFloat(D3DXHANDLE name, FLOAT value) override { return Record(name, "float", {value}); }
  // The integer is stored as a float so that all values fit one map; the kind recorded beside it
  // tells which setter was used.
  HRESULT SetInt(D3DXHANDLE name, INT value) override { return Record(name, "int", {float(value)}); }
  HRESULT SetVector(D3DXHANDLE name, const D3DXVECTOR4* v) override {
    return Record(name, "vector", {v->x, v->y, v->z, v->w});
  }
  HRESULT SetFloatArray(D3DXHANDLE name, const FLOAT* values, UINT count) override {
    // The values are copied out, since the caller's array need not outlive the call.
    return Record(name, "array", std::vector<float>(values, values + count));
  }

  // Holds one entry per call, so a value set twice shows here, while the two maps keep just the
  // last one.
  std::vector<std::string> order;
  std::map<std::string, std::vector<float>> values;
  std::map<std::string, std::string> kinds;

 private:
  HRESULT Record(D3DXHANDLE name, const char* kind, std::vector<float> v) {
    order.push_back(name);
    values[name] = std::move(v);
    kinds[name] = kind;
    return D3D_OK;
  }
};

TEST(UploadLightParameterTest, EachEffectGetsItsValuesByNameAfterTheEyeAdapted) {
  LightParameterBlend blend;
  LightParameter& p = blend.current;
  p.textureAlpha = 0.5f;
  p.shadowAlpha0 = 0.25f;
  p.ambientR = 0.1f, p.ambientG = 0.2f, p.ambientB = 0.3f, p.ambientA = 0.4f;
  p.gaussDispersion = 1.0f;
  // The adaptation rate keeps its default, and the step of 0.5 expected below holds with a rate of
  // 1.
  p.luminanceMin = 0.2f, p.luminanceMax = 0.6f, p.darkAdaptSpeed = 0.5f;
  p.luminanceAdjustMin = -4, p.luminanceAdjustMax = 4, p.lightmapAdjustMin = -4, p.lightmapAdjustMax = 4;
  p.sampleCount = 3;
  p.planetRadius = 10.0f, p.atmosphere = 0.25f, p.cameraAltitude = 0.5f;
  p.rayleigh = 0.0025f, p.mie = 0.001f, p.sunIntensity = 20.0f;
  p.exposure = 2.0f, p.scaleDepth = 0.25f, p.phaseG = -0.75f, p.lengthScale = 3.0f;
  blend.weight = 0.3f;
  blend.measuredLuminance = 0.1f;  // dark: both adjustments rise by 0.5
  blend.lightmapAdjust = 1.0f;
  blend.screenColour[0] = 1, blend.screenColour[3] = 0.5f;

  RecordingEffect mesh, skin, sky, screen;
  // The position in the array decides which values an effect gets: mesh, skin, sky, screen.
  ID3DXEffect* effects[4] = {&mesh, &skin, &sky, &screen};
  UploadLightParameter(effects, blend);
  // The upload moves the adaptation on in the blend itself, so calling it twice for one frame
  // would adapt the eye twice.
  EXPECT_FLOAT_EQ(blend.luminanceAdjust, 0.5f);

  EXPECT_EQ(mesh.order, (std::vector<std::string>{"lightmapAjust", "shadowAlpha0"}));
  // The value sent is the one after the step, 1 + 0.5, not the 1 set above.
  EXPECT_FLOAT_EQ(mesh.values["lightmapAjust"][0], 1.5f);
  EXPECT_EQ(mesh.values["shadowAlpha0"][0], 0.25f);
  EXPECT_EQ(skin.order, (std::vector<std::string>{"shadowAlpha0"}));

  EXPECT_EQ(screen.order, (std::vector<std::string>{"luminanceAjust", "interpolate", "colorScreen", "gaussWeight"}));
  EXPECT_FLOAT_EQ(screen.values["luminanceAjust"][0], 0.5f);
  EXPECT_EQ(screen.values["interpolate"][0], 0.3f);
  // The two components not set above arrive as 0.
  EXPECT_EQ(screen.values["colorScreen"], (std::vector<float>{1, 0, 0, 0.5f}));
  ASSERT_EQ(screen.values["gaussWeight"].size(), 8u);
  float weights[8];
  GaussianWeights(1.0f, weights);
  EXPECT_EQ(screen.values["gaussWeight"], std::vector<float>(weights, weights + 8));

  const std::vector<std::string> skyOrder = {"nSamples",
                                             "fSamples",
                                             "fScaleDepth",
                                             "fInvScaleDepth",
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
                                             "fKrKm",
                                             "fLengthScale",
                                             "fExposure",
                                             "vAmbient",
                                             "textureAlpha"};
  // The whole list is compared, so a value that is added, dropped or sent twice fails as well as
  // one out of place.
  EXPECT_EQ(sky.order, skyOrder);
  // The same count also goes out as the float "fSamples"; the kind tells the two apart.
  EXPECT_EQ(sky.kinds["nSamples"], "int");
  // Worked from the inputs above: the camera height is 10 + 0.5, squared 110.25, and the outer
  // radius 10 + 0.25. The sun terms are 0.0025 * 20 and 0.001 * 20, and fKrKm is the sum 0.0025 +
  // 0.001. fScale is 1 / 0.25 = 4, and dividing that by the scale depth of 0.25 gives 16.
  const std::map<std::string, float> expected = {
      {"nSamples", 3},
      {"fSamples", 3},
      {"fScaleDepth", 0.25f},
      {"fInvScaleDepth", 4},
      {"fCameraHeight", 10.5f},
      {"fCameraHeight2", 110.25f},
      {"fOuterRadius", 10.25f},
      {"fOuterRadius2", 105.0625f},
      {"fInnerRadius", 10},
      {"fInnerRadius2", 100},
      {"fKrESun", 0.05f},
      {"fKmESun", 0.02f},
      {"fKr4PI", 0.0025f * 4 * 3.14159265f},
      {"fKm4PI", 0.001f * 4 * 3.14159265f},
      {"fScale", 4},
      {"fScaleOverScaleDepth", 16},
      {"g", -0.75f},
      {"g2", 0.5625f},
      {"fKrKm", 0.0035f},
      {"fLengthScale", 3},
      {"fExposure", 2},
      {"textureAlpha", 0.5f},
  };
  for (const auto& [name, value] : expected) EXPECT_FLOAT_EQ(sky.values[name][0], value) << name;
  EXPECT_EQ(sky.values["vAmbient"], (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));

  // An effect that failed to load is skipped; the others still get their values.
  RecordingEffect onlyScreen;
  ID3DXEffect* partial[4] = {nullptr, nullptr, nullptr, &onlyScreen};
  UploadLightParameter(partial, blend);
  // Four is the full number of values the screen effect got above, so the null entries before it
  // cost it nothing.
  EXPECT_EQ(onlyScreen.order.size(), 4u);
}

}  // namespace
