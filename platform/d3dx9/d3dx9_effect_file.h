// The effect text format (".glfx") as parsed, before anything touches a device.
#pragma once

#include <string>
#include <vector>

#include "platform/d3dx9.h"

namespace orv::fx {

struct Annotation {
  std::string name;
  D3DXPARAMETER_TYPE type = D3DXPT_STRING;
  std::string text;           // string annotations
  std::vector<float> values;  // numeric and bool annotations
};

struct StateSetting {
  DWORD state;
  DWORD value;
};

struct Parameter {
  std::string name, semantic;
  D3DXPARAMETER_CLASS cls = D3DXPC_SCALAR;
  D3DXPARAMETER_TYPE type = D3DXPT_FLOAT;
  UINT rows = 1, columns = 1, elements = 0;  // elements 0: not an array
  std::vector<float> defaults;               // rows x columns per element, in order
  std::vector<Annotation> annotations;
  // Samplers: the texture parameter they read and their sampler states.
  std::string texture;
  std::vector<StateSetting> samplerStates;
  int line = 0;
  bool IsNumeric() const { return cls != D3DXPC_OBJECT; }
  UINT Count() const { return elements ? elements : 1; }
};

struct Block {
  std::string name, code;
  int line = 0;
};

struct Stage {
  bool present = false;
  std::string block;
  std::vector<std::string> defines;
  std::vector<D3DXSEMANTIC> inputs;   // vertex stage
  std::vector<std::string> samplers;  // pixel stage
};

struct Pass {
  std::string name;
  std::vector<Annotation> annotations;
  Stage vertex, pixel;
  std::vector<StateSetting> states;
  int line = 0;
};

struct Technique {
  std::string name;
  std::vector<Annotation> annotations;
  std::vector<Pass> passes;
};

struct File {
  std::string name;
  std::vector<Parameter> parameters;
  std::vector<Block> blocks;
  std::vector<Technique> techniques;
};

// Parses effect text; false with "line N: what" in *error at the first fault.
bool Parse(const std::string& text, File* file, std::string* error);

// The GLSL source of one stage of a pass, with the parameter declarations written from the
// parameter list; registers[i] is parameter i's first constant register (-1: none).
std::string StageSource(const File& file, const Pass& pass, bool pixel, const std::vector<int>& registers,
                        const std::vector<std::string>& macros);

// Constant registers a numeric parameter occupies (one per matrix row or vector, per element).
inline UINT RegisterCount(const Parameter& p) { return p.IsNumeric() ? p.rows * p.Count() : 0; }

}  // namespace orv::fx
