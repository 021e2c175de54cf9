// The render thread of the Direct3D stand-in: it owns the GL context and runs queued commands in
// order. Render targets are GL textures stored with Direct3D's row order (row 0 on top): the
// pre-transformed path maps screen pixel centres (integers in Direct3D) onto GL's half-integer
// centres, the transformed path negates clip y, and culling swaps sides to match. Fixed-function
// texture stage 0, alpha test, blending, depth and stencil are emulated from the recorded states.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <dlfcn.h>
#include <link.h>

#include <cmath>
#include <cstring>
#include <future>

#include "platform/d3d9/d3d9_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ADDRESS_SANITIZER 1
#endif
#endif

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace orv_d3d9 {

namespace {

struct GlFormat {
  GLenum internal = 0, format = 0, type = 0, compressed = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};

GlFormat GlFormatOf(D3DFORMAT f) {
  GlFormat g;
  switch (f) {
    case D3DFMT_A8R8G8B8:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      break;
    case D3DFMT_X8R8G8B8:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A8B8G8R8:
      g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      break;
    case D3DFMT_X8B8G8R8:
      g = {GL_RGBA8, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_A1R5G5B5:
      g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 0};
      break;
    case D3DFMT_X1R5G5B5:
      g = {GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV, 0};
      g.swizzle[3] = GL_ONE;
      break;
    case D3DFMT_R5G6B5:
      g = {GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 0};
      break;
    case D3DFMT_A4R4G4B4:
      g = {GL_RGBA4, GL_BGRA, GL_UNSIGNED_SHORT_4_4_4_4_REV, 0};
      break;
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
    case D3DFMT_R16F:
      g = {GL_R16F, GL_RED, GL_HALF_FLOAT, 0};
      break;
    case D3DFMT_G16R16F:
      g = {GL_RG16F, GL_RG, GL_HALF_FLOAT, 0};
      break;
    case D3DFMT_A16B16G16R16F:
      g = {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 0};
      break;
    case D3DFMT_R32F:
      g = {GL_R32F, GL_RED, GL_FLOAT, 0};
      break;
    case D3DFMT_A32B32G32R32F:
      g = {GL_RGBA32F, GL_RGBA, GL_FLOAT, 0};
      break;
    case D3DFMT_DXT1:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT};
      break;
    case D3DFMT_DXT2:
    case D3DFMT_DXT3:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT3_EXT};
      break;
    case D3DFMT_DXT4:
    case D3DFMT_DXT5:
      g = {GL_RGBA8, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, GL_COMPRESSED_RGBA_S3TC_DXT5_EXT};
      break;
    case D3DFMT_D24S8:
    case D3DFMT_D24X8:
      g = {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 0};
      break;
    case D3DFMT_D16:
      g = {GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, 0};
      break;
    default:
      break;
  }
  return g;
}

GLenum GlCompare(DWORD f) {
  static const GLenum kMap[] = {GL_ALWAYS, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL, GL_GREATER, GL_NOTEQUAL, GL_GEQUAL,
                                GL_ALWAYS};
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

const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aTexCoord;
uniform vec4 uViewport;
uniform mat4 uTransform;
out vec4 vColor;
out vec4 vTexCoord;
void main() {
#ifdef PRETRANSFORMED
  float w = aPosition.w != 0.0 ? 1.0 / aPosition.w : 1.0;
  vec2 ndc = (aPosition.xy + 0.5 - uViewport.xy) / uViewport.zw * 2.0 - 1.0;
  gl_Position = vec4(ndc * w, (aPosition.z * 2.0 - 1.0) * w, w);
#else
  vec4 c = uTransform * aPosition;
  gl_Position = vec4(c.x, -c.y, 2.0 * c.z - c.w, c.w);
#endif
  vColor = aColor;
  vTexCoord = aTexCoord;
}
)";

