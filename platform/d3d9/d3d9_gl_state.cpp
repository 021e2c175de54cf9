// GL state of the Direct3D stand-in's render thread: every GL state a draw sets goes through a
// setter that sends it only when it differs from what was sent last (drivers re-validate on every
// change, sent or not), and the translation of a state block into raster, blend, depth, stencil,
// sampler and texture bindings.
#include <cstring>

#include "platform/d3d9/d3d9_gl.h"

namespace orv_d3d9 {

// Keeps a CPU-side copy of the GL context in gl_ and turns a StateBlock into the GL calls that
// bring the context up to date. The small setters compare against gl_, call GL and then store the
// new value, so a GL call made around them leaves gl_ stale and a later change may be skipped.
// Code that deletes or rebinds objects writes ~0u into gl_ to force the next send. BindTargets
// attaches surfaces and must come before UseDrawBuffers, while ApplyRaster and BindTextures, with
// ApplySampler, cover the remaining state of a draw.
void Renderer::UseFramebuffer(unsigned name) {
  if (gl_.framebuffer == name) return;
  glBindFramebuffer(GL_FRAMEBUFFER, name);
  gl_.framebuffer = name;
}

// The cached flag must be the one in gl_ that belongs to this cap, since it alone decides whether
// GL is called. Passing another cap's flag would let both drift from the real state.
void Renderer::Enable(unsigned cap, bool on, bool* cached) {
  if (*cached == on) return;
  if (on)
    glEnable(cap);
  else
    glDisable(cap);
  *cached = on;
}

void Renderer::UseViewport(int x, int y, int w, int h) {
  const int v[4] = {x, y, w, h};
  if (std::memcmp(v, gl_.viewport, sizeof v) == 0) return;
  glViewport(x, y, w, h);
  std::memcpy(gl_.viewport, v, sizeof v);
}

void Renderer::UseScissor(int x, int y, int w, int h) {
  const int v[4] = {x, y, w, h};
  if (std::memcmp(v, gl_.scissor, sizeof v) == 0) return;
  glScissor(x, y, w, h);
  std::memcpy(gl_.scissor, v, sizeof v);
}

// glColorMask also limits color clears, so a mask left by a draw still applies to a clear unless
// it is set again.
void Renderer::UseColorMask(bool r, bool g, bool b, bool a) {
  const bool m[4] = {r, g, b, a};
  if (std::memcmp(m, gl_.colorMask, sizeof m) == 0) return;
  glColorMask(r, g, b, a);
  std::memcpy(gl_.colorMask, m, sizeof m);
}

// The depth mask governs depth clears as well as draws: with it off, glClear leaves the depth
// buffer untouched.
void Renderer::UseDepthMask(bool on) {
  if (gl_.depthMask == on) return;
  glDepthMask(on ? GL_TRUE : GL_FALSE);
  gl_.depthMask = on;
}

// glStencilMask sets front and back faces together, so one cached value is enough. It also limits
// which bits a stencil clear writes.
void Renderer::UseStencilWriteMask(unsigned mask) {
  if (gl_.stencilWriteMask == mask) return;
  glStencilMask(mask);
  gl_.stencilWriteMask = mask;
}

// After CollectGarbage deletes programs it sets gl_.program to ~0u, so a new program that reuses
// an old name is still sent to GL.
void Renderer::UseProgram(unsigned name) {
  if (gl_.program == name) return;
  glUseProgram(name);
  gl_.program = name;
}

void Renderer::UseArrayBuffer(unsigned name) {
  if (gl_.arrayBuffer == name) return;
  glBindBuffer(GL_ARRAY_BUFFER, name);
  gl_.arrayBuffer = name;
}

// The element buffer binding belongs to the bound vertex array object, unlike the GL_ARRAY_BUFFER
// binding. The cached name therefore holds only while the same vertex array object stays bound.
void Renderer::UseElementBuffer(unsigned name) {
  if (gl_.elementBuffer == name) return;
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, name);
  gl_.elementBuffer = name;
}

