/*
 * Turns light settings into shader parameters. Load and LoadText fill a set from CSV rows, and
 * Blend mixes two sets into the blend's current one. UploadLightParameter then moves the eye
 * adaptation one step, computes a plain LightUpload from the result and writes it to the effects.
 * Blend has to run before the upload, which reads current and weight. The adaptation values live
 * in LightParameterBlend and carry over from one upload to the next.
 */
#include "model/render/light_parameter.h"

#include <cmath>
#include <iterator>
#include <numbers>

#include "device/sound/csv_key_table.h"
#include "framework/io/csv_reader.h"
#include "model/render/render_manager.h"

namespace {

// Ties a row's key to a member pointer, so one table can serve whichever LightParameter instance
// is being read.
struct FloatKey {
  const char* key;
  float LightParameter::*field;
};

// The float fields a file fills, by the text of their row's first cell.
constexpr FloatKey kFloatKeys[] = {
    {"TextureAlpha", &LightParameter::textureAlpha},
    {"ShadowAlpha0", &LightParameter::shadowAlpha0},
    {"ShadowAlpha1", &LightParameter::shadowAlpha1},
    {"AmbientR", &LightParameter::ambientR},
    {"AmbientG", &LightParameter::ambientG},
    {"AmbientB", &LightParameter::ambientB},
    {"FogR", &LightParameter::fogR},
    {"FogG", &LightParameter::fogG},
    {"FogB", &LightParameter::fogB},
    {"FogLength", &LightParameter::fogLength},
    {"FogRadius", &LightParameter::fogRadius},
    {"ガウスフィルタ分散", &LightParameter::gaussDispersion},
    {"最小輝度", &LightParameter::luminanceMin},
    {"最大輝度", &LightParameter::luminanceMax},
    {"明順応速度", &LightParameter::lightAdaptSpeed},
    {"暗順応速度", &LightParameter::darkAdaptSpeed},
    {"輝度補正min", &LightParameter::luminanceAdjustMin},
    {"輝度補正max", &LightParameter::luminanceAdjustMax},
    {"Lightmap補正min", &LightParameter::lightmapAdjustMin},
    {"Lightmap補正max", &LightParameter::lightmapAdjustMax},
    {"惑星半径", &LightParameter::planetRadius},
    {"大気圏", &LightParameter::atmosphere},
    {"カメラ高度", &LightParameter::cameraAltitude},
    {"レイリー散乱定数", &LightParameter::rayleigh},
    {"ミー散乱定数", &LightParameter::mie},
    {"太陽強度", &LightParameter::sunIntensity},
    {"露出", &LightParameter::exposure},
    {"scale_depth", &LightParameter::scaleDepth},
    {"HG定数", &LightParameter::phaseG},
    {"距離係数", &LightParameter::lengthScale},
    {"方角", &LightParameter::sunAzimuth},
    {"高度", &LightParameter::sunElevation},
};
// Kept out of kFloatKeys because sampleCount is an integer and needs its own reader.
constexpr const char* kSampleCountKey = "サンプリング数";

// Every float field, keyed or not: the blend covers them all.
constexpr float LightParameter::*kAllFloatFields[] = {
    &LightParameter::textureAlpha,
    &LightParameter::shadowAlpha0,
    &LightParameter::shadowAlpha1,
    &LightParameter::ambientR,
    &LightParameter::ambientG,
    &LightParameter::ambientB,
    &LightParameter::ambientA,
    &LightParameter::fogR,
    &LightParameter::fogG,
    &LightParameter::fogB,
    &LightParameter::fogA,
    &LightParameter::fogLength,
    &LightParameter::fogRadius,
    &LightParameter::gaussDispersion,
    &LightParameter::luminanceMin,
    &LightParameter::luminanceMax,
    &LightParameter::lightAdaptSpeed,
    &LightParameter::darkAdaptSpeed,
    &LightParameter::luminanceAdjustMin,
    &LightParameter::luminanceAdjustMax,
    &LightParameter::lightmapAdjustMin,
    &LightParameter::lightmapAdjustMax,
    &LightParameter::planetRadius,
    &LightParameter::atmosphere,
    &LightParameter::cameraAltitude,
    &LightParameter::rayleigh,
    &LightParameter::mie,
    &LightParameter::sunIntensity,
    &LightParameter::exposure,
    &LightParameter::scaleDepth,
    &LightParameter::phaseG,
    &LightParameter::lengthScale,
    &LightParameter::sunAzimuth,
    &LightParameter::sunElevation,
};
// The two fields beyond the 32 keyed ones are ambientA and fogA, which no row fills but which are
// still blended. The assert counts table entries, not struct members, so a new float field must be
// added to the table by hand or Blend will leave it out.
static_assert(std::size(kAllFloatFields) == 34);
static_assert(std::size(kFloatKeys) == 32);

// The cast is unchecked: target must point to a std::int32_t, as sampleCount does in the Bind call
// below.
void ReadIntInto(void* target, CsvReader& csv) { *static_cast<std::int32_t*>(target) = csv.ReadInt(); }

// The table holds addresses inside *set, so set has to stay alive until ReadRows returns. No field
// is reset here before the rows are read.
void ReadInto(CsvReader& csv, LightParameter* set) {
  CsvKeyTable table;
  for (const FloatKey& entry : kFloatKeys) CsvKeyTable::BindFloat(entry.key, table, &(set->*entry.field));
  table.Bind(kSampleCountKey, &set->sampleCount, &ReadIntInto);
  CsvKeyTable::ReadRows(table, csv);
}

// A NaN fails the first comparison and so becomes low. With crossed bounds, Clamp(5, 10, 2) goes
// to 10 and then to 2.
float Clamp(float value, float low, float high) {
  // Lower bound first, upper bound last: crossed bounds give the upper one.
  value = value > low ? value : low;
  return value < high ? value : high;
}

}  // namespace