const char* kFragmentShader = R"(#version 330 core
in vec4 vColor;
in vec4 vTexCoord;
uniform sampler2D uTexture;
uniform samplerCube uCube;
uniform int uTextureKind;
uniform ivec3 uColorOp;
uniform ivec3 uAlphaOp;
uniform vec4 uFactor;
uniform int uAlphaFunc;
uniform float uAlphaRef;
out vec4 oColor;
vec4 Arg(int a, vec4 texel) {
  int select = a & 15;
  vec4 v = select == 2 ? texel : (select == 3 ? uFactor : vColor);
  if ((a & 16) != 0) v = 1.0 - v;
  if ((a & 32) != 0) v = vec4(v.a);
  return v;
}
vec4 Op(int op, vec4 a1, vec4 a2) {
  if (op == 1) return vColor;
  if (op == 2) return a1;
  if (op == 3) return a2;
  if (op == 5) return clamp(a1 * a2 * 2.0, 0.0, 1.0);
  if (op == 6) return clamp(a1 * a2 * 4.0, 0.0, 1.0);
  if (op == 7) return clamp(a1 + a2, 0.0, 1.0);
  if (op == 8) return clamp(a1 + a2 - 0.5, 0.0, 1.0);
  if (op == 10) return clamp(a1 - a2, 0.0, 1.0);
  return a1 * a2;
}
bool Passes(float value) {
  if (uAlphaFunc == 1) return false;
  if (uAlphaFunc == 2) return value < uAlphaRef;
  if (uAlphaFunc == 3) return value == uAlphaRef;
  if (uAlphaFunc == 4) return value <= uAlphaRef;
  if (uAlphaFunc == 5) return value > uAlphaRef;
  if (uAlphaFunc == 6) return value != uAlphaRef;
  if (uAlphaFunc == 7) return value >= uAlphaRef;
  return true;
}
void main() {
  vec4 texel = vec4(1.0);
  if (uTextureKind == 1) texel = texture(uTexture, vTexCoord.xy);
  else if (uTextureKind == 2) texel = texture(uCube, vTexCoord.xyz);
  vec3 rgb = Op(uColorOp.x, Arg(uColorOp.y, texel), Arg(uColorOp.z, texel)).rgb;
  float a = Op(uAlphaOp.x, Arg(uAlphaOp.y, texel), Arg(uAlphaOp.z, texel)).a;
  if (uAlphaFunc != 8 && !Passes(floor(a * 255.0 + 0.5))) discard;
  oColor = vec4(rgb, a);
}
)";

GLuint Compile(GLenum kind, const std::string& source) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    SDL_Log("d3d9 stand-in: shader compile failed: %s", log);
  }
  return shader;
}

void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
  D3DMATRIX r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[i][k] * b.m[k][j];
      r.m[i][j] = sum;
    }
  *out = r;
}

}  // namespace

unsigned Texture::GlTexture(Renderer* renderer) {
  const GlFormat g = GlFormatOf(format_);
  const GLenum target = cube_ ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  const bool fresh = gl_ == 0;
  std::lock_guard<std::mutex> lock(cpuMutex_);
  if (!fresh && !dirty_) return gl_;
  if (fresh) glGenTextures(1, &gl_);
  glBindTexture(target, gl_);
  if (fresh) {
    glTexParameteri(target, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(levels_ - 1));
    glTexParameteriv(target, GL_TEXTURE_SWIZZLE_RGBA, g.swizzle);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  const UINT faces = cube_ ? 6 : 1;
  for (UINT f = 0; f < faces; ++f) {
    const GLenum faceTarget = cube_ ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + f : GL_TEXTURE_2D;
    for (UINT l = 0; l < levels_; ++l) {
      const GLsizei w = static_cast<GLsizei>(LevelWidth(l)), h = static_cast<GLsizei>(LevelHeight(l));
      if (gpuOnly()) {
        // Render targets start (and restart after a loss) as poison, never as an earlier picture.
        std::vector<std::uint8_t> poison(static_cast<size_t>(LevelPitch(format_, LevelWidth(l))) * LevelHeight(l));
        FillPoison(&poison);
        glTexImage2D(faceTarget, static_cast<GLint>(l), static_cast<GLint>(g.internal), w, h, 0, g.format, g.type,
                     poison.data());
        continue;
      }
      const auto& data = cpu_[f * levels_ + l];
      if (g.compressed && renderer->s3tc()) {
        glCompressedTexImage2D(faceTarget, static_cast<GLint>(l), g.compressed, w, h, 0,
                               static_cast<GLsizei>(data.size()), data.data());
      } else if (g.compressed) {
        std::vector<std::uint32_t> decoded(static_cast<size_t>(w) * h);
        DecodeDxt(format_, data.data(), static_cast<UINT>(w), static_cast<UINT>(h), decoded.data());
        glTexImage2D(faceTarget, static_cast<GLint>(l), GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                     decoded.data());
      } else {
        glTexImage2D(faceTarget, static_cast<GLint>(l), static_cast<GLint>(g.internal), w, h, 0, g.format, g.type,
                     data.data());
      }
    }
  }
  dirty_ = false;
  return gl_;
}

Renderer::Renderer(SDL_Window* window, bool ownWindow) : window_(window), ownWindow_(ownWindow) {
  std::promise<bool> started;
  auto result = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(InitGl());
    Loop();
  });
  ok_ = result.get();
}

