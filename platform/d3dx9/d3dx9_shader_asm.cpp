// D3DXAssembleShader for pixel shaders: ps_1_1 to ps_2_0 assembly text becomes a shader function
// of this build (the GLSL fragment program in the blob the device's CreatePixelShader reads).
// Covered: arithmetic (mov add sub mul mad lrp dp3 dp4 cnd cmp, and for ps_2_0 min max rcp rsq exp
// log pow abs frc nrm crs dp2add sincos and the m*x* matrix products), texture sampling (tex and
// texcoord, texld and texcrd, texld/texldp/texldb), texkill, def, dcl, instruction modifiers
// (_x2 _x4 _x8 _d2 _d4 _d8 _sat _pp), source modifiers (negate, 1-, _bias, _bx2, _x2), swizzles
// and write masks. Anything else fails the assembly with a message; nothing is guessed.
// Pre-transformed draws carry one texture-coordinate set, so every t register reads it; v1 (the
// specular colour) is 0.
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "d3dx9_buffer.h"
#include "platform/d3dx9.h"

namespace {

// Listed in ascending order, but the code compares for equality and does not rank versions. Is1x
// treats anything other than k20 as ps_1_x, so a version added here also needs a row in LimitsOf,
// an entry in ParseVersion and a look at each Is1x branch.
enum class Version { k11, k12, k13, k14, k20 };

enum class RegType { kTemp, kConst, kTexture, kColor, kSampler, kOutput };

struct Reg {
  RegType type = RegType::kTemp;
  int index = 0;
};

// A parsed read operand, filled by ParseSource and turned into GLSL text by Expr.
struct Source {
  Reg reg;
  std::string swizzle;  // four of "xyzw", or empty for none
  // Flags that Expr applies in a fixed order: bias, bx2, x2, then complement, then negate.
  // ParseSource sets at most one of negate and complement, since a token starts with either "1-"
  // or "-".
  bool negate = false, complement = false, bias = false, bx2 = false, x2 = false;
};

struct Dest {
  Reg reg;
  // Components in ascending xyzw order. The full mask is the default, and Write emits no selector
  // for it.
  std::string mask = "xyzw";
};

struct Limits {
  // Register counts, so a valid index runs from 0 to count - 1. A count of 0 means that the
  // register type does not exist in that version, and ParseReg then rejects any index of it.
  int temps, consts, textures, samplers, outputs;
};

Limits LimitsOf(Version v) {
  switch (v) {
    case Version::k11:
    case Version::k12:
    // ps_1_x has no s or oC registers as operands: the destination number of a texture instruction
    // picks the stage, and r0 is the result.
    case Version::k13: return {2, 8, 4, 0, 0};
    case Version::k14: return {6, 8, 6, 0, 0};
    case Version::k20: return {12, 32, 8, 8, 2};
  }
  return {0, 0, 0, 0, 0};
}

bool Is1x(Version v) { return v != Version::k20; }

std::string Lower(std::string s) {
  // The cast to unsigned char matters because tolower is undefined for negative char values other
  // than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Returns at least one part, so callers may read parts[0] without a check. Empty parts are kept:
// "r0,,r1" gives three, and the blank one is later reported as an empty operand.
std::vector<std::string> Split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Runs one step past the end so that the text after the last separator is pushed too.
  for (size_t i = 0; i <= s.size(); ++i)
    if (i == s.size() || s[i] == separator) {
      parts.push_back(Trim(s.substr(start, i - start)));
      start = i + 1;
    }
  return parts;
}

// A GLSL float literal that reads back as the same float.
std::string Literal(float f) {
  char text[48];
  // Nine significant digits are enough to round-trip any 32-bit float, so 0.1f becomes
  // 0.100000001.
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
  std::string s = text;
  // A bare "1" would be an integer literal in GLSL, so it becomes "1.0", while "1e+10" stays as it
  // is. The n in the search set keeps "inf" and "nan" free of the suffix, so the next test can
  // recognise them and replace them with 0.0.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  if (s == "inf" || s == "-inf" || s.find("nan") != std::string::npos) return "0.0";
  return s;
}

// Translates in a single pass. Run splits the text into lines, takes the version from the first
// non-empty one and hands the rest to Instruction, which appends GLSL statements to body_. Glsl
// and SamplerNames read the collected state, so they are meaningful only after Run has returned
// true.
class Assembler {
 public:
  Assembler(const char* text, size_t length) : text_(text, length) {}

  // Stops at the first failing line, with the message left in Error. The closing checks demand a
  // result: r0 for ps_1_x, oC0 for ps_2_0. A write to a single component is enough to satisfy
  // them.
  bool Run() {
    if (!SplitLines()) return false;
    // The loop counter is a member because Fail takes the line number from it.
    for (line_ = 0; line_ < lines_.size(); ++line_) {
      if (lines_[line_].empty()) continue;
      if (!haveVersion_) {
        if (!ParseVersion(lines_[line_])) return false;
        continue;
      }
      if (!Instruction(lines_[line_])) return false;
    }
    if (!haveVersion_) return Fail("no shader version (ps_1_1 to ps_2_0)");
    if (Is1x(version_) && !wroteR0_) return Fail("r0 is never written");
    if (!Is1x(version_) && !wroteOutput_[0]) return Fail("oC0 is never written");
    return true;
  }

