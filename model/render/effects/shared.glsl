// GLSL every effect of the 3D frame is built with (appended to each effect file as its "shared"
// block): the depth encoding of the depth target and the shadow maps, skinning, lighting helpers
// and the shadow-map lookup. Effect parameters are macros in the programs, so nothing here may be
// spelt like one (no .g swizzle: the sky has a parameter g; no near, far, width or height).

// Depth in 0..1 (view depth x depthScale) in red, green and blue, red most significant. The depth
// target is cleared to (1, 0, 0, 1), which therefore reads as 1: as far as anything can be.
vec4 PackDepth(float depth) {
  float d = clamp(depth, 0.0, 1.0) * 255.0;
  float hi = floor(d);
  float rest = (d - hi) * 255.0;
  float mid = floor(rest);
  return vec4(hi / 255.0, mid / 255.0, rest - mid, 1.0);
}
float UnpackDepth(vec4 texel) { return dot(texel.xyz, vec3(1.0, 1.0 / 255.0, 1.0 / 65025.0)); }
// The packing scale for the effects that carry no depthScale of their own (the sky and screen
// effects): the default of the mesh and skin effects' depthScale, which nothing sets. View depth
// 20000 packs to 1.
const float kDepthScale = 0.00005;

// The normal buffer the light passes read: the world normal in RGB (0.5 + 0.5 n), and in A the
// packed depth at 8 bits, at least 1/255 wherever a surface is (the buffer is cleared to 0).
vec4 PackNormalDepth(vec3 normal, float depth) {
  float len = length(normal);
  vec3 n = len > 0.0 ? normal / len : vec3(0.0);
  return vec4(n * 0.5 + 0.5, max(clamp(depth, 0.0, 1.0), 1.0 / 255.0));
}
vec3 UnpackNormal(vec4 texel) { return texel.xyz * 2.0 - 1.0; }
// 0 where no surface was drawn.
float UnpackNormalDepth(vec4 texel) { return texel.w; }

// Direction by a Direct3D matrix (row vectors), without its translation.
vec3 MulDirection(vec3 direction, mat4 m) { return mul(vec4(direction, 0.0), m).xyz; }

// Three stored weights; the fourth is what they leave of 1.
vec4 SkinWeights(vec4 stored) { return vec4(stored.xyz, 1.0 - stored.x - stored.y - stored.z); }
// A bone index from the vertex (0..255 per component) inside a palette of count matrices: an index
// past the palette uses its last matrix rather than reading beyond it.
int BoneIndex(float index, int count) { return int(clamp(floor(index + 0.5), 0.0, float(count - 1))); }
// v (w 1 for points, 0 for directions) through the four weighted bone matrices.
vec4 SkinBlend(vec4 v, vec4 weights, mat4 m0, mat4 m1, mat4 m2, mat4 m3) {
  return mul(v, m0) * weights.x + mul(v, m1) * weights.y + mul(v, m2) * weights.z + mul(v, m3) * weights.w;
}

// Directional light with an ambient floor; a surface without a normal (a missing stream) gets the
// ambient only.
float DirectionalLight(vec3 normal, vec3 toLight, float ambient) {
  float len = length(normal);
  if (len <= 0.0) return ambient;
  return ambient + (1.0 - ambient) * max(dot(normal / len, toLight), 0.0);
}
// The game draws into 1280 x 720 targets whatever the window.
const vec2 kTargetSize = vec2(1280.0, 720.0);
// Inverted hull of the outlines: the back faces pushed out along the normal by a fixed width in
// pixels at any distance. clip is the vertex in clip space, clipNormal its normal through the same
// matrix (w 0).
vec4 OutlineHull(vec4 clip, vec4 clipNormal, float pixels) {
  vec2 n = clipNormal.xy * kTargetSize;
  float len = length(n);
  if (len <= 0.0) return clip;
  return vec4(clip.xy + n / len * (2.0 * pixels / kTargetSize) * clip.w, clip.zw);
}

// Toon shading: the light in three flat bands.
float ToonBands(float light) { return light > 0.6 ? 1.0 : (light > 0.35 ? 0.6 : 0.35); }

// How much of the light reaches a point: 1 lit, 0 behind a caster. coord is the point through the
// map's texture-space matrix (xy / w in 0..1, w the light-view depth); depth is that w x depthScale,
// as the casters wrote it. Four taps one texel apart soften the edge; outside the map, behind the
// light and without a map everything is lit.
float ShadowLit(sampler2D shadowMap, vec4 coord, float depth) {
  if (coord.w <= 0.0) return 1.0;
  vec2 at = coord.xy / coord.w;
  if (any(lessThan(at, vec2(0.0))) || any(greaterThan(at, vec2(1.0)))) return 1.0;
  vec2 texel = 1.0 / vec2(max(textureSize(shadowMap, 0), ivec2(1)));
  const float bias = 0.0005;
  float lit = 0.0;
  for (int i = 0; i < 4; ++i) {
    vec2 offset = (vec2(float(i & 1), float(i >> 1)) - 0.5) * texel;
    // Depth 0 is no caster's (none is at the light): it is what a sampler without a map reads.
    float stored = UnpackDepth(texture(shadowMap, at + offset));
    lit += stored > 0.0 && depth > stored + bias ? 0.0 : 1.0;
  }
  return lit * 0.25;
}
