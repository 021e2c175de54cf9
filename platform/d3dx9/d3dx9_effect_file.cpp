// The effect text format. One file per effect:
//
//   effect Name;
//   technique Tec0 [< annotations >];
//   type name[N] [: Semantic] [= default] [< annotations >];   parameters, in effect order
//   sampler2D|samplerCUBE name [: textureParameter] [{ SamplerState = Value; ... }]
//                                                              (Texture = textureParameter; inside
//                                                              the braces: read with no semantic)
//   glsl name {{ GLSL }}                                       "shared" then "common" go into
//                                                              every program (the first "}}"
//                                                              ends it: write "} }")
//   pass Name [< annotations >] {
//     VertexShader = block [inputs(POSITION, NORMAL, TEXCOORD0, ...)] [defines(A, B)];
//     PixelShader = block [samplers(SamplerA, ...)] [defines(A)];
//     RenderState = Value; ...
//   }
//
// Types: float, float2-4, float3x3, float4x3, float4x4, int, bool, texture, texture2D,
// textureCUBE. Annotations: < string|float|int|bool name = value; ... >. Passes belong to the
// technique above them. Comments are // and /* */.
//
// The GLSL never declares parameters itself: each stage gets them written from the parameter list,
// as views of the constant registers the effect uploads, so code and metadata cannot disagree
// (a name GLSL reserves, gl_..., is written fx_gl_...).
// Matrices keep Direct3D's memory order (one register per row); mul(v, M) is therefore M * v.
#include "d3dx9_effect_file.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>

namespace orv::fx {
namespace {

// Code is the whole text between {{ and }}; Punct is a single character.
enum class Tok { End, Ident, Number, String, Punct, Code };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int line = 1;
};

// Cuts the text into tokens on demand. It keeps a reference to the text, not a copy, so the string
// must outlive it. Names, numbers and strings are taken whole; any other character becomes a Punct
// and is left for the parser to judge.
class Lexer {
 public:
  explicit Lexer(const std::string& text) : s_(text) {}
  // Returns false only on an error. The end of the text is an ordinary End token, which comes
  // again on further calls.
  bool Next(Token* t, std::string* error) {
    SkipSpace();
    // Taken before the token is read, so a GLSL block carries the line of its opening braces even
    // though line_ moves on past its content.
    t->line = line_;
    t->text.clear();
    if (i_ >= s_.size()) {
      t->kind = Tok::End;
      return true;
    }
    const char c = s_[i_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t j = i_;
      while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '_')) ++j;
      t->kind = Tok::Ident;
      t->text = s_.substr(i_, j - i_);
      i_ = j;
      return true;
    }
    // A sign belongs to the number only when a digit or a point follows it directly; otherwise it
    // is punctuation.
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.' ||
        ((c == '-' || c == '+') && i_ + 1 < s_.size() &&
         (std::isdigit(static_cast<unsigned char>(s_[i_ + 1])) || s_[i_ + 1] == '.'))) {
      const char* begin = s_.c_str() + i_;
      char* end = nullptr;
      // strtof decides how far the number goes, so exponents and hexadecimal such as 0xFF are
      // taken whole. A lone "." yields nothing and is reported as malformed.
      std::strtof(begin, &end);
      if (end == begin) return Fail(error, "malformed number");
      t->kind = Tok::Number;
      t->text.assign(begin, static_cast<size_t>(end - begin));
      i_ += static_cast<size_t>(end - begin);
      // A float suffix is skipped and kept out of the text: "1.5f" gives the token "1.5".
      if (i_ < s_.size() && (s_[i_] == 'f' || s_[i_] == 'F')) ++i_;
      return true;
    }
    if (c == '"') {
      // Strings have no escape sequences and must close on their own line.
      size_t j = i_ + 1;
      while (j < s_.size() && s_[j] != '"' && s_[j] != '\n') ++j;
      if (j >= s_.size() || s_[j] != '"') return Fail(error, "unterminated string");
      t->kind = Tok::String;
      t->text = s_.substr(i_ + 1, j - i_ - 1);
      i_ = j + 1;
      return true;
    }
    // Two adjacent opening braces always start GLSL, also outside a glsl declaration, so nothing
    // else in the format may write them side by side.
    if (c == '{' && i_ + 1 < s_.size() && s_[i_ + 1] == '{') {
      const size_t close = s_.find("}}", i_ + 2);
      if (close == std::string::npos) return Fail(error, "GLSL block without its closing }}");
      t->kind = Tok::Code;
      t->text = s_.substr(i_ + 2, close - i_ - 2);
      // Counting the skipped newlines keeps the line numbers of all later tokens and messages
      // right.
      for (char ch : t->text)
        if (ch == '\n') ++line_;
      i_ = close + 2;
      return true;
    }
    t->kind = Tok::Punct;
    t->text = std::string(1, c);
    ++i_;
    return true;
  }

 private:
  bool Fail(std::string* error, const char* what) {
    *error = "line " + std::to_string(line_) + ": " + what;
    return false;
  }
  void SkipSpace() {
    while (i_ < s_.size()) {
      if (s_[i_] == '\n') {
        ++line_;
        ++i_;
      } else if (std::isspace(static_cast<unsigned char>(s_[i_]))) {
        ++i_;
      } else if (s_.compare(i_, 2, "//") == 0) {
        while (i_ < s_.size() && s_[i_] != '\n') ++i_;
      } else if (s_.compare(i_, 2, "/*") == 0) {
        // A comment that is never closed runs to the end of the text, and the parser then meets
        // the End token.
        const size_t close = s_.find("*/", i_ + 2);
        const size_t stop = close == std::string::npos ? s_.size() : close + 2;
        for (size_t j = i_; j < stop; ++j)
          if (s_[j] == '\n') ++line_;
        i_ = stop;
      } else {
        break;
      }
    }
  }
  const std::string& s_;
  size_t i_ = 0;
  int line_ = 1;
};