// Each unit has two cached bindings, index 0 for 2D and index 1 for cube, because GL keeps them
// apart. When the name is already bound the method returns without switching the active unit, so
// callers can't rely on it to select the unit.
void Renderer::UseTexture(int unit, bool cube, unsigned name) {
  unsigned& bound = gl_.textures[unit][cube ? 1 : 0];
  if (bound == name) return;
  if (gl_.activeUnit != static_cast<unsigned>(unit)) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    gl_.activeUnit = static_cast<unsigned>(unit);
  }
  glBindTexture(cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
  bound = name;
}

// A bound sampler object overrides the filter and wrap parameters stored in the texture itself.
void Renderer::UseSampler(int unit, unsigned name) {
  if (gl_.samplers[unit] == name) return;
  glBindSampler(static_cast<GLuint>(unit), name);
  gl_.samplers[unit] = name;
}

// Brings one vertex attribute to the wanted layout. It touches the enable flag, the pointer and
// the divisor separately, so an attribute that is switched off and on again with the same layout
// costs only the enable call.
void Renderer::UseAttrib(int location, const GlState::AttribState& wanted) {
  GlState::AttribState& now = gl_.attribs[location];
  const auto at = static_cast<GLuint>(location);
  // Only the enabled flag changes here. GL keeps the pointer of a disabled array, so the other
  // cached fields stay true and can be compared when it is enabled again.
  if (!wanted.enabled) {
    if (now.enabled) glDisableVertexAttribArray(at);
    now.enabled = false;
    return;
  }
  if (!now.enabled) {
    glEnableVertexAttribArray(at);
    // Drawing with the array enabled can leave the attribute's constant value undefined, so
    // UseAttribConstant must send it again afterwards.
    gl_.constantKnown[location] = false;
  }
  now.enabled = true;
  if (now.buffer == wanted.buffer && now.components == wanted.components && now.type == wanted.type &&
      now.normalized == wanted.normalized && now.stride == wanted.stride && now.offset == wanted.offset &&
      now.divisor == wanted.divisor)
    return;
  // glVertexAttribPointer records whichever buffer is bound to GL_ARRAY_BUFFER at that moment, so
  // the bind must come first. The offset is then a byte position in that buffer, passed as a
  // pointer.
  UseArrayBuffer(wanted.buffer);
  glVertexAttribPointer(at, wanted.components, wanted.type, wanted.normalized ? GL_TRUE : GL_FALSE, wanted.stride,
                        reinterpret_cast<const void*>(wanted.offset));
  if (now.divisor != wanted.divisor) glVertexAttribDivisor(at, wanted.divisor);
  now = wanted;
}

// Sets the value a shader reads from an attribute whose array is disabled. The cached floats count
// only while constantKnown is set, which UseAttrib clears when it enables the array.
void Renderer::UseAttribConstant(int location, const float value[4]) {
  float* now = gl_.constants[location];
  if (gl_.constantKnown[location] && std::memcmp(now, value, 4 * sizeof(float)) == 0) return;
  glVertexAttrib4fv(static_cast<GLuint>(location), value);
  std::memcpy(now, value, 4 * sizeof(float));
  gl_.constantKnown[location] = true;
}

// Attaches to whichever framebuffer is bound, so BindTargets binds fbo_ first. A null surface
// detaches the point. For a cube texture the face picks the target, so face 2 gives
// GL_TEXTURE_CUBE_MAP_POSITIVE_X + 2, the positive Y face.
static void AttachSurface(GLenum attachment, Surface* surface, Renderer* renderer) {
  if (!surface) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    return;
  }
  Texture* owner = surface->owner();
  const GLuint name = owner->GlTexture(renderer);
  const GLenum target = owner->cube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face() : GL_TEXTURE_2D;
  glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, target, name, static_cast<GLint>(surface->level()));
}

// Bit i of the mask lets fragment output i reach color attachment i: mask 1 gives
// GL_COLOR_ATTACHMENT0 followed by GL_NONE. The list belongs to the bound framebuffer, so
// BindTargets has to run first.
void Renderer::UseDrawBuffers(unsigned mask) {
  if (attachedValid_ && drawBuffers_ == mask) return;
  GLenum buffers[kTargets];
  for (int i = 0; i < kTargets; ++i)
    buffers[i] = (mask >> i) & 1 ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i) : GL_NONE;
  glDrawBuffers(kTargets, buffers);
  drawBuffers_ = mask;
}