  // Builds the whole fragment program around body_. Registers become zeroed local variables, so
  // reading one before it is written gives 0. vTexCoord, vColor, psC and the oColor outputs are
  // used without being declared here, so whatever compiles this text has to supply them.
  std::string Glsl() const {
    std::string out;
    // The set iterates in ascending order, the same order SamplerNames returns, so declarations
    // and names line up.
    for (int s : samplers_) out += "uniform sampler2D s" + std::to_string(s) + ";\n";
    out += "void main() {\n";
    const Limits l = LimitsOf(version_);
    for (int i = 0; i < l.temps; ++i) out += "  vec4 r" + std::to_string(i) + " = vec4(0.0);\n";
    for (int i = 0; i < l.textures; ++i)
      out += "  vec4 t" + std::to_string(i) + (textureHoldsCoords_ ? " = vTexCoord;\n" : " = vec4(0.0);\n");
    out += "  vec4 v1 = vec4(0.0);\n";
    for (int i = 0; i < l.outputs; ++i) out += "  vec4 oC" + std::to_string(i) + " = vec4(0.0);\n";
    // Values from def become local constants ahead of the body, which is why Def refuses a
    // register that the body has already read.
    for (const auto& [index, value] : defs_) {
      out += "  const vec4 k" + std::to_string(index) + " = vec4(";
      for (int i = 0; i < 4; ++i) out += (i ? ", " : "") + Literal(value[i]);
      out += ");\n";
    }
    // Scratch vector through which Write passes each result.
    out += "  vec4 orvT;\n";
    out += body_;
    // The output is copied once at the end, so the body can read and rewrite r0 freely before its
    // final value becomes the colour.
    if (Is1x(version_)) {
      out += "  oColor0 = r0;\n";
    } else {
      for (int i = 0; i < l.outputs; ++i)
        if (wroteOutput_[i]) out += "  oColor" + std::to_string(i) + " = oC" + std::to_string(i) + ";\n";
    }
    out += "}\n";
    return out;
  }

  std::vector<std::string> SamplerNames() const {
    std::vector<std::string> names;
    for (int s : samplers_) names.push_back("s" + std::to_string(s));
    return names;
  }
  const std::string& Error() const { return error_; }

 private:
  // Keeps the first message and ignores later ones, so the most specific error survives when
  // callers fail in turn. It returns false so that a parser can end with "return Fail(...)".
  bool Fail(const std::string& message) {
    if (error_.empty()) error_ = "line " + std::to_string(line_ + 1) + ": " + message;
    return false;
  }

  // Lines without comments; block comments may span lines.
  bool SplitLines() {
    std::string current;
    bool inBlock = false;
    for (size_t i = 0; i < text_.size(); ++i) {
      const char c = text_[i];
      if (inBlock) {
        if (c == '*' && i + 1 < text_.size() && text_[i + 1] == '/') {
          inBlock = false;
          ++i;
        } else if (c == '\n') {
          // Newlines inside a block comment still push a line, which keeps indexes in lines_ equal
          // to the source line numbers used in messages.
          lines_.push_back(Trim(current));
          current.clear();
        }
        continue;
      }
      if (c == '/' && i + 1 < text_.size() && text_[i + 1] == '*') {
        inBlock = true;
        ++i;
        continue;
      }
      if (c == ';' || (c == '/' && i + 1 < text_.size() && text_[i + 1] == '/')) {
        while (i < text_.size() && text_[i] != '\n') ++i;
        // Steps back so that the loop's own increment lands on the newline, which then ends the
        // line in the normal way.
        --i;
        continue;
      }
      if (c == '\n') {
        lines_.push_back(Trim(current));
        current.clear();
        continue;
      }
      // A terminator counted in the caller's length ends the text here instead of becoming part of
      // the last line.
      if (c == '\0') break;
      current += c;
    }
    lines_.push_back(Trim(current));
    // Points the error below at the last line. Run sets line_ back to 0 before it parses.
    line_ = lines_.size() - 1;
    if (inBlock) return Fail("unterminated comment");
    return true;
  }

