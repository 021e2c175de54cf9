// GL programs of the Direct3D stand-in: the built-in vertex programs (pre-transformed and
// transformed) and the fixed-function pixel program that emulates texture stage 0 and the alpha
// test, the preludes and epilogues wrapped around the application's shaders, and the cache of
// linked programs, one per pair of stages, each remembering the uniforms it last received.
#include <cctype>
#include <cstring>

#include "platform/d3d9/d3d9_gl.h"

namespace orv_d3d9 {

namespace {

// Built-in vertex stage, compiled twice. Pre-transformed positions carry 1/w, so the shader
// recovers w and multiplies by it to cancel GL's later divide; the added 0.5 moves Direct3D 9's
// whole-number pixel centres to GL's half ones. In a 640-wide viewport at 0, x = 319.5 lands on 0.
// Both branches put the top of the picture at y = -1 and stretch depth from 0..1 to -1..1.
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

// Declarations and helpers of the fixed-function pixel stage; kAlphaTest and kFragmentMain are
// appended to complete it. Arg picks its source from the low four bits, then inverts for bit 16
// and spreads alpha for bit 32. Op returns the vertex colour for 1, and any operation it does not
// list multiplies its arguments.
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
)";
// The alpha test on a fragment's alpha in 0..255, shared by the fixed-function program and the
// epilogue of application pixel shaders (uAlphaFunc holds the compare function's value).
const char* kAlphaTest = R"(
bool OrvAlphaPasses(float value) {
  if (uAlphaFunc == 1) return false;
  if (uAlphaFunc == 2) return value < uAlphaRef;
  if (uAlphaFunc == 3) return value == uAlphaRef;
  if (uAlphaFunc == 4) return value <= uAlphaRef;
  if (uAlphaFunc == 5) return value > uAlphaRef;
  if (uAlphaFunc == 6) return value != uAlphaRef;
  if (uAlphaFunc == 7) return value >= uAlphaRef;
  return true;
}
)";
const char* kFragmentMain = R"(
void main() {
  vec4 texel = vec4(1.0);
  if (uTextureKind == 1) texel = texture(uTexture, vTexCoord.xy);
  else if (uTextureKind == 2) texel = texture(uCube, vTexCoord.xyz);
  vec3 rgb = Op(uColorOp.x, Arg(uColorOp.y, texel), Arg(uColorOp.z, texel)).rgb;
  float a = Op(uAlphaOp.x, Arg(uAlphaOp.y, texel), Arg(uAlphaOp.z, texel)).a;
  if (uAlphaFunc != 8 && !OrvAlphaPasses(floor(a * 255.0 + 0.5))) discard;
  oColor = vec4(rgb, a);
}
)";

// What every application vertex shader is compiled with: the attribute locations a declaration
// feeds, the constant registers, the standard varyings; after main, Direct3D clip space becomes GL's.
const char* kVertexPrelude = R"(#version 330 core
layout(location = 0) in vec4 aPosition;
layout(location = 1) in vec4 aColor;
layout(location = 2) in vec4 aTexCoord;
layout(location = 3) in vec4 aNormal;
layout(location = 4) in vec4 aBlendWeight;
layout(location = 5) in vec4 aBlendIndices;
layout(location = 6) in vec4 aTexCoord1;
layout(location = 7) in vec4 aColor1;
layout(location = 8) in vec4 aTangent;
layout(location = 9) in vec4 aBinormal;
layout(location = 10) in vec4 aTexCoord2;
layout(location = 11) in vec4 aTexCoord3;
uniform vec4 vsC[256];
uniform ivec4 vsI[16];
uniform bool vsB[16];
out vec4 vColor;
out vec4 vTexCoord;
#define main orvShaderMain
#line 1
)";
// The prelude renames the application's main through a macro. It has to be undone here, or this
// wrapper would be renamed as well and clash with it.
const char* kVertexEpilogue = R"(
#undef main
void main() {
  orvShaderMain();
  gl_Position = vec4(gl_Position.x, -gl_Position.y, 2.0 * gl_Position.z - gl_Position.w, gl_Position.w);
}
)";