// The shape of a parameter type. Rows decide how many registers one element takes and columns how
// many floats of each are used; object types carry 1 x 1 as a placeholder.
struct TypeInfo {
  D3DXPARAMETER_CLASS cls;
  D3DXPARAMETER_TYPE type;
  UINT rows, columns;
};

// This table also decides which words open a parameter declaration in Parser::Run. A new numeric
// type needs a matching case in Element, which writes it as GLSL.
const std::map<std::string, TypeInfo>& Types() {
  static const std::map<std::string, TypeInfo> types = {
      {"float", {D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1}},
      {"float2", {D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 2}},
      {"float3", {D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 3}},
      {"float4", {D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4}},
      {"float3x3", {D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 3, 3}},
      {"float4x3", {D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 3}},
      {"float4x4", {D3DXPC_MATRIX_ROWS, D3DXPT_FLOAT, 4, 4}},
      {"int", {D3DXPC_SCALAR, D3DXPT_INT, 1, 1}},
      {"bool", {D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1}},
      {"texture", {D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1}},
      {"texture2D", {D3DXPC_OBJECT, D3DXPT_TEXTURE2D, 1, 1}},
      {"textureCUBE", {D3DXPC_OBJECT, D3DXPT_TEXTURECUBE, 1, 1}},
      {"sampler2D", {D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1}},
      {"samplerCUBE", {D3DXPC_OBJECT, D3DXPT_SAMPLERCUBE, 1, 1}},
  };
  return types;
}

using Names = std::map<std::string, DWORD>;

// Render and sampler states a file may set, each with the value names it accepts (numbers are
// always accepted).
struct StateInfo {
  // The table is pointed to, not copied, so it has to be one of the file-scope tables below.
  DWORD state;
  const Names* values;
};

const Names kBool = {{"false", 0}, {"true", 1}, {"FALSE", 0}, {"TRUE", 1}};
const Names kCull = {{"None", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}};
const Names kBlend = {{"Zero", D3DBLEND_ZERO},           {"One", D3DBLEND_ONE},
                      {"SrcColor", D3DBLEND_SRCCOLOR},   {"InvSrcColor", D3DBLEND_INVSRCCOLOR},
                      {"SrcAlpha", D3DBLEND_SRCALPHA},   {"InvSrcAlpha", D3DBLEND_INVSRCALPHA},
                      {"DestAlpha", D3DBLEND_DESTALPHA}, {"InvDestAlpha", D3DBLEND_INVDESTALPHA},
                      {"DestColor", D3DBLEND_DESTCOLOR}, {"InvDestColor", D3DBLEND_INVDESTCOLOR}};
const Names kBlendOp = {{"Add", D3DBLENDOP_ADD},
                        {"Subtract", D3DBLENDOP_SUBTRACT},
                        {"RevSubtract", D3DBLENDOP_REVSUBTRACT},
                        {"Min", D3DBLENDOP_MIN},
                        {"Max", D3DBLENDOP_MAX}};
const Names kCmp = {{"Never", D3DCMP_NEVER},
                    {"Less", D3DCMP_LESS},
                    {"Equal", D3DCMP_EQUAL},
                    {"LessEqual", D3DCMP_LESSEQUAL},
                    {"Greater", D3DCMP_GREATER},
                    {"NotEqual", D3DCMP_NOTEQUAL},
                    {"GreaterEqual", D3DCMP_GREATEREQUAL},
                    {"Always", D3DCMP_ALWAYS}};