// Returns a bit mask of the color targets present, so targets 0 and 1 give 3, and reports the size
// of target 0, or 1 by 1 without one.
unsigned Renderer::BindTargets(const StateBlock& state, UINT* width, UINT* height) {
  UseFramebuffer(fbo_);
  *width = state.targets[0] ? state.targets[0]->width() : 1;
  *height = state.targets[0] ? state.targets[0]->height() : 1;
  // Re-attaching makes the driver validate the framebuffer again: skip it while the same surfaces
  // stay bound. The key is cleared whenever a texture name is deleted (names are reused).
  AttachKey key{};
  // The last slot, index kTargets, holds the depth surface. GlTexture runs before the key is
  // compared because it creates missing names and uploads changed contents, which is needed even
  // when the attachments stay the same.
  for (int i = 0; i <= kTargets; ++i) {
    Surface* s = i < kTargets ? state.targets[i].get() : state.depth.get();
    if (s) key.entries[i] = {s->owner()->GlTexture(this), s->face(), s->level()};
  }
  unsigned bound = 0;
  for (int i = 0; i < kTargets; ++i)
    if (state.targets[i]) bound |= 1u << i;
  if (attachedValid_ && key == attached_) return bound;
  attached_ = key;
  for (int i = 0; i < kTargets; ++i)
    AttachSurface(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), state.targets[i].get(), this);
  drawBuffers_ = ~0u;  // sent again by the draw or clear that follows
  attachedValid_ = true;
  const bool stencil = state.depth && state.depth->owner()->format() != D3DFMT_D16;
  // Both depth and stencil are detached first. A D16 surface is attached to the depth point only,
  // so without this the stencil of an earlier surface would stay attached beside it.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  AttachSurface(stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, state.depth.get(), this);
  return bound;
}

