// The render thread of the Direct3D stand-in: it owns the GL context and runs queued commands in
// order, taking the whole queue at a time. Render targets are GL textures stored with Direct3D's row
// order (row 0 on top): the pre-transformed path maps screen pixel centres (integers in Direct3D)
// onto GL's half-integer centres, the transformed path negates clip y, and culling swaps sides to
// match. Draws send only the state that differs from the draw before.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>

#include "platform/d3d9/d3d9_gl.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORV_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_ADDRESS_SANITIZER 1
#endif
#endif

namespace orv_d3d9 {

Renderer::Renderer(SDL_Window* window, bool ownWindow) : window_(window), ownWindow_(ownWindow) {
  const char* driver = SDL_GetCurrentVideoDriver();
  visible_ = !(driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0));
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
  glGenSamplers(GlState::kUnits, samplerObjects_);
  if (!CompileBuiltIns()) return false;
  // The cache starts from GL's initial state; the state this renderer keeps for good is set here.
  gl_.cullFace = GL_BACK;
  gl_.polygonMode = GL_FILL;
  gl_.depthFunc = GL_LESS;
  gl_.depthRange[1] = 1.0;
  for (bool& m : gl_.colorMask) m = true;
  gl_.depthMask = true;
  gl_.blendEquation[0] = gl_.blendEquation[1] = GL_FUNC_ADD;
  gl_.blendFunc[0] = gl_.blendFunc[2] = GL_ONE;
  gl_.blendFunc[1] = gl_.blendFunc[3] = GL_ZERO;
  gl_.stencilFunc[0] = gl_.stencilFunc[1] = GL_ALWAYS;
  gl_.stencilMask[0] = gl_.stencilMask[1] = gl_.stencilWriteMask = ~0u;
  for (auto& side : gl_.stencilOp) side[0] = side[1] = side[2] = GL_KEEP;
  for (auto& a : gl_.attribs) {
    a.components = 4;
    a.type = GL_FLOAT;
  }
  gl_.viewport[2] = gl_.viewport[3] = gl_.scissor[2] = gl_.scissor[3] = -1;  // unknown: sent on first use
  glFrontFace(GL_CCW);
  glBindVertexArray(vao_);
  gl_.valid = true;
  Enable(GL_SCISSOR_TEST, true, &gl_.scissorTest);
  return true;
}

std::uint64_t Renderer::Enqueue(Command&& command) {
  std::uint64_t sequence;
  bool wake;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // A producer that outruns the renderer waits, so the queue (and the memory its vertex copies
    // hold) stays bounded. The render thread itself never waits here.
    if (std::this_thread::get_id() != thread_.get_id() && queue_.size() >= kMaxQueued && !quit_) {
      producerWaiting_ = true;
      done_.wait(lock, [&] { return queue_.size() < kMaxQueued / 2 || quit_; });
    }
    sequence = ++posted_;
    command.sequence = sequence;
    queue_.push_back(std::move(command));
    wake = consumerWaiting_;
  }
  // Only a sleeping render thread needs waking: one that is running takes the whole queue next.
  if (wake) wake_.notify_one();
  return sequence;
}

std::uint64_t Renderer::Post(std::function<void()> task) {
  Command command;
  command.kind = Command::kTask;
  command.task = std::move(task);
  return Enqueue(std::move(command));
}

std::uint64_t Renderer::PostDraw(DrawCommand&& draw) {
  Command command;
  command.kind = Command::kDraw;
  command.draw = std::move(draw);
  return Enqueue(std::move(command));
}

std::uint64_t Renderer::PostClear(ClearCommand&& clear) {
  Command command;
  command.kind = Command::kClear;
  command.clear = std::move(clear);
  return Enqueue(std::move(command));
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
  while (completed_.load() < sequence) {
    // The render thread wakes waiters only once the lowest sequence any of them waits for is done.
    wanted_ = std::min(wanted_, sequence);
    done_.wait(lock);
  }
}