// Having no names, it makes any identifier an error, so states that use it take numbers only.
const Names kNumber = {};
const Names kFilter = {
    {"None", D3DTEXF_NONE}, {"Point", D3DTEXF_POINT}, {"Linear", D3DTEXF_LINEAR}, {"Anisotropic", D3DTEXF_ANISOTROPIC}};
const Names kAddress = {{"Wrap", D3DTADDRESS_WRAP},
                        {"Mirror", D3DTADDRESS_MIRROR},
                        {"Clamp", D3DTADDRESS_CLAMP},
                        {"Border", D3DTADDRESS_BORDER}};

const std::map<std::string, StateInfo>& RenderStates() {
  static const std::map<std::string, StateInfo> states = {
      {"ZEnable", {D3DRS_ZENABLE, &kBool}},
      {"ZWriteEnable", {D3DRS_ZWRITEENABLE, &kBool}},
      {"ZFunc", {D3DRS_ZFUNC, &kCmp}},
      {"CullMode", {D3DRS_CULLMODE, &kCull}},
      {"AlphaBlendEnable", {D3DRS_ALPHABLENDENABLE, &kBool}},
      {"SrcBlend", {D3DRS_SRCBLEND, &kBlend}},
      {"DestBlend", {D3DRS_DESTBLEND, &kBlend}},
      {"BlendOp", {D3DRS_BLENDOP, &kBlendOp}},
      {"AlphaTestEnable", {D3DRS_ALPHATESTENABLE, &kBool}},
      {"AlphaFunc", {D3DRS_ALPHAFUNC, &kCmp}},
      {"AlphaRef", {D3DRS_ALPHAREF, &kNumber}},
      {"ColorWriteEnable", {D3DRS_COLORWRITEENABLE, &kNumber}},
      {"StencilEnable", {D3DRS_STENCILENABLE, &kBool}},
  };
  return states;
}

const std::map<std::string, StateInfo>& SamplerStates() {
  static const std::map<std::string, StateInfo> states = {
      {"MinFilter", {D3DSAMP_MINFILTER, &kFilter}},     {"MagFilter", {D3DSAMP_MAGFILTER, &kFilter}},
      {"MipFilter", {D3DSAMP_MIPFILTER, &kFilter}},     {"AddressU", {D3DSAMP_ADDRESSU, &kAddress}},
      {"AddressV", {D3DSAMP_ADDRESSV, &kAddress}},      {"AddressW", {D3DSAMP_ADDRESSW, &kAddress}},
      {"BorderColor", {D3DSAMP_BORDERCOLOR, &kNumber}},
  };
  return states;
}

// Vertex input semantics, as in an effect's inputs(...) list: the usage name and an optional index.
bool ParseSemantic(const std::string& text, D3DXSEMANTIC* out) {
  static const std::map<std::string, UINT> usages = {
      {"POSITION", D3DDECLUSAGE_POSITION},         {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
      {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES}, {"NORMAL", D3DDECLUSAGE_NORMAL},
      {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},         {"TANGENT", D3DDECLUSAGE_TANGENT},
      {"BINORMAL", D3DDECLUSAGE_BINORMAL},         {"COLOR", D3DDECLUSAGE_COLOR},
  };
  // Splits the trailing digits from the name: TEXCOORD3 gives TEXCOORD with index 3, and plain
  // TEXCOORD means index 0.
  size_t digits = text.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(text[digits - 1]))) --digits;
  const auto found = usages.find(text.substr(0, digits));
  // More than two digits are refused before atoi sees them, so the conversion can't overflow.
  if (found == usages.end() || text.size() - digits > 2) return false;
  out->Usage = found->second;
  out->UsageIndex = digits < text.size() ? static_cast<UINT>(std::atoi(text.c_str() + digits)) : 0;
  // The programs have attributes for TEXCOORD0-3 and COLOR0-1 and one of everything else.
  const UINT limit = out->Usage == D3DDECLUSAGE_TEXCOORD ? 4 : out->Usage == D3DDECLUSAGE_COLOR ? 2 : 1;
  // TEXCOORD4 and NORMAL1 fail here. *out has been written by then, so it means something only
  // when the result is true.
  return out->UsageIndex < limit;
}

// Recursive descent with one token of lookahead in tok_. Each method starts with tok_ on its first
// token and, on success, leaves it on the one after its last. On failure the message is already in
// *error_ and every caller returns false at once, so the first error is the one reported.
class Parser {
 public:
  Parser(const std::string& text, File* file, std::string* error) : lex_(text), file_(file), error_(error) {}