Renderer::~Renderer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool Renderer::OnRenderThread() const { return std::this_thread::get_id() == thread_.get_id(); }

void Renderer::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  thread_.detach();
}

bool Renderer::InitGl() {
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  context_ = SDL_GL_CreateContext(window_);
  if (!context_) {
    SDL_Log("d3d9 stand-in: no GL context: %s", SDL_GetError());
    return false;
  }
  SDL_GL_MakeCurrent(window_, context_);
  SDL_GL_SetSwapInterval(0);
#if defined(ORV_ADDRESS_SANITIZER)
  // The GL driver's modules are unloaded at exit with their allocations still held, which the leak
  // checker then reports without a frame to judge by; keep them loaded so those blocks stay reachable.
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        if (name.find("/dri/") != std::string::npos || name.find("mesa") != std::string::npos ||
            name.find("gallium") != std::string::npos)
          dlopen(name.c_str(), RTLD_NOW | RTLD_NODELETE | RTLD_NOLOAD);
        return 0;
      },
      nullptr);
#endif
  {
    std::lock_guard<std::mutex> lock(HookMutex());
    s3tc_ = SDL_GL_ExtensionSupported("GL_EXT_texture_compression_s3tc") && !OrvD3D9GetHooks().disableS3tc;
  }
  glGenFramebuffers(1, &fbo_);
  glGenFramebuffers(1, &readFbo_);
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ibo_);
  glGenSamplers(1, &sampler_);
  for (int pre = 0; pre < 2; ++pre) {
    const std::string header = pre ? "#define PRETRANSFORMED 1\n" : "";
    std::string vs = kVertexShader;
    vs.insert(vs.find('\n') + 1, header);
    GLuint program = glCreateProgram();
    GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, kFragmentShader);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    glDeleteShader(v);
    glDeleteShader(f);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) return false;
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glUniform1i(glGetUniformLocation(program, "uCube"), 1);
    programs_[pre] = program;
  }
  glEnable(GL_SCISSOR_TEST);
  return true;
}

std::uint64_t Renderer::Post(std::function<void()> command) {
  std::uint64_t sequence;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A producer that outruns the renderer waits, so the queue (and the memory its vertex copies
    // hold) stays bounded. The render thread itself never waits here.
    if (std::this_thread::get_id() != thread_.get_id())
      done_.wait(lock, [&] { return queue_.size() < kMaxQueued || quit_; });
    sequence = ++posted_;
    queue_.emplace_back(sequence, std::move(command));
  }
  wake_.notify_one();
  return sequence;
}

void Renderer::Run(std::function<void()> command) {
  if (std::this_thread::get_id() == thread_.get_id()) {
    command();
    return;
  }
  WaitFor(Post(std::move(command)));
}

void Renderer::WaitFor(std::uint64_t sequence) {
  if (sequence == 0 || std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return completed_.load() >= sequence; });
}

void Renderer::DeleteTextureLater(unsigned name) {
  std::lock_guard<std::mutex> lock(garbageMutex_);
  garbage_.push_back(name);
}

void Renderer::CollectGarbage() {
  std::vector<unsigned> names;
  {
    std::lock_guard<std::mutex> lock(garbageMutex_);
    names.swap(garbage_);
  }
  if (!names.empty()) {
    glDeleteTextures(static_cast<GLsizei>(names.size()), names.data());
    attachedValid_ = false;
  }
}

void Renderer::Loop() {
  for (;;) {
    std::pair<std::uint64_t, std::function<void()>> item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) break;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (context_) {
      CollectGarbage();
      item.second();
    }
    item.second = nullptr;  // drop the command's references on this thread, before it counts as done
    {
      std::lock_guard<std::mutex> lock(mutex_);
      completed_ = item.first;
    }
    done_.notify_all();
  }
  if (context_) {
    CollectGarbage();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }
  SDL_TLSCleanup();  // SDL keeps per-thread data for threads it did not start until told
}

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