// Returns nothing to signal failure: with a null argument or a file that does not open, the set
// keeps the values it had.
void LightParameter::Load(const char* fileName, LightParameter* set) {
  if (!fileName || !set) return;
  CsvReader csv;
  if (!csv.Open(fileName)) return;
  ReadInto(csv, set);
}

// Same key handling as Load, but the rows come from text already in memory, with its length given
// by the caller.
void LightParameter::LoadText(const char* text, std::size_t length, LightParameter* set) {
  if (!text || !set) return;
  CsvReader csv;
  csv.Split(text, length);
  ReadInto(csv, set);
}

// Linear mix in which w = 0 gives from and w = 1 gives to. With from 2, to 6 and w 0.25, a field
// becomes 1.5 + 1.5 = 3. The weight is not clamped, so values outside 0 to 1 extrapolate. The
// adaptation values are left alone.
void LightParameter::Blend(LightParameterBlend* blend, float w) {
  if (!blend) return;
  const float rest = 1.0f - w;
  for (float LightParameter::*field : kAllFloatFields)
    blend->current.*field = blend->to.*field * w + blend->from.*field * rest;
  // The integer count is not interpolated; it stays at from's value even when w reaches 1.
  blend->current.sampleCount = blend->from.sampleCount;
  blend->weight = w;
}

// Moves both adjustments by one step per call: up when the measured luminance is under the
// minimum, down when it is over the maximum, unchanged in between. A rate of 0.5 and a dark speed
// of 0.2 raise each by 0.1. Because the steps accumulate, the number of calls affects the speed of
// adaptation.
void AdaptEye(LightParameterBlend& blend) {
  const LightParameter& set = blend.current;
  const float luminance = blend.measuredLuminance;
  if (luminance < set.luminanceMin) {
    const float step = blend.adaptationRate * set.darkAdaptSpeed;
    blend.luminanceAdjust += step;
    blend.lightmapAdjust += step;
  } else if (luminance > set.luminanceMax) {
    const float step = blend.adaptationRate * set.lightAdaptSpeed;
    blend.luminanceAdjust -= step;
    blend.lightmapAdjust -= step;
  }
  // Clamping also runs when no step was taken, since a blend may have moved the limits past the
  // stored values. Each adjustment has its own range.
  blend.luminanceAdjust = Clamp(blend.luminanceAdjust, set.luminanceAdjustMin, set.luminanceAdjustMax);
  blend.lightmapAdjust = Clamp(blend.lightmapAdjust, set.lightmapAdjustMin, set.lightmapAdjustMax);
}