  bool Run() {
    if (!Advance()) return false;
    while (tok_.kind != Tok::End) {
      // Every declaration opens with a word, so a stray number or symbol between declarations
      // stops the parse.
      if (tok_.kind != Tok::Ident) return Fail("expected a declaration, found " + Found());
      const std::string word = tok_.text;
      if (word == "effect") {
        if (!Advance() || !Name(&file_->name) || !Expect(";")) return false;
      } else if (word == "technique") {
        Technique t;
        if (!Advance() || !Name(&t.name)) return false;
        if (Find(file_->techniques, t.name)) return Fail("technique " + t.name + " declared twice");
        if (!Annotations(&t.annotations) || !Expect(";")) return false;
        file_->techniques.push_back(std::move(t));
      } else if (word == "glsl") {
        if (!GlslBlock()) return false;
      } else if (word == "pass") {
        if (!PassDeclaration()) return false;
      } else if (Types().count(word)) {
        if (!ParameterDeclaration()) return false;
      } else {
        return Fail("unknown declaration '" + word + "'");
      }
    }
    // Names may be used before they are declared, so references are tested only after the last
    // declaration.
    return Check();
  }

 private:
  // The result points into the vector and is valid only until something is added to it.
  template <typename T>
  static const T* Find(const std::vector<T>& list, const std::string& name) {
    for (const T& item : list)
      if (item.name == name) return &item;
    return nullptr;
  }
  bool Fail(const std::string& what, int line = 0) {
    *error_ = "line " + std::to_string(line ? line : tok_.line) + ": " + what;
    return false;
  }
  bool Advance() { return lex_.Next(&tok_, error_); }
  std::string Found() const { return tok_.kind == Tok::End ? "the end of the file" : "'" + tok_.text + "'"; }
  bool Is(const char* punct) const { return tok_.kind == Tok::Punct && tok_.text == punct; }
  bool Expect(const char* punct) {
    if (!Is(punct)) return Fail(std::string("expected '") + punct + "', found " + Found());
    return Advance();
  }
  bool Name(std::string* out) {
    if (tok_.kind != Tok::Ident) return Fail("expected a name, found " + Found());
    *out = tok_.text;
    return Advance();
  }
  bool Number(float* out) {
    if (tok_.kind != Tok::Number) return Fail("expected a number, found " + Found());
    *out = std::strtof(tok_.text.c_str(), nullptr);
    return Advance();
  }
  bool Unsigned(UINT* out) {
    float v = 0;
    // Testing the token's text refuses signs, fractions, exponents and hexadecimal, which Number
    // would accept.
    if (tok_.kind != Tok::Number || tok_.text.find_first_not_of("0123456789") != std::string::npos)
      return Fail("expected a count, found " + Found());
    // No parameter can outgrow the 256 constant registers; larger counts stop here, before any
    // storage is sized by them.
    if (tok_.text.size() > 4 || std::atoi(tok_.text.c_str()) > 256) return Fail("more than 256 elements");
    if (!Number(&v)) return false;
    *out = static_cast<UINT>(v);
    return true;
  }
  // A number, or true/false for booleans.
  bool Value(float* out) {
    if (tok_.kind == Tok::Ident && (tok_.text == "true" || tok_.text == "false")) {
      *out = tok_.text == "true" ? 1.0f : 0.0f;
      return Advance();
    }
    return Number(out);
  }

  bool Annotations(std::vector<Annotation>* out) {
    // Annotations are optional everywhere: without a "<" nothing is read and the call succeeds.
    if (!Is("<")) return true;
    if (!Advance()) return false;
    // At the end of the text Name fails, so an unclosed list ends with an error and not in an
    // endless loop. The other lists rely on the same.
    while (!Is(">")) {
      Annotation a;
      std::string type;
      const int line = tok_.line;
      if (!Name(&type)) return false;
      if (type == "string") {
        a.type = D3DXPT_STRING;
      } else if (type == "float") {
        a.type = D3DXPT_FLOAT;
      } else if (type == "int") {
        a.type = D3DXPT_INT;
      } else if (type == "bool") {
        a.type = D3DXPT_BOOL;
      } else {
        return Fail("annotations are string, float, int or bool, not '" + type + "'", line);
      }
      if (!Name(&a.name)) return false;
      if (Find(*out, a.name)) return Fail("annotation " + a.name + " given twice", line);
      if (!Expect("=")) return false;
      if (a.type == D3DXPT_STRING) {
        if (tok_.kind != Tok::String) return Fail("expected a string, found " + Found());
        a.text = tok_.text;
        if (!Advance()) return false;
      } else {
        float v = 0;
        if (!Value(&v)) return false;
        // An annotation holds exactly one number, a bool as 1 or 0.
        a.values.push_back(v);
      }
      if (!Expect(";")) return false;
      out->push_back(std::move(a));
    }
    return Advance();
  }

