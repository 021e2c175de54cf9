// The D3DX buffer the stand-in hands out (compiled shaders, error messages): bytes owned by a
// reference-counted object, freed by its last Release.
#pragma once

#include <vector>

#include "platform/d3dx9.h"

ID3DXBuffer* OrvNewD3DXBuffer(std::vector<char> bytes);