// Fills eight one-sided Gaussian weights, with dispersion as the variance, at the odd distances 1,
// 3, 5 up to 15.
void GaussianWeights(float dispersion, float out[8]) {
  // Zero would divide by zero in the exponent and then leave a sum of zero to normalise by, so it
  // gives all-zero weights instead.
  if (dispersion == 0.0f) {
    for (int i = 0; i < 8; ++i) out[i] = 0.0f;
    return;
  }
  float sum = 0.0f;
  for (int i = 0; i < 8; ++i) {
    const double x = 2.0 * i + 1.0;
    out[i] = static_cast<float>(std::exp(-0.5 * x * x / static_cast<double>(dispersion)));
    sum += out[i];
  }
  // Dividing by twice the sum makes the eight weights total 0.5, so that they and their mirror
  // image total 1. For dispersion 1 the first two come out near 0.491 and 0.009.
  for (int i = 0; i < 8; ++i) out[i] /= 2.0f * sum;
}

// Derives the sky constants from the settings. Heights and radii are measured from the planet's
// centre, so planetRadius is added to both altitude and atmosphere. scaleDepth and atmosphere are
// divisors and must not be zero. With radius 10, atmosphere 0.25 and scaleDepth 0.25, the outer
// radius is 10.25, fScale is 4 and fScaleOverScaleDepth is 16.
ScatteringConstants ComputeScatteringConstants(const LightParameter& p) {
  constexpr float kPi = std::numbers::pi_v<float>;
  ScatteringConstants c{};
  c.nSamples = p.sampleCount;
  c.fSamples = static_cast<float>(p.sampleCount);
  c.fScaleDepth = p.scaleDepth;
  c.fInvScaleDepth = 1.0f / p.scaleDepth;
  c.fCameraHeight = p.cameraAltitude + p.planetRadius;
  c.fCameraHeight2 = c.fCameraHeight * c.fCameraHeight;
  c.fOuterRadius = p.atmosphere + p.planetRadius;
  c.fOuterRadius2 = c.fOuterRadius * c.fOuterRadius;
  c.fInnerRadius = p.planetRadius;
  c.fInnerRadius2 = p.planetRadius * p.planetRadius;
  c.fKrESun = p.sunIntensity * p.rayleigh;
  c.fKmESun = p.sunIntensity * p.mie;
  c.fKr4PI = p.rayleigh * 4.0f * kPi;
  c.fKm4PI = p.mie * 4.0f * kPi;
  c.fScale = 1.0f / p.atmosphere;
  c.fScaleOverScaleDepth = (1.0f / p.atmosphere) / p.scaleDepth;
  c.g = p.phaseG;
  c.g2 = p.phaseG * p.phaseG;
  c.fKrKm = p.mie + p.rayleigh;
  c.fLengthScale = p.lengthScale;
  c.fExposure = p.exposure;
  c.vAmbient = D3DXVECTOR4(p.ambientR, p.ambientG, p.ambientB, p.ambientA);
  c.textureAlpha = p.textureAlpha;
  return c;
}

// Only reads the blend, so AdaptEye must already have run for the two adjustments to be up to
// date.
LightUpload ComputeLightUpload(const LightParameterBlend& blend) {
  LightUpload u{};
  u.lightmapAdjust = blend.lightmapAdjust;
  u.shadowAlpha0 = blend.current.shadowAlpha0;
  u.luminanceAdjust = blend.luminanceAdjust;
  u.interpolate = blend.weight;
  u.screenColour =
      D3DXVECTOR4(blend.screenColour[0], blend.screenColour[1], blend.screenColour[2], blend.screenColour[3]);
  GaussianWeights(blend.current.gaussDispersion, u.gaussWeight);
  u.sky = ComputeScatteringConstants(blend.current);
  return u;
}