// Raster, blend, depth and stencil states of a draw, sent only where they differ from the last ones.
void Renderer::ApplyRaster(const StateBlock& s, bool preTransformed) {
  const auto& rs = s.rs;
  const D3DVIEWPORT9& vp = s.viewport;
  UseViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
              static_cast<GLsizei>(vp.Height));
  UseScissor(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
             static_cast<GLsizei>(vp.Height));
  // Pre-transformed vertices already carry their final depth, so they get the full 0 to 1 range
  // instead of the viewport's MinZ and MaxZ.
  const double nearZ = preTransformed ? 0.0 : vp.MinZ, farZ = preTransformed ? 1.0 : vp.MaxZ;
  if (gl_.depthRange[0] != nearZ || gl_.depthRange[1] != farZ) {
    glDepthRange(nearZ, farZ);
    gl_.depthRange[0] = nearZ;
    gl_.depthRange[1] = farZ;
  }
  Enable(GL_CULL_FACE, rs[D3DRS_CULLMODE] != D3DCULL_NONE, &gl_.cull);
  if (rs[D3DRS_CULLMODE] != D3DCULL_NONE) {
    // Culling clockwise faces removes GL_FRONT, which fixes the winding convention that the
    // stencil sides below must share.
    const GLenum face = rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK;
    if (gl_.cullFace != face) glCullFace(gl_.cullFace = face);
  }
  const GLenum fill = rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                      : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                              : GL_FILL;
  if (gl_.polygonMode != fill) glPolygonMode(GL_FRONT_AND_BACK, gl_.polygonMode = fill);
  const DWORD write = rs[D3DRS_COLORWRITEENABLE];
  // The write mask holds red, green, blue and alpha in bits 0 to 3, so 7 writes color and leaves
  // alpha alone.
  UseColorMask((write & 1) != 0, (write & 2) != 0, (write & 4) != 0, (write & 8) != 0);
  Enable(GL_BLEND, rs[D3DRS_ALPHABLENDENABLE] != 0, &gl_.blend);
  // Equations, factors and blend color are left as they were while blending is off. gl_ still
  // describes them correctly, so the next blended draw sends just the differences.
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    // Without separate alpha blending the alpha channel takes the color operation and factors,
    // because the GL calls always expect both sets.
    const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    const GLenum eq[2] = {GlBlendOp(rs[D3DRS_BLENDOP]),
                          GlBlendOp(separate ? rs[D3DRS_BLENDOPALPHA] : rs[D3DRS_BLENDOP])};
    if (eq[0] != gl_.blendEquation[0] || eq[1] != gl_.blendEquation[1]) {
      glBlendEquationSeparate(eq[0], eq[1]);
      gl_.blendEquation[0] = eq[0];
      gl_.blendEquation[1] = eq[1];
    }
    const GLenum fn[4] = {GlBlend(rs[D3DRS_SRCBLEND]), GlBlend(rs[D3DRS_DESTBLEND]),
                          GlBlend(separate ? rs[D3DRS_SRCBLENDALPHA] : rs[D3DRS_SRCBLEND]),
                          GlBlend(separate ? rs[D3DRS_DESTBLENDALPHA] : rs[D3DRS_DESTBLEND])};
    if (std::memcmp(fn, gl_.blendFunc, sizeof fn) != 0) {
      glBlendFuncSeparate(fn[0], fn[1], fn[2], fn[3]);
      std::memcpy(gl_.blendFunc, fn, sizeof fn);
    }
    // The factor is packed as ARGB: 0x80FF0000 becomes red 1.0, green 0, blue 0 and alpha 128/255,
    // about 0.5.
    const D3DCOLOR f = rs[D3DRS_BLENDFACTOR];
    const float color[4] = {((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f,
                            (f >> 24) / 255.0f};
    if (std::memcmp(color, gl_.blendColor, sizeof color) != 0) {
      glBlendColor(color[0], color[1], color[2], color[3]);
      std::memcpy(gl_.blendColor, color, sizeof color);
    }
  }
  // Depth and stencil tests need a depth surface, so both are switched off without one, whatever
  // the render states ask for.
  const bool depth = s.depth != nullptr;
  Enable(GL_DEPTH_TEST, depth && rs[D3DRS_ZENABLE], &gl_.depthTest);
  if (depth && rs[D3DRS_ZENABLE]) {
    const GLenum func = GlCompare(rs[D3DRS_ZFUNC]);
    if (gl_.depthFunc != func) glDepthFunc(gl_.depthFunc = func);
    // The write mask can be skipped when the depth test is off, since GL writes no depth from
    // draws then.
    UseDepthMask(rs[D3DRS_ZWRITEENABLE] != 0);
  }
  Enable(GL_STENCIL_TEST, depth && rs[D3DRS_STENCILENABLE], &gl_.stencilTest);
  if (depth && rs[D3DRS_STENCILENABLE]) {
    // Reference and masks are cut to 8 bits, the size of the stencil part of the depth formats
    // used here.
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF;
    const bool two = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    // Direct3D's clockwise faces are GL's front faces here (see the culling above).
    const DWORD funcs[2] = {rs[D3DRS_STENCILFUNC], two ? rs[D3DRS_CCW_STENCILFUNC] : rs[D3DRS_STENCILFUNC]};
    // Each row is in the order glStencilOpSeparate takes: stencil fail, depth fail, pass. Row 0 is
    // the front side; row 1 repeats it unless two-sided mode is on.
    const DWORD ops[2][3] = {{rs[D3DRS_STENCILFAIL], rs[D3DRS_STENCILZFAIL], rs[D3DRS_STENCILPASS]},
                             {two ? rs[D3DRS_CCW_STENCILFAIL] : rs[D3DRS_STENCILFAIL],
                              two ? rs[D3DRS_CCW_STENCILZFAIL] : rs[D3DRS_STENCILZFAIL],
                              two ? rs[D3DRS_CCW_STENCILPASS] : rs[D3DRS_STENCILPASS]}};
    for (int side = 0; side < 2; ++side) {
      const GLenum face = side == 0 ? GL_FRONT : GL_BACK;
      const GLenum func = GlCompare(funcs[side]);
      if (gl_.stencilFunc[side] != func || gl_.stencilRef[side] != ref || gl_.stencilMask[side] != mask) {
        glStencilFuncSeparate(face, func, ref, mask);
        gl_.stencilFunc[side] = func;
        gl_.stencilRef[side] = ref;
        gl_.stencilMask[side] = mask;
      }
      const GLenum op[3] = {GlStencilOp(ops[side][0]), GlStencilOp(ops[side][1]), GlStencilOp(ops[side][2])};
      if (std::memcmp(op, gl_.stencilOp[side], sizeof op) != 0) {
        glStencilOpSeparate(face, op[0], op[1], op[2]);
        std::memcpy(gl_.stencilOp[side], op, sizeof op);
      }
    }
    UseStencilWriteMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  }
}