  // The whole line must be the version token. Dots count as underscores, so "ps.1.1" and "PS_1_1"
  // both select ps_1_1.
  bool ParseVersion(const std::string& line) {
    std::string v = Lower(line);
    for (char& c : v)
      if (c == '.') c = '_';
    static const std::map<std::string, Version> kVersions = {{"ps_1_1", Version::k11},
                                                             {"ps_1_2", Version::k12},
                                                             {"ps_1_3", Version::k13},
                                                             {"ps_1_4", Version::k14},
                                                             {"ps_2_0", Version::k20}};
    auto found = kVersions.find(v);
    if (found == kVersions.end()) return Fail("unsupported shader version '" + line + "'");
    version_ = found->second;
    haveVersion_ = true;
    // Decides what a t register is. From ps_1_4 on it is a read-only coordinate input. In ps_1_1
    // to ps_1_3 it starts at 0 and is filled by tex or texcoord, so ParseDest allows writing it.
    textureHoldsCoords_ = version_ == Version::k14 || version_ == Version::k20;
    return true;
  }

  // Splits a token into letters and a decimal index and checks the index against the version's
  // limits. The token must already be lower case, hence "oc" for the colour outputs, and must
  // carry no selector or modifier.
  bool ParseReg(const std::string& token, Reg* reg) {
    std::string name;
    size_t i = 0;
    while (i < token.size() && std::isalpha(static_cast<unsigned char>(token[i]))) name += token[i++];
    const std::string digits = token.substr(i);
    // At most three digits are accepted, which keeps the atoi below far from overflow. Signs and
    // trailing characters are refused too, so the index cannot be negative.
    if (name.empty() || digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return Fail("bad register '" + token + "'");
    const int index = std::atoi(digits.c_str());
    const Limits l = LimitsOf(version_);
    int limit = 0;
    if (name == "r") {
      reg->type = RegType::kTemp, limit = l.temps;
    } else if (name == "c") {
      reg->type = RegType::kConst, limit = l.consts;
    } else if (name == "t") {
      reg->type = RegType::kTexture, limit = l.textures;
    } else if (name == "v") {
      // Two colour registers exist in each supported version, so the count is not part of Limits.
      reg->type = RegType::kColor, limit = 2;
    } else if (name == "s") {
      reg->type = RegType::kSampler, limit = l.samplers;
    } else if (name == "oc") {
      reg->type = RegType::kOutput, limit = l.outputs;
    } else {
      return Fail("unsupported register '" + token + "'");
    }
    if (index >= limit) return Fail("register '" + token + "' is out of range for this version");
    reg->index = index;
    return true;
  }

  // "xyzw"/"rgba" letters: a full swizzle of four (one to three letters repeat the last).
  bool ParseSwizzle(const std::string& text, std::string* out) {
    // Expects lower-case letters. "x" expands to "xxxx" and "xy" to "xyyy".
    if (text.empty() || text.size() > 4) return Fail("bad swizzle '." + text + "'");
    std::string s;
    for (char c : text) {
      const char* from = "xyzwrgba";
      const char* at = std::strchr(from, c);
      // strchr also matches the terminating zero of its string, so a zero character has to be
      // refused separately.
      if (!at || c == '\0') return Fail("bad swizzle '." + text + "'");
      // Both letter sets map to the same positions: g is at index 5, and 5 % 4 = 1 gives y.
      s += "xyzw"[(at - from) % 4];
    }
    while (s.size() < 4) s += s.back();
    *out = s;
    return true;
  }

  bool ParseMask(const std::string& text, std::string* out) {
    std::string s;
    int last = -1;
    for (char c : text) {
      const char* from = "xyzwrgba";
      const char* at = std::strchr(from, c);
      if (!at || c == '\0') return Fail("bad write mask '." + text + "'");
      const int component = static_cast<int>((at - from) % 4);
      // Components must strictly ascend, which rules out both repeats and reordering: "xz" passes,
      // "zx" and "xx" fail. Mixed sets are accepted, so "xg" becomes "xy".
      if (component <= last) return Fail("bad write mask '." + text + "'");
      last = component;
      s += "xyzw"[component];
    }
    if (s.empty()) return Fail("empty write mask");
    *out = s;
    return true;
  }

  // Peels the operand from the outside in: the leading "1-" or "-", then the selector after the
  // dot, then the modifier after an underscore. What remains must be a bare register.
  bool ParseSource(std::string token, Source* src) {
    token = Lower(token);
    // Drops inner blanks as well, so "1 - r0" is recognised by the prefix test below.
    token.erase(std::remove_if(token.begin(), token.end(), [](unsigned char c) { return std::isspace(c) != 0; }),
                token.end());
    if (token.rfind("1-", 0) == 0) {
      if (!Is1x(version_)) return Fail("the 1- modifier needs ps_1_x");
      src->complement = true;
      token = Trim(token.substr(2));
    } else if (!token.empty() && token[0] == '-') {
      src->negate = true;
      token = Trim(token.substr(1));
    }
    std::string swizzle;
    const size_t dot = token.find('.');
    if (dot != std::string::npos) {
      swizzle = token.substr(dot + 1);
      token = token.substr(0, dot);
    }
    // A modifier may stand before or after the selector: r0_bx2.a or r0.a_bx2.
    for (std::string* part : {&token, &swizzle}) {
      // For r0_bx2.a the underscore is found in the register half, for r0.a_bx2 in the selector
      // half. Cutting it off leaves "r0" and "a" in both cases.
      const size_t under = part->find('_');
      if (under == std::string::npos) continue;
      const std::string modifier = part->substr(under + 1);
      *part = part->substr(0, under);
      if (!Is1x(version_)) return Fail("source modifier '_" + modifier + "' needs ps_1_x");
      if (modifier == "bias") {
        src->bias = true;
      } else if (modifier == "bx2") {
        src->bx2 = true;
      } else if (modifier == "x2" && version_ == Version::k14) {
        src->x2 = true;
      } else {
        return Fail("unsupported source modifier '_" + modifier + "'");
      }
    }
    if (!ParseReg(token, &src->reg)) return false;
    if (src->reg.type == RegType::kOutput || src->reg.type == RegType::kSampler)
      return Fail("register '" + token + "' cannot be read here");
    if (!swizzle.empty() && !ParseSwizzle(swizzle, &src->swizzle)) return false;
    Used(src->reg);
    return true;
  }

  // Cuts off the write mask, then checks that the register may be written. Constants, colours and
  // samplers are refused in each version, and t registers wherever they hold coordinates.
  bool ParseDest(std::string token, Dest* dst) {
    token = Lower(Trim(token));
    const size_t dot = token.find('.');
    if (dot != std::string::npos) {
      if (!ParseMask(token.substr(dot + 1), &dst->mask)) return false;
      token = token.substr(0, dot);
    }
    if (!ParseReg(token, &dst->reg)) return false;
    const RegType t = dst->reg.type;
    const bool writable =
        t == RegType::kTemp || t == RegType::kOutput || (t == RegType::kTexture && !textureHoldsCoords_);
    if (!writable) return Fail("register '" + token + "' cannot be written");
    return true;
  }

  void Used(const Reg& reg) {
    if (reg.type == RegType::kSampler) samplers_.insert(reg.index);
  }

  // Gives the GLSL spelling of a register. A constant set by def reads the local k variable, and
  // any other constant reads the psC array, so the text depends on which defs have been seen so
  // far.
  std::string Name(RegType type, int index) const {
    switch (type) {
      case RegType::kTemp: return "r" + std::to_string(index);
      case RegType::kConst:
        return defs_.count(index) ? "k" + std::to_string(index) : "psC[" + std::to_string(index) + "]";
      case RegType::kTexture: return "t" + std::to_string(index);
      case RegType::kColor: return index == 0 ? "vColor" : "v1";
      case RegType::kSampler: return "s" + std::to_string(index);
      case RegType::kOutput: return "oC" + std::to_string(index);
    }
    return "vec4(0.0)";
  }

  // Each modifier wraps its result in parentheses, so the text can be put into a larger expression
  // without changing precedence. With r0 at 0.75, "-r0_bx2" computes 2.0 * (0.75 - 0.5) = 0.5 and
  // then negates it to -0.5.
  std::string Expr(const Source& s) const {
    std::string e = Name(s.reg.type, s.reg.index);
    if (!s.swizzle.empty() && s.swizzle != "xyzw") e += "." + s.swizzle;
    if (s.bias) e = "(" + e + " - 0.5)";
    if (s.bx2) e = "(2.0 * (" + e + " - 0.5))";
    if (s.x2) e = "(2.0 * " + e + ")";
    if (s.complement) e = "(1.0 - " + e + ")";
    if (s.negate) e = "(-" + e + ")";
    return e;
  }

  // The scalar a single-component instruction reads: the replicated component, or w.
  std::string Scalar(const Source& s) const { return "(" + Expr(s) + ").w"; }

  void Emit(const std::string& statement) { body_ += "  " + statement + "\n"; }

  // Common end of the instructions that write a register. The value must be a vec4 expression,
  // because it is stored in orvT and the mask then picks components from there. Scaling comes
  // before saturation: 0.75 with _x2_sat becomes 1.5 and is clamped to 1.0.
  bool Write(const Dest& d, const std::string& value, float scale, bool saturate) {
    std::string v = value;
    if (scale != 1.0f) v = "(" + v + ") * " + Literal(scale);
    if (saturate) v = "clamp(" + v + ", 0.0, 1.0)";
    Emit("orvT = " + v + ";");
    const std::string name = Name(d.reg.type, d.reg.index);
    Emit(name + (d.mask == "xyzw" ? "" : "." + d.mask) + " = orvT" + (d.mask == "xyzw" ? "" : "." + d.mask) + ";");
    if (d.reg.type == RegType::kTemp && d.reg.index == 0) wroteR0_ = true;
    // The index fits the two-element array because ParseReg limits oC registers to two.
    if (d.reg.type == RegType::kOutput) wroteOutput_[d.reg.index] = true;
    return true;
  }

  // Stores the value for Glsl and emits nothing into the body.
  bool Def(const std::vector<std::string>& operands) {
    if (operands.size() != 5) return Fail("def takes a register and four values");
    Reg reg;
    if (!ParseReg(Lower(operands[0]), &reg)) return false;
    if (reg.type != RegType::kConst) return Fail("def needs a constant register");
    std::array<float, 4> value{};
    for (int i = 0; i < 4; ++i) {
      std::string t = operands[static_cast<size_t>(i) + 1];
      // Accepts a C-style suffix such as "0.5f", which strtof would otherwise leave unread and so
      // trip the check below.
      if (!t.empty() && (t.back() == 'f' || t.back() == 'F')) t.pop_back();
      char* end = nullptr;
      value[static_cast<size_t>(i)] = std::strtof(t.c_str(), &end);
      // The parse must consume the whole text. The separate empty test is needed for an operand
      // that was just "f", where strtof reads nothing yet stops at the terminator.
      if (t.empty() || *end != '\0') return Fail("bad constant '" + operands[static_cast<size_t>(i) + 1] + "'");
    }
    // On a first def, Name gives the psC form, so this looks for an earlier read that was emitted
    // as a psC element. The closing bracket keeps psC[1] from matching psC[10]. Without the check,
    // reads before and after the def would use different values.
    if (body_.find(Name(RegType::kConst, reg.index)) != std::string::npos)
      return Fail("def after the constant was read");
    defs_[reg.index] = value;
    return true;
  }

  // Declarations emit no code. For t and v registers the mask is checked and then dropped, since
  // the program gives them full vectors anyway.
  bool Dcl(const std::string& type, const std::vector<std::string>& operands) {
    if (Is1x(version_)) return Fail("dcl needs ps_2_0");
    if (operands.size() != 1) return Fail("dcl takes one register");
    std::string token = Lower(operands[0]);
    const size_t dot = token.find('.');
    std::string mask;
    if (dot != std::string::npos) {
      if (!ParseMask(token.substr(dot + 1), &mask)) return false;
      token = token.substr(0, dot);
    }
    Reg reg;
    if (!ParseReg(token, &reg)) return false;
    if (reg.type == RegType::kSampler) {
      if (type != "2d") return Fail("only 2D samplers are supported");
      // Kept apart from samplers_, so a sampler that is declared but not sampled gets no uniform
      // and no entry in the blob.
      declaredSamplers_.insert(reg.index);
      return true;
    }
    if ((reg.type != RegType::kTexture && reg.type != RegType::kColor) || !(type.empty() || type == "centroid"))
      return Fail("bad declaration");
    return true;
  }

  // Translates one line: splits off the opcode and operands, reads the modifiers from the opcode,
  // then dispatches. def and dcl go first because their suffixes and operands follow other rules.
  bool Instruction(std::string line) {
    if (!line.empty() && line[0] == '+') line = Trim(line.substr(1));  // co-issue: the same program order
    size_t space = 0;
    while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space]))) ++space;
    const std::string opcode = Lower(line.substr(0, space));
    const std::string rest = Trim(line.substr(space));
    std::vector<std::string> operands;
    if (!rest.empty()) operands = Split(rest, ',');
    for (const std::string& o : operands)
      if (o.empty()) return Fail("empty operand");

    // "mul_x2_sat" yields the operation "mul" and the modifiers "x2" and "sat".
    std::vector<std::string> parts = Split(opcode, '_');
    const std::string op = parts[0];
    if (op == "def") return parts.size() == 1 ? Def(operands) : Fail("bad instruction '" + opcode + "'");
    if (op == "dcl") return Dcl(parts.size() > 1 ? parts[1] : "", operands);
    float scale = 1.0f;
    bool saturate = false;
    for (size_t i = 1; i < parts.size(); ++i) {
      const std::string& m = parts[i];
      const bool scaleAllowed = Is1x(version_);
      if (m == "sat") {
        // The _pp branch that follows is empty on purpose: the hint is accepted for ps_2_0 and
        // changes nothing in the output.
        saturate = true;
      } else if (m == "pp" && !Is1x(version_)) {
      } else if (scaleAllowed && (m == "x2" || m == "x4" || m == "d2" || m == "d4")) {
        scale = m == "x2" ? 2.0f : m == "x4" ? 4.0f : m == "d2" ? 0.5f : 0.25f;
      } else if (scaleAllowed && version_ == Version::k14 && (m == "x8" || m == "d8")) {
        scale = m == "x8" ? 8.0f : 0.125f;
      } else {
        return Fail("unsupported instruction modifier '_" + m + "' on " + op);
      }
    }
    if (op == "nop") return operands.empty() ? true : Fail("nop takes no operands");
    // Emits nothing, so registers simply keep their values from one phase to the next.
    if (op == "phase") return version_ == Version::k14 && operands.empty() ? true : Fail("phase needs ps_1_4");

    // Texture instructions.
    if (op == "tex" || op == "texcoord") {
      if (Is1x(version_) && version_ != Version::k14) return TexOld(op, operands, scale, saturate);
      return Fail(op + " needs ps_1_1 to ps_1_3");
    }
    if (op == "texcrd") {
      if (version_ != Version::k14 || operands.size() != 2) return Fail("texcrd needs ps_1_4 and two operands");
      Dest d;
      Source s;
      if (!ParseDest(operands[0], &d) || !ParseSource(operands[1], &s)) return false;
      // Takes three components from the source and sets w to 1.0. Scale and saturation then apply
      // to w as well.
      return Write(d, "vec4((" + Expr(s) + ").xyz, 1.0)", scale, saturate);
    }
    if (op == "texkill") {
      if (operands.size() != 1) return Fail("texkill takes one register");
      Source s;
      if (!ParseSource(operands[0], &s)) return false;
      // ps_1_1 to ps_1_3 test the texture coordinates of the t register, not what it holds.
      const std::string tested = !textureHoldsCoords_ && s.reg.type == RegType::kTexture ? "vTexCoord" : Expr(s);
      // One negative component among x, y and z is enough to discard the pixel; exactly 0 keeps
      // it. The w component is not tested.
      Emit("if (any(lessThan((" + tested + ").xyz, vec3(0.0)))) discard;");
      return true;
    }
    if (op == "texld" || op == "texldp" || op == "texldb") return TexLoad(op, operands, scale, saturate);

    // Source operand count without the destination, and whether ps_1_x and ps_2_0 have the
    // instruction.
    struct Arity {
      int sources;
      bool in1x, in20;
    };
    static const std::map<std::string, Arity> kArithmetic = {
        {"mov", {1, true, true}},     {"add", {2, true, true}},     {"sub", {2, true, true}},
        {"mul", {2, true, true}},     {"mad", {3, true, true}},     {"lrp", {3, true, true}},
        {"dp3", {2, true, true}},     {"dp4", {2, true, true}},     {"cnd", {3, true, false}},
        {"cmp", {3, true, true}},     {"min", {2, false, true}},    {"max", {2, false, true}},
        {"rcp", {1, false, true}},    {"rsq", {1, false, true}},    {"exp", {1, false, true}},
        {"log", {1, false, true}},    {"pow", {2, false, true}},    {"abs", {1, false, true}},
        {"frc", {1, false, true}},    {"nrm", {1, false, true}},    {"crs", {2, false, true}},
        {"dp2add", {3, false, true}}, {"sincos", {1, false, true}}, {"m3x2", {2, false, true}},
        {"m3x3", {2, false, true}},   {"m3x4", {2, false, true}},   {"m4x3", {2, false, true}},
        {"m4x4", {2, false, true}},
    };
    auto found = kArithmetic.find(op);
    if (found == kArithmetic.end()) return Fail("unsupported instruction '" + op + "'");
    const Arity& a = found->second;
    if (!(Is1x(version_) ? a.in1x : a.in20)) return Fail("instruction '" + op + "' is not in this version");
    // The table treats ps_1_x as one group, so the two instructions that ps_1_1 lacks are refused
    // here.
    if ((op == "dp4" || op == "cmp") && (version_ == Version::k11)) return Fail(op + " needs ps_1_2 or later");
    int sources = a.sources;
    // sincos of ps_2_0 names two constant registers of coefficients that the result does not need.
    if (op == "sincos" && operands.size() == 4) sources = 3;
    if (static_cast<int>(operands.size()) != sources + 1)
      return Fail(op + " takes " + std::to_string(a.sources + 1) + " operands");
    Dest d;
    if (!ParseDest(operands[0], &d)) return false;
    std::vector<Source> s(static_cast<size_t>(sources));
    for (int i = 0; i < sources; ++i)
      if (!ParseSource(operands[static_cast<size_t>(i) + 1], &s[static_cast<size_t>(i)])) return false;
    // Operand texts may be pasted more than once, as nrm does with x. That is harmless because
    // they only read registers.
    const std::string x = Expr(s[0]);
    const std::string y = sources > 1 ? Expr(s[1]) : "";
    const std::string z = sources > 2 ? Expr(s[2]) : "";
    std::string v;
    // Each branch yields a vec4; scalar results are spread with vec4(). mix takes its weight last,
    // so lrp passes its operands in reverse: weight 0.25 between 1 and 0 gives mix(0, 1, 0.25) =
    // 0.25. cnd and cmp use the same form with weights of 0 or 1 per component, except that cnd
    // before ps_1_4 tests w alone. nrm scales w by the same factor as xyz. Names not matched here
    // are the matrix products.
    if (op == "mov")
      v = x;
    else if (op == "add")
      v = x + " + " + y;
    else if (op == "sub")
      v = x + " - " + y;
    else if (op == "mul")
      v = x + " * " + y;
    else if (op == "mad")
      v = x + " * " + y + " + " + z;
    else if (op == "lrp")
      v = "mix(" + z + ", " + y + ", " + x + ")";
    else if (op == "dp3")
      v = "vec4(dot((" + x + ").xyz, (" + y + ").xyz))";
    else if (op == "dp4")
      v = "vec4(dot(" + x + ", " + y + "))";
    else if (op == "cnd" && version_ == Version::k14)
      v = "mix(" + z + ", " + y + ", vec4(greaterThan(" + x + ", vec4(0.5))))";
    else if (op == "cnd")
      v = "((" + x + ").w > 0.5 ? " + y + " : " + z + ")";
    else if (op == "cmp")
      v = "mix(" + z + ", " + y + ", vec4(greaterThanEqual(" + x + ", vec4(0.0))))";
    else if (op == "min")
      v = "min(" + x + ", " + y + ")";
    else if (op == "max")
      v = "max(" + x + ", " + y + ")";
    else if (op == "rcp")
      v = "vec4(1.0 / " + Scalar(s[0]) + ")";
    else if (op == "rsq")
      v = "vec4(inversesqrt(abs(" + Scalar(s[0]) + ")))";
    else if (op == "exp")
      v = "vec4(exp2(" + Scalar(s[0]) + "))";
    else if (op == "log")
      v = "vec4(log2(abs(" + Scalar(s[0]) + ")))";
    else if (op == "pow")
      v = "vec4(pow(abs(" + Scalar(s[0]) + "), " + Scalar(s[1]) + "))";
    else if (op == "abs")
      v = "abs(" + x + ")";
    else if (op == "frc")
      v = "fract(" + x + ")";
    else if (op == "nrm")
      v = "(" + x + ") * inversesqrt(dot((" + x + ").xyz, (" + x + ").xyz))";
    else if (op == "crs")
      v = "vec4(cross((" + x + ").xyz, (" + y + ").xyz), 0.0)";
    else if (op == "dp2add")
      v = "vec4(dot((" + x + ").xy, (" + y + ").xy) + " + Scalar(s[2]) + ")";
    else if (op == "sincos")
      v = "vec4(cos(" + Scalar(s[0]) + "), sin(" + Scalar(s[0]) + "), 0.0, 0.0)";
    else
      return Matrix(op, d, s, scale, saturate);
    return Write(d, v, scale, saturate);
  }

  // m3x2, m3x3, m3x4, m4x3, m4x4: one dot product per row register following the second source.
  bool Matrix(const std::string& op, const Dest& d, const std::vector<Source>& s, float scale, bool saturate) {
    // The sizes come straight from the name: m4x3 has size 4 and 3 rows. This relies on the table
    // having let only the mNxM names through to here.
    const int size = op[1] - '0', rows = op[3] - '0';
    const Source& m = s[1];
    // The rows are named directly by register number below, so a modifier or swizzle on the matrix
    // would be lost without notice.
    if (m.negate || m.complement || m.bias || m.bx2 || m.x2 || !m.swizzle.empty())
      return Fail(op + ": the matrix takes no modifiers");
    const Limits l = LimitsOf(version_);
    const int limit = m.reg.type == RegType::kConst ? l.consts : m.reg.type == RegType::kTemp ? l.temps : l.textures;
    // Checks the last row: in ps_2_0 an m4x4 may start at c28, as 28 + 4 = 32, but not at c29.
    if (m.reg.index + rows > limit) return Fail(op + ": the matrix runs past the last register");
    const std::string part = size == 3 ? ".xyz" : "";
    std::string v = "vec4(";
    for (int i = 0; i < 4; ++i) {
      if (i) v += ", ";
      // Components beyond the row count are 0.0, so m3x2 without a mask clears z and w of the
      // destination.
      if (i < rows)
        v += "dot((" + Expr(s[0]) + ")" + part + ", " + Name(m.reg.type, m.reg.index + i) + part + ")";
      else
        v += "0.0";
    }
    return Write(d, v + ")", scale, saturate);
  }

  // ps_1_1 to ps_1_3: "tex t#" samples stage # at its coordinates; "texcoord t#" takes them.
  bool TexOld(const std::string& op, const std::vector<std::string>& operands, float scale, bool saturate) {
    if (operands.size() != 1) return Fail(op + " takes one register");
    Dest d;
    if (!ParseDest(operands[0], &d)) return false;
    if (d.reg.type != RegType::kTexture) return Fail(op + " writes a t register");
    if (op == "texcoord") return Write(d, "vec4(clamp(vTexCoord.xyz, 0.0, 1.0), 1.0)", scale, saturate);
    samplers_.insert(d.reg.index);
    return Write(d, "texture(s" + std::to_string(d.reg.index) + ", vTexCoord.xy)", scale, saturate);
  }

  // ps_1_4: "texld r#, src" samples stage # at src; ps_2_0: "texld dst, src, s#" (p: projected,
  // b: with the level bias in w).
  bool TexLoad(const std::string& op, const std::vector<std::string>& operands, float scale, bool saturate) {
    if (version_ == Version::k14) {
      if (op != "texld" || operands.size() != 2) return Fail("texld of ps_1_4 takes a register and coordinates");
      Dest d;
      Source s;
      if (!ParseDest(operands[0], &d) || !ParseSource(operands[1], &s)) return false;
      if (d.reg.type != RegType::kTemp) return Fail("texld writes an r register");
      if (s.reg.type != RegType::kTexture && s.reg.type != RegType::kTemp)
        return Fail("texld reads t or r coordinates");
      // As in the older form, the stage comes from the destination: "texld r2, t0" samples s2.
      samplers_.insert(d.reg.index);
      return Write(d, "texture(s" + std::to_string(d.reg.index) + ", (" + Expr(s) + ").xy)", scale, saturate);
    }
    if (version_ != Version::k20) return Fail(op + " needs ps_1_4 or ps_2_0");
    if (operands.size() != 3) return Fail(op + " takes a register, coordinates and a sampler");
    Dest d;
    Source s;
    Reg sampler;
    // The sampler goes through ParseReg rather than ParseSource, which refuses s registers as
    // readable operands.
    if (!ParseDest(operands[0], &d) || !ParseSource(operands[1], &s) || !ParseReg(Lower(operands[2]), &sampler))
      return false;
    if (sampler.type != RegType::kSampler) return Fail(op + ": the third operand must be a sampler");
    if (!declaredSamplers_.count(sampler.index))
      return Fail("sampler s" + std::to_string(sampler.index) + " is not declared");
    samplers_.insert(sampler.index);
    const std::string name = "s" + std::to_string(sampler.index);
    // The parentheses let a component selector follow whatever modifiers and swizzle Expr
    // produced.
    const std::string c = "(" + Expr(s) + ")";
    std::string v;
    // textureProj divides the coordinates by w, so (1, 0.5, 0, 2) samples at (0.5, 0.25). For
    // texldb, w is passed as the level bias argument instead.
    if (op == "texld")
      v = "texture(" + name + ", " + c + ".xy)";
    else if (op == "texldp")
      v = "textureProj(" + name + ", " + c + ")";
    else
      v = "texture(" + name + ", " + c + ".xy, " + c + ".w)";
    return Write(d, v, scale, saturate);
  }

  std::string text_;
  std::vector<std::string> lines_;
  size_t line_ = 0;
  bool haveVersion_ = false;
  Version version_ = Version::k20;
  bool textureHoldsCoords_ = true;
  std::map<int, std::array<float, 4>> defs_;
  // samplers_ holds those the code samples, declaredSamplers_ those named by dcl in ps_2_0.
  std::set<int> samplers_, declaredSamplers_;
  std::string body_;
  bool wroteR0_ = false;
  bool wroteOutput_[2] = {false, false};
  std::string error_;
};