void Renderer::BindTargets(const StateBlock& state, UINT* width, UINT* height) {
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  *width = state.targets[0] ? state.targets[0]->width() : 1;
  *height = state.targets[0] ? state.targets[0]->height() : 1;
  // Re-attaching makes the driver validate the framebuffer again: skip it while the same surfaces
  // stay bound. The key is cleared whenever a texture name is deleted (names are reused).
  AttachKey key{};
  for (int i = 0; i <= kTargets; ++i) {
    Surface* s = i < kTargets ? state.targets[i].get() : state.depth.get();
    if (s) key.entries[i] = {s->owner()->GlTexture(this), s->face(), s->level()};
  }
  if (attachedValid_ && key == attached_) return;
  attached_ = key;
  attachedValid_ = true;
  GLenum buffers[kTargets];
  for (int i = 0; i < kTargets; ++i) {
    AttachSurface(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), state.targets[i].get(), this);
    buffers[i] = state.targets[i] ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i) : GL_NONE;
  }
  glDrawBuffers(kTargets, buffers);
  const bool stencil = state.depth && state.depth->owner()->format() != D3DFMT_D16;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  AttachSurface(stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, state.depth.get(), this);
}

void Renderer::ExecuteClear(const StateBlock& state, DWORD count, const std::vector<D3DRECT>& rects, DWORD flags,
                            D3DCOLOR color, float z, DWORD stencil) {
  UINT width, height;
  BindTargets(state, &width, &height);
  GLbitfield mask = 0;
  if (flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
                 ((color >> 24) & 255) / 255.0f);
  }
  if ((flags & D3DCLEAR_ZBUFFER) && state.depth) {
    mask |= GL_DEPTH_BUFFER_BIT;
    glDepthMask(GL_TRUE);
    glClearDepth(std::clamp(z, 0.0f, 1.0f));
  }
  if ((flags & D3DCLEAR_STENCIL) && state.depth) {
    mask |= GL_STENCIL_BUFFER_BIT;
    glStencilMask(0xFF);
    glClearStencil(static_cast<GLint>(stencil & 0xFF));
  }
  if (!mask) return;
  const D3DVIEWPORT9& vp = state.viewport;
  auto clearRect = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
    x1 = std::max<LONG>(x1, static_cast<LONG>(vp.X));
    y1 = std::max<LONG>(y1, static_cast<LONG>(vp.Y));
    x2 = std::min<LONG>(x2, static_cast<LONG>(vp.X + vp.Width));
    y2 = std::min<LONG>(y2, static_cast<LONG>(vp.Y + vp.Height));
    if (x2 <= x1 || y2 <= y1) return;
    glScissor(x1, y1, x2 - x1, y2 - y1);
    glClear(mask);
  };
  if (count == 0)
    clearRect(0, 0, static_cast<LONG>(width), static_cast<LONG>(height));
  else
    for (const D3DRECT& r : rects) clearRect(r.x1, r.y1, r.x2, r.y2);
}