  // Reads one "Name = Value;" for either kind of state and appends it. The table passed in decides
  // which names and values are known.
  bool States(const std::map<std::string, StateInfo>& table, const char* kind, std::vector<StateSetting>* out) {
    std::string name;
    const int line = tok_.line;
    if (!Name(&name)) return false;
    const auto found = table.find(name);
    if (found == table.end()) return Fail(std::string("unknown ") + kind + " '" + name + "'", line);
    if (!Expect("=")) return false;
    DWORD value = 0;
    if (tok_.kind == Tok::Ident) {
      const auto named = found->second.values->find(tok_.text);
      if (named == found->second.values->end()) return Fail("'" + tok_.text + "' is not a value of " + name);
      value = named->second;
      if (!Advance()) return false;
    } else {
      if (tok_.kind != Tok::Number) return Fail("expected a value for " + name + ", found " + Found());
      // Base 0 lets states be written in hexadecimal, so 0xFF is 255, but a leading zero means
      // octal, so 010 is 8. Conversion stops at a decimal point: 1.5 becomes 1.
      value = static_cast<DWORD>(std::strtoul(tok_.text.c_str(), nullptr, 0));
      if (!Advance()) return false;
    }
    // Compared by state number, so a pass or sampler can hold each state just once.
    for (StateSetting& s : *out)
      if (s.state == found->second.state) return Fail(name + " set twice", line);
    out->push_back({found->second.state, value});
    return Expect(";");
  }

  bool ParameterDeclaration() {
    Parameter p;
    // Run has already found this word in Types, so at() can't throw.
    const TypeInfo info = Types().at(tok_.text);
    const int line = tok_.line;
    p.cls = info.cls;
    p.type = info.type;
    p.rows = info.rows;
    p.columns = info.columns;
    const bool sampler = info.type == D3DXPT_SAMPLER2D || info.type == D3DXPT_SAMPLERCUBE;
    p.line = line;
    if (!Advance() || !Name(&p.name)) return false;
    for (const Parameter& other : file_->parameters)
      if (other.name == p.name) return Fail("parameter " + p.name + " declared twice", line);
    if (Is("[")) {
      if (sampler || !p.IsNumeric()) return Fail("only numeric parameters are arrays");
      if (!Advance() || !Unsigned(&p.elements) || !Expect("]")) return false;
      if (p.elements == 0) return Fail("an array needs at least one element", line);
    }
    if (Is(":")) {
      if (!Advance()) return false;
      if (!Name(sampler ? &p.texture : &p.semantic)) return false;
      // A sampler's "semantic" is the texture parameter it reads, as the engine's binding expects.
      if (sampler) p.semantic = p.texture;
    }
    if (p.IsNumeric()) {
      // Zeros for every value, so a numeric parameter always has a full set of defaults, whether
      // or not the text gives any.
      p.defaults.assign(static_cast<size_t>(p.rows) * p.columns * p.Count(), 0.0f);
      if (Is("=")) {
        if (!Advance()) return false;
        std::vector<float> values;
        float v = 0;
        if (Is("{")) {
          if (!Advance()) return false;
          while (!Is("}")) {
            if (!Value(&v)) return false;
            values.push_back(v);
            // A comma may also come right before the closing brace: "{1, 2,}" is read as two
            // values.
            if (Is(",")) {
              if (!Advance()) return false;
            } else if (!Is("}")) {
              return Fail("expected ',' or '}', found " + Found());
            }
          }
          if (!Advance()) return false;
        } else {
          if (!Value(&v)) return false;
          values.push_back(v);
        }
        // Defaults are all or nothing: a float3[2] needs exactly 1 * 3 * 2 = 6 numbers.
        if (values.size() != p.defaults.size())
          return Fail(p.name + " needs " + std::to_string(p.defaults.size()) + " default values, has " +
                          std::to_string(values.size()),
                      line);
        p.defaults = values;
      }
    }
    if (!Annotations(&p.annotations)) return false;
    if (sampler) {
      if (Is("{")) {
        if (!Advance()) return false;
        while (!Is("}")) {
          // Texture = name reads a texture parameter without giving the sampler a semantic.
          if (tok_.kind == Tok::Ident && tok_.text == "Texture") {
            const int at = tok_.line;
            // A sampler reads one texture, named either after the colon or in the braces, not
            // both.
            if (!p.texture.empty()) return Fail("sampler " + p.name + " already reads " + p.texture, at);
            if (!Advance() || !Expect("=") || !Name(&p.texture) || !Expect(";")) return false;
            continue;
          }
          if (!States(SamplerStates(), "sampler state", &p.samplerStates)) return false;
        }
        if (!Advance()) return false;
      }
      // The semicolon after a sampler is optional, with or without braces; all other parameters
      // need it.
      if (Is(";") && !Advance()) return false;
    } else if (!Expect(";")) {
      return false;
    }
    file_->parameters.push_back(std::move(p));
    return true;
  }

