// D3DX helper library stand-in: the math of d3dx9math.h, texture creation with D3DX's size rules,
// cube textures from DDS files in memory, and the effect interface the renderer wraps (effects
// themselves are built by the render manager's effect framework). Any thread may call these; the
// device they take is multithreaded.
#pragma once

#include "platform/d3d9.h"
#include "platform/d3dx9math.h"

#define D3DX_DEFAULT (static_cast<UINT>(-1))
#define D3DX_FROM_FILE (static_cast<UINT>(-3))

// A texture as asked for: no silent resizing, the level count clamped to the full chain
// (0 or D3DX_DEFAULT: the full chain).
HRESULT D3DXCreateTexture(IDirect3DDevice9* device, UINT width, UINT height, UINT mipLevels, DWORD usage,
                          D3DFORMAT format, D3DPOOL pool, IDirect3DTexture9** texture);
// A managed cube texture from a DDS cube map (all six faces, each with its mip levels) in DXT1-5 or
// 32-bit uncompressed pixels. Truncated or inconsistent files give D3DERR_INVALIDCALL.
HRESULT D3DXCreateCubeTextureFromFileInMemory(IDirect3DDevice9* device, const void* data, UINT size,
                                              IDirect3DCubeTexture9** texture);

// Effects.
using D3DXHANDLE = const char*;
enum D3DXPARAMETER_CLASS {
  D3DXPC_SCALAR = 0,
  D3DXPC_VECTOR = 1,
  D3DXPC_MATRIX_ROWS = 2,
  D3DXPC_MATRIX_COLUMNS = 3,
  D3DXPC_OBJECT = 4,
  D3DXPC_STRUCT = 5,
};
enum D3DXPARAMETER_TYPE {
  D3DXPT_VOID = 0,
  D3DXPT_BOOL = 1,
  D3DXPT_INT = 2,
  D3DXPT_FLOAT = 3,
  D3DXPT_STRING = 4,
  D3DXPT_TEXTURE = 5,
  D3DXPT_TEXTURE1D = 6,
  D3DXPT_TEXTURE2D = 7,
  D3DXPT_TEXTURE3D = 8,
  D3DXPT_TEXTURECUBE = 9,
  D3DXPT_SAMPLER = 10,
  D3DXPT_SAMPLER1D = 11,
  D3DXPT_SAMPLER2D = 12,
  D3DXPT_SAMPLER3D = 13,
  D3DXPT_SAMPLERCUBE = 14,
  D3DXPT_PIXELSHADER = 15,
  D3DXPT_VERTEXSHADER = 16,
};
struct D3DXPARAMETER_DESC {
  LPCSTR Name;
  LPCSTR Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
};
struct D3DXTECHNIQUE_DESC {
  LPCSTR Name;
  UINT Passes;
  UINT Annotations;
};
struct D3DXPASS_DESC {
  LPCSTR Name;
  UINT Annotations;
  const DWORD* pVertexShaderFunction;
  const DWORD* pPixelShaderFunction;
};
#define D3DXFX_DONOTSAVESTATE (1 << 0)
struct D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
};
struct D3DXSEMANTIC {
  UINT Usage;
  UINT UsageIndex;
};
struct D3DXMACRO {
  LPCSTR Name;
  LPCSTR Definition;
};
struct ID3DXInclude;
struct ID3DXEffectPool;

// A block of bytes handed out by D3DX (compilation errors here), zero-terminated when it is text.
struct ID3DXBuffer : IUnknown {
  virtual void* GetBufferPointer() = 0;
  virtual DWORD GetBufferSize() = 0;
};
using LPD3DXBUFFER = ID3DXBuffer*;