void Renderer::Loop() {
  std::deque<Command> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (queue_.empty() && !quit_) {
        consumerWaiting_ = true;
        wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
        consumerWaiting_ = false;
      }
      if (queue_.empty()) break;
      // Everything queued so far runs without taking the lock again.
      batch.swap(queue_);
      if (producerWaiting_) {
        producerWaiting_ = false;
        done_.notify_all();
      }
    }
    while (!batch.empty()) {
      Command& command = batch.front();
      if (context_) {
        CollectGarbage();
        switch (command.kind) {
          case Command::kDraw: ExecuteDraw(command.draw); break;
          case Command::kClear: ExecuteClear(command.clear); break;
          case Command::kTask:
            command.task();
            // A task may have changed any GL state behind the cache's setters' backs.
            appliedState_ = nullptr;
            break;
        }
      }
      const std::uint64_t sequence = command.sequence;
      batch.pop_front();  // drop the command's references on this thread, before it counts as done
      completed_ = sequence;
      bool notify = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (wanted_ <= sequence) {
          wanted_ = UINT64_MAX;
          notify = true;
        }
      }
      if (notify) done_.notify_all();
    }
  }
  keepApplied_.reset();
  if (context_) {
    // Programs, stages, samplers and buffers of this renderer go with it; no texture stays bound.
    for (int unit = 0; unit < GlState::kUnits; ++unit) {
      UseTexture(unit, false, 0);
      UseTexture(unit, true, 0);
      UseSampler(unit, 0);
    }
    UseProgram(0);
    for (auto& entry : programs_) glDeleteProgram(entry.second->name);
    programs_.clear();
    for (unsigned shader : {fixedVertex_[0], fixedVertex_[1], fixedPixel_})
      if (shader) glDeleteShader(shader);
    DropBuffers();
    glDeleteSamplers(GlState::kUnits, samplerObjects_);
    glDeleteBuffers(1, &vbo_);
    glDeleteBuffers(1, &ibo_);
    glDeleteVertexArrays(1, &vao_);
    glDeleteFramebuffers(1, &fbo_);
    glDeleteFramebuffers(1, &readFbo_);
    // Work still queued in the driver (the last draws after the last present) is finished before
    // the context goes, or the driver loses what it holds for it.
    glFinish();
  }
  if (context_) {
    CollectGarbage();
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
  }
  SDL_TLSCleanup();  // SDL keeps per-thread data for threads it did not start until told
}

void Renderer::ExecuteClear(const ClearCommand& c) {
  const StateBlock& state = *c.state;
  UINT width, height;
  // A clear of the target plane clears every bound target.
  UseDrawBuffers(BindTargets(state, &width, &height));
  GLbitfield mask = 0;
  if (c.flags & D3DCLEAR_TARGET) {
    mask |= GL_COLOR_BUFFER_BIT;
    UseColorMask(true, true, true, true);
    const D3DCOLOR color = c.color;
    glClearColor(((color >> 16) & 255) / 255.0f, ((color >> 8) & 255) / 255.0f, (color & 255) / 255.0f,
                 ((color >> 24) & 255) / 255.0f);
  }
  if ((c.flags & D3DCLEAR_ZBUFFER) && state.depth) {
    mask |= GL_DEPTH_BUFFER_BIT;
    UseDepthMask(true);
    glClearDepth(std::clamp(c.z, 0.0f, 1.0f));
  }
  if ((c.flags & D3DCLEAR_STENCIL) && state.depth) {
    mask |= GL_STENCIL_BUFFER_BIT;
    UseStencilWriteMask(0xFF);
    glClearStencil(static_cast<GLint>(c.stencil & 0xFF));
  }
  // The masks a clear sets are not the draw's: the next draw sends its own again.
  appliedState_ = nullptr;
  if (!mask) return;
  const D3DVIEWPORT9& vp = state.viewport;
  auto clearRect = [&](LONG x1, LONG y1, LONG x2, LONG y2) {
    x1 = std::max<LONG>(x1, static_cast<LONG>(vp.X));
    y1 = std::max<LONG>(y1, static_cast<LONG>(vp.Y));
    x2 = std::min<LONG>(x2, static_cast<LONG>(vp.X + vp.Width));
    y2 = std::min<LONG>(y2, static_cast<LONG>(vp.Y + vp.Height));
    if (x2 <= x1 || y2 <= y1) return;
    UseScissor(x1, y1, x2 - x1, y2 - y1);
    glClear(mask);
  };
  if (c.rects.empty())
    clearRect(0, 0, static_cast<LONG>(width), static_cast<LONG>(height));
  else
    for (const D3DRECT& r : c.rects) clearRect(r.x1, r.y1, r.x2, r.y2);
}