  bool GlslBlock() {
    Block b;
    if (!Advance() || !Name(&b.name)) return false;
    if (Find(file_->blocks, b.name)) return Fail("GLSL block " + b.name + " declared twice");
    // The lexer has already turned the braces and everything between them into one token, so
    // anything else here means the block is missing.
    if (tok_.kind != Tok::Code) return Fail("expected {{ GLSL }} after glsl " + b.name);
    b.line = tok_.line;
    b.code = tok_.text;
    file_->blocks.push_back(std::move(b));
    return Advance();
  }

  // Reads a parenthesised list of names; an empty "()" and a comma before the closing parenthesis
  // are accepted.
  bool NameList(std::vector<std::string>* out) {
    if (!Expect("(")) return false;
    while (!Is(")")) {
      std::string name;
      if (!Name(&name)) return false;
      out->push_back(name);
      if (Is(",")) {
        if (!Advance()) return false;
      } else if (!Is(")")) {
        return Fail("expected ',' or ')', found " + Found());
      }
    }
    return Advance();
  }

  bool StageSetting(Stage* stage, bool pixel) {
    // present doubles as the mark that this stage was already given in the pass.
    if (stage->present) return Fail(std::string(pixel ? "PixelShader" : "VertexShader") + " set twice");
    if (!Advance() || !Expect("=") || !Name(&stage->block)) return false;
    stage->present = true;
    while (!Is(";")) {
      std::string word;
      const int at = tok_.line;
      if (!Name(&word)) return false;
      std::vector<std::string> names;
      if (!NameList(&names)) return false;
      if (word == "defines") {
        // Several defines(...) or inputs(...) options add up, while a later samplers(...) replaces
        // the earlier one.
        stage->defines.insert(stage->defines.end(), names.begin(), names.end());
      } else if (word == "inputs" && !pixel) {
        for (const std::string& n : names) {
          D3DXSEMANTIC s{};
          if (!ParseSemantic(n, &s)) return Fail("'" + n + "' is not a vertex input", at);
          // The test also covers names already taken from this list, so each usage and index pair
          // occurs once.
          for (const D3DXSEMANTIC& other : stage->inputs)
            if (other.Usage == s.Usage && other.UsageIndex == s.UsageIndex)
              return Fail("vertex input " + n + " listed twice", at);
          stage->inputs.push_back(s);
        }
        if (stage->inputs.size() > 64) return Fail("more than 64 vertex inputs", at);
      } else if (word == "samplers" && pixel) {
        // The order matters: the position in this list becomes the texture stage and the number of
        // the GLSL uniform.
        stage->samplers = names;
        if (names.size() > 8) return Fail("a pass samples at most 8 textures", at);
      } else {
        return Fail("unknown shader option '" + word + "'", at);
      }
    }
    return Advance();
  }

  bool PassDeclaration() {
    Pass pass;
    pass.line = tok_.line;
    if (file_->techniques.empty()) return Fail("pass before any technique");
    if (!Advance() || !Name(&pass.name)) return false;
    // The reference stays valid to the end of the method because nothing is added to the technique
    // list meanwhile.
    Technique& technique = file_->techniques.back();
    if (Find(technique.passes, pass.name)) return Fail("pass " + pass.name + " declared twice", pass.line);
    if (!Annotations(&pass.annotations) || !Expect("{")) return false;
    while (!Is("}")) {
      if (tok_.kind == Tok::Ident && tok_.text == "VertexShader") {
        if (!StageSetting(&pass.vertex, false)) return false;
      } else if (tok_.kind == Tok::Ident && tok_.text == "PixelShader") {
        if (!StageSetting(&pass.pixel, true)) return false;
      } else if (tok_.kind == Tok::End) {
        return Fail("pass " + pass.name + " is not closed", pass.line);
      } else if (!States(RenderStates(), "render state", &pass.states)) {
        return false;
      }
    }
    if (!Advance()) return false;
    // The pass is added only when complete, so the duplicate test above never meets the pass
    // itself.
    technique.passes.push_back(std::move(pass));
    return true;
  }

  // What can only be checked once the whole file is read: every name a pass or sampler uses exists.
  bool Check() {
    // Covers both ways of naming a texture, since each fills p.texture; a sampler without one is
    // allowed.
    for (const Parameter& p : file_->parameters) {
      if (p.texture.empty()) continue;
      const Parameter* t = Find(file_->parameters, p.texture);
      if (!t || (t->type != D3DXPT_TEXTURE && t->type != D3DXPT_TEXTURE2D && t->type != D3DXPT_TEXTURECUBE))
        return Fail("sampler " + p.name + " reads " + p.texture + ", which is no texture parameter", p.line);
    }
    for (const Technique& t : file_->techniques)
      for (const Pass& pass : t.passes) {
        for (const Stage* stage : {&pass.vertex, &pass.pixel})
          if (stage->present && !Find(file_->blocks, stage->block))
            return Fail("pass " + pass.name + " uses the undeclared GLSL block " + stage->block, pass.line);
        // Effect's Begin, BeginPass and Upload use the sampler they look up without a null test,
        // so this check must stay in place.
        for (const std::string& s : pass.pixel.samplers) {
          const Parameter* p = Find(file_->parameters, s);
          if (!p || (p->type != D3DXPT_SAMPLER2D && p->type != D3DXPT_SAMPLERCUBE))
            return Fail("pass " + pass.name + " samples " + s + ", which is no sampler", pass.line);
        }
      }
    return true;
  }