void Renderer::ExecuteDraw(const DrawCall& call) {
  const StateBlock& s = *call.state;
  const auto& rs = s.rs;
  UINT width, height;
  BindTargets(s, &width, &height);
  const D3DVIEWPORT9& vp = s.viewport;
  glViewport(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
             static_cast<GLsizei>(vp.Height));
  glScissor(static_cast<GLint>(vp.X), static_cast<GLint>(vp.Y), static_cast<GLsizei>(vp.Width),
            static_cast<GLsizei>(vp.Height));
  if (call.preTransformed)
    glDepthRange(0.0, 1.0);
  else
    glDepthRange(vp.MinZ, vp.MaxZ);

  // Raster states.
  if (rs[D3DRS_CULLMODE] == D3DCULL_NONE) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glFrontFace(GL_CCW);
    glCullFace(rs[D3DRS_CULLMODE] == D3DCULL_CW ? GL_FRONT : GL_BACK);
  }
  glPolygonMode(GL_FRONT_AND_BACK, rs[D3DRS_FILLMODE] == D3DFILL_WIREFRAME ? GL_LINE
                                   : rs[D3DRS_FILLMODE] == D3DFILL_POINT   ? GL_POINT
                                                                           : GL_FILL);
  const DWORD write = rs[D3DRS_COLORWRITEENABLE];
  glColorMask((write & 1) != 0, (write & 2) != 0, (write & 4) != 0, (write & 8) != 0);
  if (rs[D3DRS_ALPHABLENDENABLE]) {
    glEnable(GL_BLEND);
    const bool separate = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    glBlendEquationSeparate(GlBlendOp(rs[D3DRS_BLENDOP]), GlBlendOp(separate ? rs[D3DRS_BLENDOPALPHA] : rs[D3DRS_BLENDOP]));
    glBlendFuncSeparate(GlBlend(rs[D3DRS_SRCBLEND]), GlBlend(rs[D3DRS_DESTBLEND]),
                        GlBlend(separate ? rs[D3DRS_SRCBLENDALPHA] : rs[D3DRS_SRCBLEND]),
                        GlBlend(separate ? rs[D3DRS_DESTBLENDALPHA] : rs[D3DRS_DESTBLEND]));
    const D3DCOLOR f = rs[D3DRS_BLENDFACTOR];
    glBlendColor(((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f, (f >> 24) / 255.0f);
  } else {
    glDisable(GL_BLEND);
  }
  const bool depth = s.depth != nullptr;
  if (depth && rs[D3DRS_ZENABLE]) {
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GlCompare(rs[D3DRS_ZFUNC]));
    glDepthMask(rs[D3DRS_ZWRITEENABLE] ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  if (depth && rs[D3DRS_STENCILENABLE]) {
    glEnable(GL_STENCIL_TEST);
    const GLint ref = static_cast<GLint>(rs[D3DRS_STENCILREF] & 0xFF);
    const GLuint mask = rs[D3DRS_STENCILMASK] & 0xFF;
    // Direct3D's clockwise faces are GL's front faces here (see the culling above).
    glStencilFuncSeparate(GL_FRONT, GlCompare(rs[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_FRONT, GlStencilOp(rs[D3DRS_STENCILFAIL]), GlStencilOp(rs[D3DRS_STENCILZFAIL]),
                        GlStencilOp(rs[D3DRS_STENCILPASS]));
    const bool two = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    glStencilFuncSeparate(GL_BACK, GlCompare(two ? rs[D3DRS_CCW_STENCILFUNC] : rs[D3DRS_STENCILFUNC]), ref, mask);
    glStencilOpSeparate(GL_BACK, GlStencilOp(two ? rs[D3DRS_CCW_STENCILFAIL] : rs[D3DRS_STENCILFAIL]),
                        GlStencilOp(two ? rs[D3DRS_CCW_STENCILZFAIL] : rs[D3DRS_STENCILZFAIL]),
                        GlStencilOp(two ? rs[D3DRS_CCW_STENCILPASS] : rs[D3DRS_STENCILPASS]));
    glStencilMask(rs[D3DRS_STENCILWRITEMASK] & 0xFF);
  } else {
    glDisable(GL_STENCIL_TEST);
  }

  // Program and fixed-function stage 0.
  const GLuint program = programs_[call.preTransformed ? 1 : 0];
  glUseProgram(program);
  glUniform4f(glGetUniformLocation(program, "uViewport"), static_cast<float>(vp.X), static_cast<float>(vp.Y),
              static_cast<float>(std::max<DWORD>(1, vp.Width)), static_cast<float>(std::max<DWORD>(1, vp.Height)));
  if (!call.preTransformed) {
    D3DMATRIX wv, wvp;
    Multiply(s.world, s.view, &wv);
    Multiply(wv, s.projection, &wvp);
    glUniformMatrix4fv(glGetUniformLocation(program, "uTransform"), 1, GL_FALSE, &wvp.m[0][0]);
  }
  Texture* texture = s.textures[0].get();
  int kind = 0;
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, 0);
  if (texture) {
    const GLuint name = texture->GlTexture(this);
    kind = texture->cube() ? 2 : 1;
    glActiveTexture(texture->cube() ? GL_TEXTURE1 : GL_TEXTURE0);
    glBindTexture(texture->cube() ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D, name);
    glActiveTexture(GL_TEXTURE0);
    const auto& p = s.samp[0];
    const DWORD mag = p[D3DSAMP_MAGFILTER], min = p[D3DSAMP_MINFILTER], mip = p[D3DSAMP_MIPFILTER];
    const bool linearMin = min >= D3DTEXF_LINEAR;
    GLenum minFilter = linearMin ? GL_LINEAR : GL_NEAREST;
    if (mip == D3DTEXF_POINT) minFilter = linearMin ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    if (mip >= D3DTEXF_LINEAR) minFilter = linearMin ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    const GLuint unit = texture->cube() ? 1 : 0;
    glBindSampler(unit, sampler_);
    glBindSampler(1 - unit, 0);
    // Sampler changes make the driver rebuild its sampling state: send them only when they differ.
    if (!samplerValid_ || samplerState_ != p) {
      samplerState_ = p;
      samplerValid_ = true;
      glSamplerParameteri(sampler_, GL_TEXTURE_MAG_FILTER, mag >= D3DTEXF_LINEAR ? GL_LINEAR : GL_NEAREST);
      glSamplerParameteri(sampler_, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
      glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_S, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSU])));
      glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_T, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSV])));
      glSamplerParameteri(sampler_, GL_TEXTURE_WRAP_R, static_cast<GLint>(GlAddress(p[D3DSAMP_ADDRESSW])));
      const D3DCOLOR b = p[D3DSAMP_BORDERCOLOR];
      const float border[4] = {((b >> 16) & 255) / 255.0f, ((b >> 8) & 255) / 255.0f, (b & 255) / 255.0f,
                               (b >> 24) / 255.0f};
      glSamplerParameterfv(sampler_, GL_TEXTURE_BORDER_COLOR, border);
      glSamplerParameterf(sampler_, GL_TEXTURE_MIN_LOD, static_cast<float>(p[D3DSAMP_MAXMIPLEVEL]));
      float bias;
      std::memcpy(&bias, &p[D3DSAMP_MIPMAPLODBIAS], 4);
      glSamplerParameterf(sampler_, GL_TEXTURE_LOD_BIAS, bias);
      glSamplerParameterf(sampler_, GL_TEXTURE_MAX_ANISOTROPY,
                          static_cast<float>(std::max<DWORD>(1, std::min<DWORD>(16, p[D3DSAMP_MAXANISOTROPY]))));
    }
  }
  glUniform1i(glGetUniformLocation(program, "uTextureKind"), kind);
  const auto& t = s.tss[0];
  glUniform3i(glGetUniformLocation(program, "uColorOp"), static_cast<GLint>(t[D3DTSS_COLOROP]),
              static_cast<GLint>(t[D3DTSS_COLORARG1]), static_cast<GLint>(t[D3DTSS_COLORARG2]));
  glUniform3i(glGetUniformLocation(program, "uAlphaOp"), static_cast<GLint>(t[D3DTSS_ALPHAOP]),
              static_cast<GLint>(t[D3DTSS_ALPHAARG1]), static_cast<GLint>(t[D3DTSS_ALPHAARG2]));
  const D3DCOLOR f = rs[D3DRS_TEXTUREFACTOR];
  glUniform4f(glGetUniformLocation(program, "uFactor"), ((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f,
              (f & 255) / 255.0f, (f >> 24) / 255.0f);
  glUniform1i(glGetUniformLocation(program, "uAlphaFunc"),
              rs[D3DRS_ALPHATESTENABLE] ? static_cast<GLint>(rs[D3DRS_ALPHAFUNC]) : 8);
  glUniform1f(glGetUniformLocation(program, "uAlphaRef"), static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF));

  // Vertices.
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  const std::uintptr_t base = Stream(GL_ARRAY_BUFFER, &vboOffset_, call.vertices.data(), call.vertices.size());
  for (int i = 0; i < kAttribCount; ++i) glDisableVertexAttribArray(static_cast<GLuint>(i));
  glVertexAttrib4f(kColor, 1, 1, 1, 1);  // a format without diffuse colour draws white
  glVertexAttrib4f(kTexCoord, 0, 0, 0, 1);
  for (const Attrib& a : call.attribs) {
    const auto location = static_cast<GLuint>(a.location);
    glEnableVertexAttribArray(location);
    const void* offset = reinterpret_cast<const void*>(base + a.offset);
    if (a.color)
      glVertexAttribPointer(location, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, static_cast<GLsizei>(call.stride), offset);
    else
      glVertexAttribPointer(location, a.components, GL_FLOAT, GL_FALSE, static_cast<GLsizei>(call.stride), offset);
  }
  if (call.indices.empty()) {
    glDrawArrays(GlPrimitive(call.type), 0, static_cast<GLsizei>(call.vertexCount));
  } else {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ibo_);
    const std::uintptr_t at = Stream(GL_ELEMENT_ARRAY_BUFFER, &iboOffset_, call.indices.data(), call.indices.size() * 4);
    glDrawElements(GlPrimitive(call.type), static_cast<GLsizei>(call.indices.size()), GL_UNSIGNED_INT,
                   reinterpret_cast<const void*>(at));
  }
}