// Null entries in effects are skipped, so a partly loaded set of effects still gets its values.
// D3DX finds parameters by these strings, so each, "lightmapAjust" included, must match the
// spelling in the effect.
void ApplyLightUpload(const LightUpload& u, ID3DXEffect* const effects[4]) {
  if (ID3DXEffect* mesh = effects[kEffectMesh]) {
    mesh->SetFloat("lightmapAjust", u.lightmapAdjust);
    mesh->SetFloat("shadowAlpha0", u.shadowAlpha0);
  }
  if (ID3DXEffect* skin = effects[kEffectSkin]) skin->SetFloat("shadowAlpha0", u.shadowAlpha0);
  if (ID3DXEffect* screen = effects[kEffectScreen]) {
    screen->SetFloat("luminanceAjust", u.luminanceAdjust);
    screen->SetFloat("interpolate", u.interpolate);
    screen->SetVector("colorScreen", &u.screenColour);
    screen->SetFloatArray("gaussWeight", u.gaussWeight, 8);
  }
  if (ID3DXEffect* sky = effects[kEffectSky]) {
    const ScatteringConstants& c = u.sky;
    sky->SetInt("nSamples", c.nSamples);
    sky->SetFloat("fSamples", c.fSamples);
    sky->SetFloat("fScaleDepth", c.fScaleDepth);
    sky->SetFloat("fInvScaleDepth", c.fInvScaleDepth);
    sky->SetFloat("fCameraHeight", c.fCameraHeight);
    sky->SetFloat("fCameraHeight2", c.fCameraHeight2);
    sky->SetFloat("fOuterRadius", c.fOuterRadius);
    sky->SetFloat("fOuterRadius2", c.fOuterRadius2);
    sky->SetFloat("fInnerRadius", c.fInnerRadius);
    sky->SetFloat("fInnerRadius2", c.fInnerRadius2);
    sky->SetFloat("fKrESun", c.fKrESun);
    sky->SetFloat("fKmESun", c.fKmESun);
    sky->SetFloat("fKr4PI", c.fKr4PI);
    sky->SetFloat("fKm4PI", c.fKm4PI);
    sky->SetFloat("fScale", c.fScale);
    sky->SetFloat("fScaleOverScaleDepth", c.fScaleOverScaleDepth);
    sky->SetFloat("g", c.g);
    sky->SetFloat("g2", c.g2);
    sky->SetFloat("fKrKm", c.fKrKm);
    sky->SetFloat("fLengthScale", c.fLengthScale);
    sky->SetFloat("fExposure", c.fExposure);
    sky->SetVector("vAmbient", &c.vAmbient);
    sky->SetFloat("textureAlpha", c.textureAlpha);
  }
}

// Adaptation comes first so that this upload carries the new adjustments. Every call advances
// them, so uploading twice steps twice.
void UploadLightParameter(ID3DXEffect* const effects[4], LightParameterBlend& blend) {
  AdaptEye(blend);
  ApplyLightUpload(ComputeLightUpload(blend), effects);
}

// Converts the two angles from degrees to a unit vector with z up. Azimuth 0 and elevation 0 give
// (1, 0, 0), azimuth 90 turns that to (0, 1, 0), and elevation 90 gives (0, 0, 1) up to rounding.
D3DXVECTOR3 SunDirection(const LightParameter& set) {
  constexpr float kRadian = std::numbers::pi_v<float> * (1.0f / 180.0f);
  const float az = set.sunAzimuth * kRadian;
  const float el = set.sunElevation * kRadian;
  return D3DXVECTOR3(std::cos(az) * std::cos(el), std::sin(az) * std::cos(el), std::sin(el));
}