namespace {

GLenum GlVertexType(std::uint8_t kind, bool* normalized) {
  *normalized = kind == kBgraColor || kind == kUbyteNorm || kind == kShortNorm || kind == kUshortNorm;
  switch (kind) {
    case kBgraColor:
    case kUbyte:
    case kUbyteNorm: return GL_UNSIGNED_BYTE;
    case kShort:
    case kShortNorm: return GL_SHORT;
    case kUshortNorm: return GL_UNSIGNED_SHORT;
    case kHalf: return GL_HALF_FLOAT;
    default: return GL_FLOAT;
  }
}

}  // namespace

void Renderer::ExecuteDraw(const DrawCommand& draw) {
  const StateBlock& s = *draw.state;
  const bool pre = draw.layout.preTransformed;
  UINT width, height;
  const unsigned bound = BindTargets(s, &width, &height);
  Program* program = ProgramFor(s, pre);
  if (!program->ok) return;
  UseDrawBuffers(bound & program->writes);
  UseProgram(program->name);
  // The same state block as the last draw (sprite after sprite) has nothing new to send.
  if (appliedState_ != &s || appliedPreTransformed_ != pre || appliedProgram_ != program) {
    ApplyRaster(s, pre);
    ApplyUniforms(program, s, pre);
    appliedState_ = &s;
    keepApplied_ = draw.state;
    appliedPreTransformed_ = pre;
    appliedProgram_ = program;
  }
  BindTextures(program, s);

  // Vertices: attribute pointers stay put while the format does; draws move by first vertex.
  GlState::AttribState wanted[kAttribCount] = {};
  GLint first = 0;
  std::uintptr_t indexAt = 0;
  GLenum indexType = GL_UNSIGNED_INT;
  if (draw.user) {
    UseArrayBuffer(vbo_);
    const std::uintptr_t at =
        Stream(GL_ARRAY_BUFFER, &vboOffset_, draw.vertices.data(), draw.vertices.size(), draw.stride);
    first = static_cast<GLint>(at / draw.stride);
    for (int i = 0; i < draw.layout.count; ++i) {
      const Attrib& a = draw.layout.attribs[i];
      GlState::AttribState& w = wanted[a.location];
      w.enabled = true;
      w.buffer = vbo_;
      w.type = GlVertexType(a.kind, &w.normalized);
      w.components = a.kind == kBgraColor ? GL_BGRA : a.components;
      w.stride = static_cast<int>(draw.stride);
      w.offset = a.offset;
    }
    if (draw.indexed) {
      UseElementBuffer(ibo_);
      indexAt = Stream(GL_ELEMENT_ARRAY_BUFFER, &iboOffset_, draw.userIndices.data(), draw.userIndices.size() * 4, 4);
    }
  } else {
    for (int i = 0; i < draw.layout.count; ++i) {
      const Attrib& a = draw.layout.attribs[i];
      const StreamUse& use = draw.streams[a.stream];
      GlState::AttribState& w = wanted[a.location];
      w.enabled = true;
      w.buffer = GlBuffer(use, false);
      w.type = GlVertexType(a.kind, &w.normalized);
      w.components = a.kind == kBgraColor ? GL_BGRA : a.components;
      w.stride = static_cast<int>(use.stride);
      w.offset = use.offset + a.offset;
      // A stream of stride 0 gives every vertex the same element.
      w.divisor = use.stride == 0 ? 0x7FFFFFFFu : 0u;
    }
    first = static_cast<GLint>(draw.firstVertex);
    if (draw.indexed) {
      GlBuffer(draw.indices, true);
      indexAt = static_cast<std::uintptr_t>(draw.firstIndex) * draw.indices.stride;
      indexType = draw.indices.stride == 4 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
      first = draw.baseVertex;
    }
  }
  for (int location = 0; location < kAttribCount; ++location) {
    UseAttrib(location, wanted[location]);
    if (wanted[location].enabled) continue;
    // Inputs no array feeds read a constant: those the format lacks, and those whose stream is unbound.
    float value[4];
    AttribConstant(location, (draw.missing >> location) & 1 ? draw.missingKind[location] : kNoElement, value);
    UseAttribConstant(location, value);
  }
  const GLenum mode = GlPrimitive(draw.type);
  if (draw.indexed)
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(draw.count), indexType, reinterpret_cast<const void*>(indexAt),
                             first);
  else
    glDrawArrays(mode, first, static_cast<GLsizei>(draw.count));
}

