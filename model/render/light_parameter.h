// Light parameters: one named set of lighting, fog, eye-adaptation and sky-scattering values read
// from a small key-value CSV file, the blend of the two sets of the current time of day, and what
// the frame uploads from them each frame (eye adaptation, Gaussian blur weights, the constants of
// the atmospheric scattering). The computations are plain functions of the values; the upload
// writes their results onto the effects by parameter name. Used by the thread that draws the
// World, inside its draw-prepare and the frame render that follows it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3dx9.h"

struct LightParameterBlend;

// 35 four-byte fields in file-key order; every field is a float except sampleCount. A set that was
// never loaded is all zeros.
struct LightParameter {
  float textureAlpha = 0;        // 0 "TextureAlpha"
  float shadowAlpha0 = 0;        // 1 "ShadowAlpha0"
  float shadowAlpha1 = 0;        // 2 "ShadowAlpha1"
  float ambientR = 0;            // 3 "AmbientR"
  float ambientG = 0;            // 4 "AmbientG"
  float ambientB = 0;            // 5 "AmbientB"
  float ambientA = 0;            // 6 (no key)
  float fogR = 0;                // 7 "FogR"
  float fogG = 0;                // 8 "FogG"
  float fogB = 0;                // 9 "FogB"
  float fogA = 0;                // 10 (no key)
  float fogLength = 0;           // 11 "FogLength"
  float fogRadius = 0;           // 12 "FogRadius"
  float gaussDispersion = 0;     // 13 dispersion of the blur weights
  float luminanceMin = 0;        // 14 below it the eye adapts to the dark
  float luminanceMax = 0;        // 15 above it the eye adapts to the light
  float lightAdaptSpeed = 0;     // 16
  float darkAdaptSpeed = 0;      // 17
  float luminanceAdjustMin = 0;  // 18
  float luminanceAdjustMax = 0;  // 19
  float lightmapAdjustMin = 0;   // 20
  float lightmapAdjustMax = 0;   // 21
  std::int32_t sampleCount = 0;  // 22 scattering samples; not blended
  float planetRadius = 0;        // 23
  float atmosphere = 0;          // 24 thickness of the atmosphere
  float cameraAltitude = 0;      // 25 above the planet's surface
  float rayleigh = 0;            // 26
  float mie = 0;                 // 27
  float sunIntensity = 0;        // 28
  float exposure = 0;            // 29
  float scaleDepth = 0;          // 30
  float phaseG = 0;              // 31 Henyey-Greenstein constant
  float lengthScale = 0;         // 32
  float sunAzimuth = 0;          // 33 degrees about the vertical axis
  float sunElevation = 0;        // 34 degrees above the horizontal plane

  // Fills the set from the file's rows whose first cell is one of its 33 keys; fields without a
  // row keep their values, a key without a value cell sets 0. Nothing happens when the name or the
  // set is null or the file cannot be read.
  static void Load(const char* fileName, LightParameter* set);
  // Load's work on CSV text already in memory (length bytes, or up to the first zero byte).
  static void LoadText(const char* text, std::size_t length, LightParameter* set);
  // The blend state's current := to x w + from x (1 - w) in single precision for every float
  // field; the sample count is from's. w is stored as the weight.
  static void Blend(LightParameterBlend* blend, float w);
};
static_assert(sizeof(LightParameter) == 35 * 4);
static_assert(offsetof(LightParameter, sampleCount) == 22 * 4);
static_assert(offsetof(LightParameter, sunElevation) == 34 * 4);

// The lighting state of the frame, owned by the render manager. The defaults are those of its
// initialisation.
struct LightParameterBlend {
  LightParameter current;  // what the frame uses
  LightParameter from;     // the current time-of-day row's set
  LightParameter to;       // the next row's set
  float weight = 0;        // blend weight of `to`, 0 to 1
  float measuredLuminance = 0.5f;
  float luminanceAdjust = 0;  // eye-adaptation state, carried from frame to frame
  float lightmapAdjust = 0;
  float screenColour[4] = {0, 0, 0, 1};
  float adaptationRate = 1.0f;
};

// One frame's eye adaptation: a measured luminance below the minimum raises both adjustments by
// adaptationRate x the dark-adaptation speed, one above the maximum lowers them by adaptationRate x
// the light-adaptation speed (a value equal to a bound takes no step); then each adjustment is
// raised to its lower bound and cut to its upper one, so that crossed bounds give the upper.
void AdaptEye(LightParameterBlend& blend);

// The eight one-sided weights of the Gaussian blur for a dispersion: exp(-0.5 (2i+1)^2 / s), each
// divided by twice their sum so that both sides together sum to 1; all 0 for a dispersion of 0.
void GaussianWeights(float dispersion, float out[8]);

// The sky effect's scattering constants of a set, in the order they are uploaded.
struct ScatteringConstants {
  std::int32_t nSamples;
  float fSamples;
  float fScaleDepth;
  float fInvScaleDepth;
  float fCameraHeight;
  float fCameraHeight2;
  float fOuterRadius;
  float fOuterRadius2;
  float fInnerRadius;
  float fInnerRadius2;
  float fKrESun;
  float fKmESun;
  float fKr4PI;
  float fKm4PI;
  float fScale;
  float fScaleOverScaleDepth;
  float g;
  float g2;
  float fKrKm;
  float fLengthScale;
  float fExposure;
  D3DXVECTOR4 vAmbient;
  float textureAlpha;
};
ScatteringConstants ComputeScatteringConstants(const LightParameter& set);

// Everything the frame uploads from the lighting state, computed after the eye adaptation.
struct LightUpload {
  float lightmapAdjust;      // effect 0 "lightmapAjust"
  float shadowAlpha0;        // effects 0 and 1 "shadowAlpha0"
  float luminanceAdjust;     // effect 3 "luminanceAjust"
  float interpolate;         // effect 3
  D3DXVECTOR4 screenColour;  // effect 3 "colorScreen"
  float gaussWeight[8];      // effect 3
  ScatteringConstants sky;   // effect 2
};
LightUpload ComputeLightUpload(const LightParameterBlend& blend);

// Sets the uploaded values by name (SetFloat, SetInt, SetVector, SetFloatArray) on the four effects
// of the 3D frame, in the render manager's order (mesh, skin, sky, screen); a null entry is an
// effect that failed to load and is skipped.
void ApplyLightUpload(const LightUpload& values, ID3DXEffect* const effects[4]);

// The frame's first step: AdaptEye, then ComputeLightUpload and ApplyLightUpload.
void UploadLightParameter(ID3DXEffect* const effects[4], LightParameterBlend& blend);

// The sun's direction from the set's two angles: (cos az cos el, sin az cos el, sin el).
D3DXVECTOR3 SunDirection(const LightParameter& set);
