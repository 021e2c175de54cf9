// Pixel-shader assembly from scripts: any text either assembles into a well-formed shader blob or
// fails with a message; nothing else may happen.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/d3dx9.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ID3DXBuffer* code = nullptr;
  ID3DXBuffer* errors = nullptr;
  const HRESULT hr = D3DXAssembleShader(reinterpret_cast<const char*>(data), static_cast<UINT>(size), nullptr, nullptr,
                                        0, &code, &errors);
  if (SUCCEEDED(hr)) {
    if (!code || errors || code->GetBufferSize() < 12) std::abort();
    DWORD header[3];
    std::memcpy(header, code->GetBufferPointer(), sizeof header);
    if (header[0] != ORV_SHADER_TAG || header[1] != code->GetBufferSize()) std::abort();
  } else if (code || !errors) {
    std::abort();
  }
  if (code) code->Release();
  if (errors) errors->Release();
  return 0;
}