void Renderer::ReadSurface(Surface* surface, std::vector<std::uint32_t>* pixels) {
  const UINT w = surface->width(), h = surface->height();
  pixels->assign(static_cast<size_t>(w) * h, 0);
  Texture* owner = surface->owner();
  const GLuint name = owner->GlTexture(this);
  UseFramebuffer(readFbo_);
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
  UseFramebuffer(readFbo_);
  const GLenum target = owner->cube() ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + surface->face() : GL_TEXTURE_2D;
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, name, static_cast<GLint>(surface->level()));
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), g.format, g.type, bytes->data());
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
}

void Renderer::StretchSurface(Surface* source, const RECT* sourceRect, Surface* dest, const RECT* destRect,
                              bool linear) {
  const RECT s =
      sourceRect ? *sourceRect : RECT{0, 0, static_cast<LONG>(source->width()), static_cast<LONG>(source->height())};
  const RECT d = destRect ? *destRect : RECT{0, 0, static_cast<LONG>(dest->width()), static_cast<LONG>(dest->height())};
  gl_.framebuffer = ~0u;  // read and draw bindings part here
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
  Enable(GL_SCISSOR_TEST, false, &gl_.scissorTest);
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, d.top, d.right, d.bottom, GL_COLOR_BUFFER_BIT,
                    linear ? GL_LINEAR : GL_NEAREST);
  Enable(GL_SCISSOR_TEST, true, &gl_.scissorTest);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  gl_.framebuffer = fbo_;
  attachedValid_ = false;
}

bool Renderer::ExecutePresent(Surface* backBuffer, const RECT* source, const RECT* dest, std::uint64_t) {
  if (ownWindow_) {
    glFlush();  // nothing to show: the device draws into its own hidden window
    return true;
  }
  if (!visible_) {
    // No display can show the window: the frame is finished and swapped without the copy into it;
    // captures and read-backs take it from the back buffer.
    SDL_GL_SwapWindow(window_);
    return true;
  }
  int ww = 0, wh = 0;
  SDL_GL_GetDrawableSize(window_, &ww, &wh);
  const RECT s =
      source ? *source : RECT{0, 0, static_cast<LONG>(backBuffer->width()), static_cast<LONG>(backBuffer->height())};
  const RECT d = dest ? *dest : RECT{0, 0, ww, wh};
  gl_.framebuffer = ~0u;  // read and draw bindings part here
  glBindFramebuffer(GL_READ_FRAMEBUFFER, readFbo_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, backBuffer->owner()->GlTexture(this),
                         0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  Enable(GL_SCISSOR_TEST, false, &gl_.scissorTest);
  // The picture's top row is GL row 0; the window shows GL row 0 at the bottom, so flip. One to
  // one, nearest sampling gives the same pixels as linear for less work.
  const bool same = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
  glBlitFramebuffer(s.left, s.top, s.right, s.bottom, d.left, wh - d.top, d.right, wh - d.bottom, GL_COLOR_BUFFER_BIT,
                    same ? GL_NEAREST : GL_LINEAR);
  Enable(GL_SCISSOR_TEST, true, &gl_.scissorTest);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  SDL_GL_SwapWindow(window_);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  gl_.framebuffer = fbo_;
  return true;
}

}  // namespace orv_d3d9