  Lexer lex_;
  File* file_;
  std::string* error_;
  Token tok_;
};

const char* Swizzle(UINT columns) {
  // Indexed directly by the column count, so it must not exceed 4; the types above have 1 to 4. A
  // full register needs no swizzle.
  static const char* swizzles[] = {"", ".x", ".xy", ".xyz", ""};
  return swizzles[columns];
}

// The GLSL type and the value of one element of a numeric parameter read from registers at r.
// base is the GLSL expression of that first register's index.
void Element(const Parameter& p, const std::string& c, const std::string& base, std::string* type, std::string* value) {
  // Builds the text of register i of the element. With c "vsC" and base "7 + 3 * i", reg(1) gives
  // "vsC[7 + 3 * i + 1]".
  auto reg = [&](int i) { return c + "[" + base + (i ? " + " + std::to_string(i) : "") + "]"; };
  const int r = 0;
  if (p.cls == D3DXPC_MATRIX_ROWS) {
    *type = p.columns == 4 && p.rows == 4 ? "mat4" : p.rows == 3 && p.columns == 3 ? "mat3" : "mat3x4";
    // Rows become GL columns: the GL matrix is the transpose, which is what mul(v, M) = M * v needs.
    if (p.rows == 3 && p.columns == 3) {
      *value = "mat3(" + reg(r) + ".xyz, " + reg(r + 1) + ".xyz, " + reg(r + 2) + ".xyz)";
    } else if (p.rows == 4 && p.columns == 3) {
      // float4x3: four rows of three; as a GL mat4x3 (four columns of three), M * v takes a vec4.
      *type = "mat4x3";
      *value = "mat4x3(" + reg(r) + ".xyz, " + reg(r + 1) + ".xyz, " + reg(r + 2) + ".xyz, " + reg(r + 3) + ".xyz)";
    } else {
      *value = "mat4(" + reg(r) + ", " + reg(r + 1) + ", " + reg(r + 2) + ", " + reg(r + 3) + ")";
    }
    return;
  }
  // Registers hold floats, so int and bool are converted back in GLSL; the stored values were
  // already made whole or 0 and 1 by WritePacked.
  if (p.type == D3DXPT_INT) {
    *type = "int";
    *value = "int(" + reg(r) + ".x)";
  } else if (p.type == D3DXPT_BOOL) {
    *type = "bool";
    *value = "(" + reg(r) + ".x != 0.0)";
  } else {
    // A float3 at register 7 of the vertex stage becomes type "vec3" and value "vsC[7].xyz".
    static const char* types[] = {"", "float", "vec2", "vec3", "vec4"};
    *type = types[p.columns];
    *value = reg(r) + Swizzle(p.columns);
  }
}

// Blocks every program of the effect is written with, whichever pass it serves: "shared" is the code
// several effects have in common, appended to each of them when they are built, "common" the
// effect's own.
bool EveryProgram(const Block& b) { return b.name == "shared" || b.name == "common"; }

// Whether the stage's code (its own block or those of every program) uses the identifier.
bool Mentions(const File& file, const std::string& block, const std::string& name) {
  // Whole words only: looking for Bone doesn't stop at Bones. The search reads plain text, so a
  // name in a GLSL comment counts as well, which at worst costs an unneeded array copy.
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (const Block& b : file.blocks) {
    if (b.name != block && !EveryProgram(b)) continue;
    for (size_t at = b.code.find(name); at != std::string::npos; at = b.code.find(name, at + 1)) {
      const size_t end = at + name.size();
      if ((at == 0 || !word(b.code[at - 1])) && (end >= b.code.size() || !word(b.code[end]))) return true;
    }
  }
  return false;
}

}  // namespace

bool Parse(const std::string& text, File* file, std::string* error) {
  *file = File{};
  // After a failure *file may hold the declarations read so far and should not be used. error must
  // not be null, as it is written without a test.
  return Parser(text, file, error).Run();
}