// Layout: a 12-byte header with tag, total size and sampler count, then each sampler name with its
// terminator, then the GLSL source with its own. A reader must step over the counted names to
// reach the source, so the count and the names must agree.
std::vector<char> MakeBlob(const std::vector<std::string>& samplers, const std::string& source) {
  std::string body;
  for (const std::string& s : samplers) body += s + '\0';
  body += source + '\0';
  // Pads the body with zeros to a multiple of 4. One name "s0" and a 10-character source take 3 +
  // 11 = 14 bytes, rounded up to 16, for a blob of 28.
  std::vector<char> blob(12 + (body.size() + 3) / 4 * 4, '\0');
  const DWORD header[3] = {ORV_SHADER_TAG, static_cast<DWORD>(blob.size()), static_cast<DWORD>(samplers.size())};
  std::memcpy(blob.data(), header, sizeof header);
  std::memcpy(blob.data() + 12, body.data(), body.size());
  return blob;
}

// Hands text to the caller as a zero-terminated buffer. A caller that passed no error pointer just
// does not get the message.
void GiveText(const std::string& text, ID3DXBuffer** out) {
  if (!out) return;
  std::vector<char> bytes(text.begin(), text.end());
  bytes.push_back('\0');
  *out = OrvNewD3DXBuffer(std::move(bytes));
}

}  // namespace

HRESULT D3DXAssembleShader(LPCSTR source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors) {
  (void)include;
  (void)flags;
  // Both outputs are cleared before any check, so a failed call does not leave a stale pointer
  // behind.
  if (shader) *shader = nullptr;
  if (errors) *errors = nullptr;
  if (!source || !shader) return D3DERR_INVALIDCALL;
  // The first entry decides: an array holding just its null terminator counts as no macros and is
  // accepted.
  if (defines && defines->Name) {
    GiveText("macros are not supported", errors);
    return E_FAIL;
  }
  // The assembler copies the text, bounded by length, so the source need not be zero-terminated.
  Assembler assembler(source, length);
  if (!assembler.Run()) {
    GiveText(assembler.Error(), errors);
    return E_FAIL;
  }
  *shader = OrvNewD3DXBuffer(MakeBlob(assembler.SamplerNames(), assembler.Glsl()));
  return D3D_OK;
}