// Appends bytes to the streaming buffer bound at target without waiting for earlier draws that
// still read it: each draw gets a range of its own, and a full buffer is replaced by a fresh one.
std::uintptr_t Renderer::Stream(unsigned target, size_t* offset, const void* data, size_t size) {
  const size_t aligned = (*offset + 15) & ~static_cast<size_t>(15);
  if (size > kStreamBytes) {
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

void Renderer::ReadSurface(Surface* surface, std::vector<std::uint32_t>* pixels) {
  const UINT w = surface->width(), h = surface->height();
  pixels->assign(static_cast<size_t>(w) * h, 0);
  Texture* owner = surface->owner();
  const GLuint name = owner->GlTexture(this);
  glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
  const GLenum target = owner->cube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face() : GL_TEXTURE_2D;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, static_cast<GLint>(surface->level()));
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
               pixels->data());
  const D3DFORMAT f = owner->format();
  if (f == D3DFMT_X8R8G8B8 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_R5G6B5)
    for (auto& p : *pixels) p |= 0xFF000000u;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

void Renderer::ReadSurfaceBytes(Surface* surface, std::vector<std::uint8_t>* bytes) {
  Texture* owner = surface->owner();
  const GlFormat g = GlFormatOf(owner->format());
  const UINT w = surface->width(), h = surface->height();
  bytes->assign(static_cast<size_t>(LevelPitch(owner->format(), w)) * h, 0);
  const GLuint name = owner->GlTexture(this);
  glBindFramebuffer(GL_FRAMEBUFFER, readFbo_);
  const GLenum target = owner->cube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face() : GL_TEXTURE_2D;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, static_cast<GLint>(surface->level()));
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), g.format, g.type, bytes->data());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

