// What the GL files of the Direct3D stand-in share: the GL entry points and the translation of
// Direct3D's enumerations into GL's.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "platform/d3d9/d3d9_internal.h"

#ifndef GL_COMPRESSED_RGBA_S3TC_DXT1_EXT
#define GL_COMPRESSED_RGBA_S3TC_DXT1_EXT 0x83F1
#define GL_COMPRESSED_RGBA_S3TC_DXT3_EXT 0x83F2
#define GL_COMPRESSED_RGBA_S3TC_DXT5_EXT 0x83F3
#endif

namespace orv_d3d9 {

struct GlFormat {
  GLenum internal = 0, format = 0, type = 0, compressed = 0;
  GLint swizzle[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
};
GlFormat GlFormatOf(D3DFORMAT f);
GLenum GlCompare(DWORD f);
GLenum GlBlend(DWORD b);
GLenum GlBlendOp(DWORD op);
GLenum GlStencilOp(DWORD op);
GLenum GlAddress(DWORD a);
GLenum GlPrimitive(D3DPRIMITIVETYPE type);

}  // namespace orv_d3d9