// The effect interface. Handles are D3DX's: a handle from a Get call, or a name in its place.
// Calls past the first block have failing defaults so that test doubles need spell out only the
// calls they answer; the effects D3DXCreateEffect makes answer all of them.
struct ID3DXEffect : IUnknown {
  virtual HRESULT OnLostDevice() = 0;
  virtual HRESULT OnResetDevice() = 0;
  virtual HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) = 0;
  virtual D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) = 0;
  virtual HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) = 0;
  virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
  virtual HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) = 0;

  virtual HRESULT GetDesc(D3DXEFFECT_DESC*) { return D3DERR_INVALIDCALL; }
  // Parameters in effect order (parent null: top-level parameters).
  virtual D3DXHANDLE GetParameter(D3DXHANDLE, UINT) { return nullptr; }
  virtual D3DXHANDLE GetParameterBySemantic(D3DXHANDLE, LPCSTR) { return nullptr; }
  virtual D3DXHANDLE GetTechnique(UINT) { return nullptr; }
  virtual D3DXHANDLE GetTechniqueByName(LPCSTR) { return nullptr; }
  virtual D3DXHANDLE GetPassByName(D3DXHANDLE, LPCSTR) { return nullptr; }
  // Annotations of a parameter, technique or pass.
  virtual D3DXHANDLE GetAnnotation(D3DXHANDLE, UINT) { return nullptr; }
  virtual D3DXHANDLE GetAnnotationByName(D3DXHANDLE, LPCSTR) { return nullptr; }
  virtual HRESULT GetString(D3DXHANDLE, LPCSTR*) { return D3DERR_INVALIDCALL; }
  virtual HRESULT GetValue(D3DXHANDLE, void*, UINT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT GetTexture(D3DXHANDLE, IDirect3DBaseTexture9**) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetValue(D3DXHANDLE, const void*, UINT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetFloat(D3DXHANDLE, FLOAT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetFloatArray(D3DXHANDLE, const FLOAT*, UINT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetInt(D3DXHANDLE, INT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetVector(D3DXHANDLE, const D3DXVECTOR4*) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetMatrix(D3DXHANDLE, const D3DXMATRIX*) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetMatrixArray(D3DXHANDLE, const D3DXMATRIX*, UINT) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetTexture(D3DXHANDLE, IDirect3DBaseTexture9*) { return D3DERR_INVALIDCALL; }
  virtual HRESULT SetTechnique(D3DXHANDLE) { return D3DERR_INVALIDCALL; }
  virtual D3DXHANDLE GetCurrentTechnique() { return nullptr; }
  // Begin answers the current technique's pass count; flags 0 saves the states its passes set
  // (and the shaders, textures and sampler states they bind) for End to restore.
  virtual HRESULT Begin(UINT*, DWORD) { return D3DERR_INVALIDCALL; }
  virtual HRESULT BeginPass(UINT) { return D3DERR_INVALIDCALL; }
  // Sends the parameters set since BeginPass (or the last commit) to the device.
  virtual HRESULT CommitChanges() { return D3DERR_INVALIDCALL; }
  virtual HRESULT EndPass() { return D3DERR_INVALIDCALL; }
  virtual HRESULT End() { return D3DERR_INVALIDCALL; }
};
using LPD3DXEFFECT = ID3DXEffect*;

// Shader functions in this build are our own blobs: the DWORD tag ORV_SHADER_TAG, the byte size of
// the whole blob, the sampler count, then the sampler names, each zero-terminated, packed.
#ifndef ORV_SHADER_TAG
#define ORV_SHADER_TAG MAKEFOURCC('O', 'R', 'V', 'S')
#endif
// The names of the samplers a shader function uses (at most 16; samplers may be null to count).
HRESULT D3DXGetShaderSamplers(const DWORD* function, LPCSTR* samplers, UINT* count);
// The vertex inputs a vertex shader function reads, in the order its effect file lists them (at
// most 64; semantics may be null to count). Functions that list none answer 0 inputs.
HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count);

// Pixel-shader assembly (ps_1_1 to ps_2_0: arithmetic, texture sampling, texkill, def and dcl,
// instruction and source modifiers, swizzles, write masks) becomes a shader function of this build
// that CreatePixelShader takes. Text that does not assemble, or uses what is not supported (vertex
// shaders, later versions, macros, the preprocessor), gives E_FAIL and, when errors is given, the
// message with its line number. length counts the bytes of source; include and flags are ignored.
HRESULT D3DXAssembleShader(LPCSTR source, UINT length, const D3DXMACRO* defines, ID3DXInclude* include, DWORD flags,
                           ID3DXBuffer** shader, ID3DXBuffer** errors);

// An effect from our own effect text (".glfx", see platform/d3dx9/d3dx9_effect.cpp for the
// format): parameters, samplers, GLSL blocks, techniques and passes; every pass's programs are
// compiled on the device. Macros become #defines of every program; include and pool must be null.
// On failure *errors (when given) receives the messages, each led by its line number.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* data, UINT size, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors);