// What every application pixel shader is compiled with; after main, the alpha test.
const char* kPixelPrelude = R"(#version 330 core
in vec4 vColor;
in vec4 vTexCoord;
layout(location = 0) out vec4 oColor0;
layout(location = 1) out vec4 oColor1;
uniform vec4 psC[224];
uniform ivec4 psI[16];
uniform bool psB[16];
uniform int uAlphaFunc;
uniform float uAlphaRef;
#define main orvShaderMain
#line 1
)";
// Only ends the renaming; the alpha test function and the real main follow as separate pieces.
const char* kPixelEpilogue = R"(
#undef main
)";
// An application shader may write alpha outside 0..1, so it is clamped before scaling. The test
// looks at the first output alone, but a discard drops the second one too.
const char* kPixelMain = R"(
void main() {
  orvShaderMain();
  if (uAlphaFunc != 8 && !OrvAlphaPasses(floor(clamp(oColor0.a, 0.0, 1.0) * 255.0 + 0.5))) discard;
}
)";

// Compiles one stage; 0 (with the log written once) when it does not compile.
GLuint Compile(GLenum kind, const std::string& source) {
  GLuint shader = glCreateShader(kind);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  // The log is cut to the buffer's size, and the failed shader object is deleted so that a result
  // of 0 leaves nothing behind.
  if (!ok) {
    char log[1024];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    SDL_Log("d3d9 stand-in: shader compile failed: %s", log);
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Finds a word only where no identifier character touches it, so oColor1 is not found inside
// oColor10 or myoColor1. This is a plain text search: a mention in a comment counts too.
bool MentionsWord(const std::string& source, const char* word) {
  // isalnum is undefined for negative values, which a plain char may hold, hence the cast.
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  const size_t length = std::strlen(word);
  for (size_t at = source.find(word); at != std::string::npos; at = source.find(word, at + 1))
    if ((at == 0 || !part(source[at - 1])) && (at + length >= source.size() || !part(source[at + length]))) return true;
  return false;
}

void Multiply(const D3DMATRIX& a, const D3DMATRIX& b, D3DMATRIX* out) {
  // The result is built in a local, so out may be the same matrix as a or b.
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

bool Renderer::CompileShader(Shader* shader) {
  if (!context_) return false;
  // The order of the pieces matters: the macro must be undone before the final main, and
  // OrvAlphaPasses must be defined before the main that calls it but after the uniforms it reads,
  // which the prelude declares.
  const std::string source =
      shader->pixel() ? std::string(kPixelPrelude) + shader->source() + kPixelEpilogue + kAlphaTest + kPixelMain
                      : std::string(kVertexPrelude) + shader->source() + kVertexEpilogue;
  shader->gl = Compile(shader->pixel() ? GL_FRAGMENT_SHADER : GL_VERTEX_SHADER, source);
  return shader->gl != 0;
}

bool Renderer::CompileBuiltIns() {
  for (int pre = 0; pre < 2; ++pre) {
    const std::string header = pre ? "#define PRETRANSFORMED 1\n" : "";
    std::string vs = kVertexShader;
    // GLSL wants #version ahead of everything but comments and blank space, so the define goes in
    // right after that first line.
    vs.insert(vs.find('\n') + 1, header);
    fixedVertex_[pre] = Compile(GL_VERTEX_SHADER, vs);
  }
  fixedPixel_ = Compile(GL_FRAGMENT_SHADER, std::string(kFragmentShader) + kAlphaTest + kFragmentMain);
  return fixedVertex_[0] && fixedVertex_[1] && fixedPixel_;
}

// Joins two stages, with the built-in one standing in for a null shader, then looks up uniforms
// and binds samplers to units. When linking fails it returns before ok is set.
bool Renderer::LinkProgram(Program* p, Shader* vertex, Shader* pixel, bool preTransformed) {
  p->fixedVertex = vertex == nullptr;
  p->fixedPixel = pixel == nullptr;
  // One bit per colour output: 1 for the first alone, 3 when the pixel shader also names oColor1.
  p->writes = pixel && MentionsWord(pixel->source(), "oColor1") ? 3u : 1u;
  p->preTransformed = preTransformed;
  p->name = glCreateProgram();
  glAttachShader(p->name, vertex ? vertex->gl : fixedVertex_[preTransformed ? 1 : 0]);
  glAttachShader(p->name, pixel ? pixel->gl : fixedPixel_);
  glLinkProgram(p->name);
  GLint linked = 0;
  glGetProgramiv(p->name, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[1024];
    glGetProgramInfoLog(p->name, sizeof log, nullptr, log);
    SDL_Log("d3d9 stand-in: program link failed (its draws are skipped): %s", log);
    return false;
  }
  const GLuint n = p->name;
  // A uniform the linked program does not use gets location -1, which GL silently ignores when it
  // is set. That is why ApplyUniforms can send values without testing each location.
  p->uViewport = glGetUniformLocation(n, "uViewport");
  p->uTransform = glGetUniformLocation(n, "uTransform");
  p->uTextureKind = glGetUniformLocation(n, "uTextureKind");
  p->uColorOp = glGetUniformLocation(n, "uColorOp");
  p->uAlphaOp = glGetUniformLocation(n, "uAlphaOp");
  p->uFactor = glGetUniformLocation(n, "uFactor");
  p->uAlphaFunc = glGetUniformLocation(n, "uAlphaFunc");
  p->uAlphaRef = glGetUniformLocation(n, "uAlphaRef");
  p->vsC = glGetUniformLocation(n, "vsC");
  p->vsI = glGetUniformLocation(n, "vsI");
  p->vsB = glGetUniformLocation(n, "vsB");
  p->psC = glGetUniformLocation(n, "psC");
  p->psI = glGetUniformLocation(n, "psI");
  p->psB = glGetUniformLocation(n, "psB");
  // glUniform calls act on the current program, so it has to be in use before its samplers are
  // set.
  UseProgram(n);
  // Samplers read fixed units: stage i is unit i; the fixed-function cube sampler has a unit of its own.
  const GLint texture = glGetUniformLocation(n, "uTexture"), cube = glGetUniformLocation(n, "uCube");
  if (texture >= 0) glUniform1i(texture, 0);
  // GL does not allow samplers of different types to share a unit in one draw, so the cube sampler
  // gets the last unit even when only the other one is read.
  if (cube >= 0) glUniform1i(cube, GlState::kUnits - 1);
  for (int stage = 0; stage < kStages; ++stage) {
    // An application shader reaches texture stage 3 by naming its sampler s3; names it does not
    // use are skipped.
    const std::string name = "s" + std::to_string(stage);
    const GLint at = glGetUniformLocation(n, name.c_str());
    if (at >= 0) glUniform1i(at, stage);
  }
  p->ok = true;
  return true;
}

Program* Renderer::ProgramFor(const StateBlock& state, bool preTransformed) {
  // Pre-transformed vertices bypass the application's vertex shader even if one is set.
  Shader* vertex = preTransformed ? nullptr : state.vertexShader.get();
  Shader* pixel = state.pixelShader.get();
  // An id of 0 stands for the built-in stage, so no shader may have that id. The last member tells
  // the two built-in vertex programs apart.
  const ProgramKey key{vertex ? vertex->id() : 0, pixel ? pixel->id() : 0, preTransformed && !vertex};
  auto found = programs_.find(key);
  if (found != programs_.end()) return found->second.get();
  auto made = std::make_unique<Program>();
  // The result is ignored on purpose: a program that failed to link is cached as well, so later
  // draws with this pair find it instead of linking and logging again.
  LinkProgram(made.get(), vertex, pixel, key.preTransformed);
  return programs_.emplace(key, std::move(made)).first->second.get();
}

namespace {

template <size_t N>
bool Differs(float (&sent)[N], const float* wanted) {
  // Despite the name this also stores the new values, so a true result must be followed by sending
  // them. The comparison is by bytes, which at worst resends a value such as -0.0 against 0.0.
  if (std::memcmp(sent, wanted, sizeof sent) == 0) return false;
  std::memcpy(sent, wanted, sizeof sent);
  return true;
}

}  // namespace

// Sends what the program's uniforms should now hold and did not hold after the last draw with it.
void Renderer::ApplyUniforms(Program* p, const StateBlock& s, bool preTransformed) {
  const auto& rs = s.rs;
  if (p->fixedVertex) {
    const D3DVIEWPORT9& vp = s.viewport;
    // The shader divides by width and height, so each is kept at 1 or more.
    const float viewport[4] = {static_cast<float>(vp.X), static_cast<float>(vp.Y),
                               static_cast<float>(std::max<DWORD>(1, vp.Width)),
                               static_cast<float>(std::max<DWORD>(1, vp.Height))};
    if (Differs(p->viewport, viewport)) glUniform4fv(p->uViewport, 1, viewport);
    if (!preTransformed) {
      D3DMATRIX wv, wvp;
      // Direct3D multiplies row vectors from the left, so the order is world, view, projection.
      Multiply(s.world, s.view, &wv);
      Multiply(wv, s.projection, &wvp);
      if (!p->transformSent || std::memcmp(&p->transform, &wvp, sizeof wvp) != 0) {
        p->transform = wvp;
        p->transformSent = true;
        // The rows are passed without transposing, and GL reads them as columns. That turns
        // Direct3D's vector-times-matrix into the matrix-times-vector product the shader computes.
        glUniformMatrix4fv(p->uTransform, 1, GL_FALSE, &wvp.m[0][0]);
      }
    }
  } else if (p->vertexConstants != s.vertexConstants.get()) {
    const Constants& c = *s.vertexConstants;
    glUniform4fv(p->vsC, kVertexFloatConstants, c.f.data());
    glUniform4iv(p->vsI, kIntConstants, c.i.data());
    glUniform1iv(p->vsB, kBoolConstants, c.b.data());
    // Constants are recognised by the address of their block. Holding a reference keeps that
    // address from being freed and reused by another block, which would wrongly look already sent.
    // A change made inside the same block would go unnoticed, so new values have to arrive in a
    // new block.
    p->keepVertex = s.vertexConstants;
    p->vertexConstants = s.vertexConstants.get();
  }
  if (p->fixedPixel) {
    const Texture* texture = s.textures[0].get();
    // The codes are those kFragmentMain tests: 0 for none, 1 for a flat texture and 2 for a cube.
    const int kind = texture ? (texture->cube() ? 2 : 1) : 0;
    if (kind != p->textureKind) glUniform1i(p->uTextureKind, p->textureKind = kind);
    const auto& t = s.tss[0];
    const int colorOp[3] = {static_cast<int>(t[D3DTSS_COLOROP]), static_cast<int>(t[D3DTSS_COLORARG1]),
                            static_cast<int>(t[D3DTSS_COLORARG2])};
    const int alphaOp[3] = {static_cast<int>(t[D3DTSS_ALPHAOP]), static_cast<int>(t[D3DTSS_ALPHAARG1]),
                            static_cast<int>(t[D3DTSS_ALPHAARG2])};
    if (std::memcmp(colorOp, p->colorOp, sizeof colorOp) != 0) {
      std::memcpy(p->colorOp, colorOp, sizeof colorOp);
      glUniform3iv(p->uColorOp, 1, colorOp);
    }
    if (std::memcmp(alphaOp, p->alphaOp, sizeof alphaOp) != 0) {
      std::memcpy(p->alphaOp, alphaOp, sizeof alphaOp);
      glUniform3iv(p->uAlphaOp, 1, alphaOp);
    }
    const D3DCOLOR f = rs[D3DRS_TEXTUREFACTOR];
    // The colour is packed as alpha, red, green, blue from the top byte down, while the shader
    // wants red first: 0x80FF0000 becomes (1, 0, 0, 0.502).
    const float factor[4] = {((f >> 16) & 255) / 255.0f, ((f >> 8) & 255) / 255.0f, (f & 255) / 255.0f,
                             (f >> 24) / 255.0f};
    if (Differs(p->factor, factor)) glUniform4fv(p->uFactor, 1, factor);
  } else if (p->pixelConstants != s.pixelConstants.get()) {
    const Constants& c = *s.pixelConstants;
    glUniform4fv(p->psC, kPixelFloatConstants, c.f.data());
    glUniform4iv(p->psI, kIntConstants, c.i.data());
    glUniform1iv(p->psB, kBoolConstants, c.b.data());
    // Kept for the same reason as the vertex constants above: the stored address must stay taken
    // while it is compared.
    p->keepPixel = s.pixelConstants;
    p->pixelConstants = s.pixelConstants.get();
  }
  // A disabled test is sent as function 8, always pass, for which both pixel mains skip the
  // comparison.
  const int alphaFunc = rs[D3DRS_ALPHATESTENABLE] ? static_cast<int>(rs[D3DRS_ALPHAFUNC]) : 8;
  if (alphaFunc != p->alphaFunc) glUniform1i(p->uAlphaFunc, p->alphaFunc = alphaFunc);
  // The reference stays on the 0..255 scale, the same one the shaders bring alpha to before
  // comparing.
  const float alphaRef = static_cast<float>(rs[D3DRS_ALPHAREF] & 0xFF);
  if (alphaRef != p->alphaRef) glUniform1f(p->uAlphaRef, p->alphaRef = alphaRef);
}

}  // namespace orv_d3d9
