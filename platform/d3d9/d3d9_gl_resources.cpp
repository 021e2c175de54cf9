// GL resources of the Direct3D stand-in's render thread: texture formats and uploads, the GL buffers
// of vertex and index buffers (uploaded only when a draw brings a newer version of their bytes), the
// streaming buffer of user-pointer draws, and the deletion of GL objects whose owners went away.
#include <cstring>

#include "platform/d3d9/d3d9_gl.h"

namespace orv_d3d9 {

GlFormat GlFormatOf(D3DFORMAT f) {
  GlFormat g;
  switch (f) {
    case D3DFMT_A8R8G8B8: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0}; break;
    case D3DFMT_X8R8G8B8:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A8B8G8R8: g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0}; break;
    case D3DFMT_X8B8G8R8:
      g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A1R5G5B5: g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 0}; break;
    case D3DFMT_X1R5G5B5:
      g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_R5G6B5: g = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0}; break;
    case D3DFMT_A4R4G4B4: g = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 0}; break;
    case D3DFMT_A8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0};
      g.swizzle[0] = g.swizzle[1] = g.swizzle[2] = GL_ZERO;
      g.swizzle[3] = GL_RED;
      break;
    case D3DFMT_L8:
      g = {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 0};
      g.swizzle[1] = g.swizzle[2] = GL_RED;
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_R16F: g = {GL_R16F, GL_RED, GL_HALF_FLOAT, 0}; break;
    case D3DFMT_G16R16F: g = {GL_RG16F, GL_RG, GL_HALF_FLOAT, 0}; break;
    case D3DFMT_A16B16G16R16F: g = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 0}; break;
    case D3DFMT_R32F: g = {GL_R32F, GL_RED, GL_FLOAT, 0}; break;
    case D3DFMT_A32B32G32R32F: g = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 0}; break;
    case D3DFMT_DXT1: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT}; break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT}; break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5: g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT}; break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8: g = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0}; break;
    case D3DFMT_D16: g = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0}; break;
    default: break;
  }
  return g;
}

GLenum GlCompare(DWORD f) {
  static const GLenum kMap[] = {GL_ALWAYS,  GL_NEVER,    GL_LESS,   GL_EQUAL, GL_LEQUAL,
                                GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
  return f < 9 ? kMap[f] : GL_ALWAYS;
}

GLenum GlBlend(DWORD b) {
  switch (b) {
    case D3DBLEND_ZERO: return GL_ZERO;
    case D3DBLEND_ONE: return GL_ONE;
    case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
    case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
    case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
    case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
    case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
    case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
    case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
    case D3DBLEND_SRCALPHASAT: return GL_SRC_ALPHA_SATURATE;
    case 12: return GL_SRC_ALPHA;  // both-source-alpha
    case 13: return GL_ONE_MINUS_SRC_ALPHA;
    case D3DBLEND_BLENDFACTOR: return GL_CONSTANT_COLOR;
    case D3DBLEND_INVBLENDFACTOR: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
  }
}

GLenum GlBlendOp(DWORD op) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
    case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
    case D3DBLENDOP_MIN: return GL_MIN;
    case D3DBLENDOP_MAX: return GL_MAX;
    default: return GL_FUNC_ADD;
  }
}

GLenum GlStencilOp(DWORD op) {
  switch (op) {
    case D3DSTENCILOP_ZERO: return GL_ZERO;
    case D3DSTENCILOP_REPLACE: return GL_REPLACE;
    case D3DSTENCILOP_INCRSAT: return GL_INCR;
    case D3DSTENCILOP_DECRSAT: return GL_DECR;
    case D3DSTENCILOP_INVERT: return GL_INVERT;
    case D3DSTENCILOP_INCR: return GL_INCR_WRAP;
    case D3DSTENCILOP_DECR: return GL_DECR_WRAP;
    default: return GL_KEEP;
  }
}

GLenum GlAddress(DWORD a) {
  switch (a) {
    case D3DTADDRESS_MIRROR:
    case D3DTADDRESS_MIRRORONCE: return GL_MIRRORED_REPEAT;
    case D3DTADDRESS_CLAMP: return GL_CLAMP_TO_EDGE;
    case D3DTADDRESS_BORDER: return GL_CLAMP_TO_BORDER;
    default: return GL_REPEAT;
  }
}