void Renderer::StretchSurface(Surface* source, const RECT* sourceRect, Surface* dest, const RECT* destRect,
                              bool linear) {
  const RECT s = sourceRect ? *sourceRect
                            : RECT{0, 0, static_cast<LONG>(source->width()), static_cast<LONG>(source->height())};
  const RECT d = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(dest->width()), static_cast<LONG>(dest->height())};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, source->owner()->GlTexture(this),
                         static_cast<GLint>(source->level()));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo_);
  for (int i = 0; i < kTargets; ++i)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i), GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, dest->owner()->GlTexture(this),
                         static_cast<GLint>(dest->level()));
  GLenum buffer = GL_COLOR_ATTACHMENT0;
  glDrawBuffers(1, &buffer);
  glDisable(GL_SCISSOR_TEST);
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                    linear ? GL_LINEAR : GL_NEAREST);
  glEnable(GL_SCISSOR_TEST);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  attachedValid_ = false;
}

bool Renderer::ExecutePresent(Surface* backBuffer, const RECT* source, const RECT* dest, std::uint64_t) {
  if (ownWindow_) {
    glFlush();  // nothing to show: the device draws into its own hidden window
    return true;
  }
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(window_, &ww, &wh);
  const RECT s = source ? *source
                        : RECT{0, 0, static_cast<LONG>(backBuffer->width()), static_cast<LONG>(backBuffer->height())};
  const RECT d = dest ? *dest : RECT{0, 0, ww, wh};
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         backBuffer->owner()->GlTexture(this), 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  glDisable(GL_SCISSOR_TEST);
  // The picture's top row is GL row 0; the window shows GL row 0 at the bottom, so flip.
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right, wh - d.bottom, GL_COLOR_BUFFER_BIT,
                    GL_LINEAR);
  glEnable(GL_SCISSOR_TEST);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  SDL_GL_SwapWindow(window_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  return true;
}

}  // namespace orv_d3d9