std::string StageSource(const File& file, const Pass& pass, bool pixel, const std::vector<int>& registers,
                        const std::vector<std::string>& macros) {
  const Stage& stage = pixel ? pass.pixel : pass.vertex;
  // The registers are reached through an array named vsC or psC, which the generated text uses
  // without declaring it.
  const std::string c = pixel ? "psC" : "vsC";
  const int limit = pixel ? 224 : 256;
  std::string out;
  // D3DXGetShaderInputSemantics reads this line back from the function.
  if (!pixel) {
    // Must stay the very first text, because the reader compares from position 0. POSITION with
    // TEXCOORD1 gives "//inputs 0.0 5.1".
    out += "//inputs";
    for (const D3DXSEMANTIC& s : stage.inputs)
      out += " " + std::to_string(s.Usage) + "." + std::to_string(s.UsageIndex);
    out += "\n";
  }
  // The caller's macros and the pass's defines come ahead of all GLSL, so the blocks can test them
  // with #if or #ifdef.
  for (const std::string& m : macros) out += "#define " + m + "\n";
  for (const std::string& d : stage.defines) out += "#define " + d + " 1\n";
  out += "#define mul(v, M) ((M) * (v))\n";
  // Arrays cannot be macros (GLSL indexes them), so they are globals filled before main runs.
  std::string fill;
  for (size_t i = 0; i < file.parameters.size(); ++i) {
    // A copy, since the name may be changed below for the generated code only.
    Parameter p = file.parameters[i];
    if (!p.IsNumeric() || registers[i] < 0) continue;
    // GLSL reserves names beginning with gl_; such a parameter keeps its name for the program and
    // is known to the code as fx_<name>.
    if (p.name.compare(0, 3, "gl_") == 0) p.name = "fx_" + p.name;
    // A parameter must fit completely: a float4x4 at register 222 would end at 226, beyond the
    // pixel stage's 224, so pixel code gets no such name while vertex code still does.
    if (registers[i] + static_cast<int>(RegisterCount(p)) > limit) continue;  // beyond this stage's registers
    std::string type, value;
    // A single value becomes a macro, which costs nothing where it isn't used. A float at register
    // 5 gives "#define Name (vsC[5].x)".
    if (!p.elements) {
      Element(p, c, std::to_string(registers[i]), &type, &value);
      out += "#define " + p.name + " (" + value + ")\n";
      continue;
    }
    // Copying an array costs every invocation, so only a stage whose code names it gets one.
    if (!Mentions(file, stage.block, p.name)) continue;
    // Element i starts rows * i registers further on.
    const std::string count = std::to_string(p.elements);
    // For a float4x3 array at register 10 the base is "10 + 4 * i", so element 2 starts at
    // register 18.
    Element(p, c, std::to_string(registers[i]) + " + " + std::to_string(p.rows) + " * i", &type, &value);
    out += type + " " + p.name + "[" + count + "];\n";
    // The loops are collected here and written into main further down, because the elements have
    // to be assigned before any effect code runs.
    fill += "  for (int i = 0; i < " + count + "; ++i) " + p.name + "[i] = " + value + ";\n";
  }
  if (pixel) {
    for (size_t i = 0; i < stage.samplers.size(); ++i) {
      // Stage i gets the uniform s<i>, and the macro lets the code keep using the sampler's own
      // name. For SamplerA listed first this writes "uniform sampler2D s0;" and "#define SamplerA
      // s0".
      const std::string unit = "s" + std::to_string(i);
      bool cube = false;
      for (const Parameter& p : file.parameters)
        if (p.name == stage.samplers[i]) cube = p.type == D3DXPT_SAMPLERCUBE;
      out += std::string("uniform ") + (cube ? "samplerCube " : "sampler2D ") + unit + ";\n";
      out += "#define " + stage.samplers[i] + " " + unit + "\n";
    }
  }
  // Going by name first puts "shared" ahead of "common" whatever their order in the file, so
  // "common" can use what "shared" declares.
  for (const char* every : {"shared", "common"})
    for (const Block& b : file.blocks)
      if (b.name == every) out += "#line " + std::to_string(b.line) + "\n" + b.code + "\n";
  for (const Block& b : file.blocks)
    if (b.name == stage.block && !EveryProgram(b)) {
      // The block's own main is renamed to orvEffectMain so that the wrapper below can fill the
      // arrays and then call it. The wrapper is in turn compiled as orvShaderMain, which is
      // therefore the entry point of the finished text.
      out += "#undef main\n#define main orvEffectMain\n";
      // The #line directive ties the compiler's messages to lines of the effect text, not to those
      // of the generated program.
      out += "#line " + std::to_string(b.line) + "\n" + b.code + "\n";
      out += "#undef main\n#define main orvShaderMain\n";
      out += "void main() {\n" + fill + "  orvEffectMain();\n}\n";
    }
  return out;
}

}  // namespace orv::fx