GLenum GlPrimitive(D3DPRIMITIVETYPE type) {
  switch (type) {
    case D3DPT_POINTLIST: return GL_POINTS;
    case D3DPT_LINELIST: return GL_LINES;
    case D3DPT_LINESTRIP: return GL_LINE_STRIP;
    case D3DPT_TRIANGLESTRIP: return GL_TRIANGLE_STRIP;
    case D3DPT_TRIANGLEFAN: return GL_TRIANGLE_FAN;
    default: return GL_TRIANGLES;
  }
}

// Render thread: the texture's GL name, uploaded again when its CPU copy changed.
unsigned Texture::GlTexture(Renderer* renderer) {
  const GlFormat g = GlFormatOf(format_);
  const GLenum target = cube_ ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  const bool fresh = gl_ == 0;
  std::lock_guard<std::mutex> lock(cpuMutex_);
  if (!fresh && !dirty_) return gl_;
  if (fresh) glGenTextures(1, &gl_);
  glBindTexture(target, gl_);
  renderer->NoteTextureBinding(cube_, gl_);
  if (fresh) {
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_ - 1));
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, g.swizzle);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A texture's storage never changes size: later uploads replace the contents in place, so the
  // driver keeps its storage (and the views of it that queued work may still hold).
  auto upload = [&](GLenum face, GLint level, GLint internal, GLsizei w, GLsizei h, GLenum format, GLenum type,
                    const void* data) {
    if (fresh)
      glTexImage2D(face, level, internal, w, h, 0, format, type, data);
    else
      glTexSubImage2D(face, level, 0, 0, w, h, format, type, data);
  };
  const UINT faces = cube_ ? 6 : 1;
  for (UINT f = 0; f < faces; ++f) {
    const GLenum faceTarget = cube_ ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
    for (UINT l = 0; l < levels_; ++l) {
      const GLsizei w = static_cast<GLsizei>(LevelWidth(l)), h = static_cast<GLsizei>(LevelHeight(l));
      const GLint level = static_cast<GLint>(l);
      if (gpuOnly() && !cpu_[f * levels_ + l].empty()) {
        // A render target's contents handed over by UpdateTexture: uploaded once, then dropped.
        auto& given = cpu_[f * levels_ + l];
        upload(faceTarget, level, static_cast<GLint>(g.internal), w, h, g.format, g.type, given.data());
        std::vector<std::uint8_t>().swap(given);
        continue;
      }
      if (gpuOnly()) {
        // Render targets start (and restart after a loss) as poison, never as an earlier picture.
        std::vector<std::uint8_t> poison(static_cast<size_t>(LevelPitch(format_, LevelWidth(l))) * LevelHeight(l));
        FillPoison(&poison);
        upload(faceTarget, level, static_cast<GLint>(g.internal), w, h, g.format, g.type, poison.data());
        continue;
      }
      const auto& data = cpu_[f * levels_ + l];
      if (g.compressed && renderer->s3tc()) {
        if (fresh)
          glCompressedTexImage2D(faceTarget, level, g.compressed, w, h, 0, static_cast<GLsizei>(data.size()),
                                 data.data());
        else
          glCompressedTexSubImage2D(faceTarget, level, 0, 0, w, h, g.compressed, static_cast<GLsizei>(data.size()),
                                    data.data());
      } else if (g.compressed) {
        std::vector<std::uint32_t> decoded(static_cast<size_t>(w) * h);
        DecodeDxt(format_, data.data(), static_cast<UINT>(w), static_cast<UINT>(h), decoded.data());
        upload(faceTarget, level, GL_RGBA8, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, decoded.data());
      } else {
        upload(faceTarget, level, static_cast<GLint>(g.internal), w, h, g.format, g.type, data.data());
      }
    }
  }
  dirty_ = false;
  return gl_;
}