// The sampler object of a unit, given a stage's sampler states. Sampler changes make the driver
// rebuild its sampling state: they are sent only when they differ.
void Renderer::ApplySampler(int unit, const std::array<DWORD, ORV_D3DSAMP_COUNT>& p) {
  const GLuint sampler = samplerObjects_[unit];
  UseSampler(unit, sampler);
  // The whole state array is compared at once, so one changed entry sends all parameters again.
  // The valid flag makes the first call send even if the stored array happens to match.
  if (samplerValid_[unit] && samplerState_[unit] == p) return;
  samplerState_[unit] = p;
  samplerValid_[unit] = true;
  const DWORD mag = p[D3DSAMP_MAGFILTER], min = p[D3DSAMP_MINFILTER], mip = p[D3DSAMP_MIPFILTER];
  // Anisotropic filtering has a higher value than linear, so these comparisons treat it as linear.
  const bool linearMin = min >= D3DTEXF_LINEAR;
  GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
  // With no mip filter the plain GL_LINEAR or GL_NEAREST stays and only the base level is read. A
  // linear minification with point mips gives GL_LINEAR_MIPMAP_NEAREST.
  if (mip == D3DTEXF_POINT) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
  if (mip >= D3DTEXF_LINEAR) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, mag >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSU])));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSV])));
  glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSW])));
  const D3DCOLOR b = p[D3DSAMP_BORDERCOLOR];
  const float border[4] = {((b >> 16) & 255) / 255.0f, ((b >> 8) & 255) / 255.0f, (b & 255) / 255.0f,
                           (b >> 24) / 255.0f};
  glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, border);
  // MAXMIPLEVEL names the most detailed level allowed, which is GL's minimum LOD: 2 keeps levels 0
  // and 1 from being used.
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, static_cast<float>(p[D3DSAMP_MAXMIPLEVEL]));
  float bias;
  // The bias is a float stored bit for bit in a DWORD, so its bytes are copied. A numeric cast
  // would turn 0xBF000000 into a huge number instead of -0.5.
  std::memcpy(&bias, &p[D3DSAMP_MIPMAPLODBIAS], 4);
  glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, bias);
  // Clamped to 1 through 16, so 0 becomes 1, the lowest value GL accepts.
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY,
                      static_cast<float>(std::max<DWORD>(1, std::min<DWORD>(16, p[D3DSAMP_MAXANISOTROPY]))));
}

// The textures a program samples, uploaded when their CPU copies changed. The fixed-function pixel
// program reads stage 0 only: 2D on unit 0, cube on its own unit.
void Renderer::BindTextures(Program* program, const StateBlock& s) {
  if (program->fixedPixel) {
    Texture* texture = s.textures[0].get();
    if (!texture) return;
    const GLuint name = texture->GlTexture(this);
    // The last unit is set aside for the cube case, so the 2D and cube textures of stage 0 use
    // different units, and the sampler state goes to the same unit.
    const int unit = texture->cube() ? GlState::kUnits - 1 : 0;
    UseTexture(unit, texture->cube(), name);
    ApplySampler(unit, s.samp[0]);
    return;
  }
  // An upload binds its texture on the active unit: all of them come first, or one would replace
  // what an earlier stage had just bound there.
  GLuint names[kStages] = {};
  for (int stage = 0; stage < kStages; ++stage)
    if (Texture* texture = s.textures[stage].get()) names[stage] = texture->GlTexture(this);
  for (int stage = 0; stage < kStages; ++stage) {
    Texture* texture = s.textures[stage].get();
    if (!texture) {
      // Both targets are cleared so that an empty stage doesn't keep sampling a texture from an
      // earlier draw.
      UseTexture(stage, false, 0);
      UseTexture(stage, true, 0);
      continue;
    }
    UseTexture(stage, texture->cube(), names[stage]);
    ApplySampler(stage, s.samp[stage]);
  }
}

}  // namespace orv_d3d9