// Appends bytes to the streaming buffer bound at target without waiting for earlier draws that
// still read it: each draw gets a range of its own, starting at a multiple of align (the vertex
// stride, so a draw addresses its vertices by first vertex and the attribute pointers stay the same
// from draw to draw), and a full buffer is replaced by a fresh one.
std::uintptr_t Renderer::Stream(unsigned target, size_t* offset, const void* data, size_t size, size_t align) {
  if (align == 0) align = 1;
  const size_t aligned = (*offset + align - 1) / align * align;
  if (size > kStreamBytes / 2) {
    glBufferData(target, static_cast<GLsizeiptr>(size), data, GL_STREAM_DRAW);
    *offset = kStreamBytes;  // the next draw starts a fresh buffer
    return 0;
  }
  size_t at = aligned;
  if (*offset == 0 || aligned + size > kStreamBytes) {
    glBufferData(target, static_cast<GLsizeiptr>(kStreamBytes), nullptr, GL_STREAM_DRAW);
    at = 0;
  }
  void* mapped = glMapBufferRange(target, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(size),
                                  GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
  if (mapped) {
    std::memcpy(mapped, data, size);
    glUnmapBuffer(target);
  } else {
    glBufferSubData(target, static_cast<GLintptr>(at), static_cast<GLsizeiptr>(size), data);
  }
  *offset = at + size;
  return at;
}

// The GL buffer of a vertex or index buffer, uploaded when the draw brings bytes of another version.
unsigned Renderer::GlBuffer(const StreamUse& use, bool index) {
  GlBufferEntry& entry = buffers_[use.buffer->id()];
  const GLenum target = index ? GL_ELEMENT_ARRAY_BUFFER : GL_ARRAY_BUFFER;
  if (!entry.name) glGenBuffers(1, &entry.name);
  if (index)
    UseElementBuffer(entry.name);
  else
    UseArrayBuffer(entry.name);
  if (entry.version != use.version || use.version == 0) {
    glBufferData(target, static_cast<GLsizeiptr>(use.bytes->size()), use.bytes->data(), GL_STATIC_DRAW);
    entry.version = use.version;
  }
  return entry.name;
}

void Renderer::DropBuffers() {
  for (auto& entry : buffers_) glDeleteBuffers(1, &entry.second.name);
  buffers_.clear();
  gl_.arrayBuffer = gl_.elementBuffer = ~0u;
  for (auto& a : gl_.attribs) a.buffer = ~0u;
}

void Renderer::DeleteTextureLater(unsigned name) {
  std::lock_guard<std::mutex> lock(garbageMutex_);
  garbage_.push_back(name);
}

void Renderer::DeleteBufferLater(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(garbageMutex_);
  garbageBuffers_.push_back(id);
}

void Renderer::DeleteShaderLater(std::uint32_t id, unsigned name) {
  std::lock_guard<std::mutex> lock(garbageMutex_);
  garbageShaders_.push_back(id);
  if (name) garbageShaderNames_.push_back(name);
}

void Renderer::CollectGarbage() {
  std::vector<unsigned> names, shaderNames;
  std::vector<std::uint32_t> bufferIds, shaderIds;
  {
    std::lock_guard<std::mutex> lock(garbageMutex_);
    if (garbage_.empty() && garbageBuffers_.empty() && garbageShaders_.empty()) return;
    names.swap(garbage_);
    bufferIds.swap(garbageBuffers_);
    shaderIds.swap(garbageShaders_);
    shaderNames.swap(garbageShaderNames_);
  }
  if (!names.empty()) {
    // A texture leaves every unit before it is deleted: the driver keeps views of bound textures,
    // and one deleted while bound can lose what queued work holds of it.
    for (int unit = 0; unit < GlState::kUnits; ++unit)
      for (int kind = 0; kind < 2; ++kind)
        for (unsigned name : names)
          if (gl_.textures[unit][kind] == name) UseTexture(unit, kind == 1, 0);
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    // Names are reused: nothing cached may still refer to them.
    attachedValid_ = false;
  }
  for (std::uint32_t id : bufferIds) {
    auto found = buffers_.find(id);
    if (found == buffers_.end()) continue;
    glDeleteBuffers(1, &found->second.name);
    buffers_.erase(found);
    gl_.arrayBuffer = gl_.elementBuffer = ~0u;
    for (auto& a : gl_.attribs) a.buffer = ~0u;
  }
  if (!shaderIds.empty()) {
    for (auto it = programs_.begin(); it != programs_.end();) {
      bool uses = false;
      for (std::uint32_t id : shaderIds) uses = uses || it->first.vertex == id || it->first.pixel == id;
      if (uses) {
        if (appliedProgram_ == it->second.get()) appliedProgram_ = nullptr;
        glDeleteProgram(it->second->name);
        it = programs_.erase(it);
      } else {
        ++it;
      }
    }
    gl_.program = ~0u;
    appliedState_ = nullptr;
    keepApplied_.reset();
  }
  for (unsigned name : shaderNames) glDeleteShader(name);
}

}  // namespace orv_d3d9
