// ACT1 files of any content must load or fail without reading outside the input, leaking, or
// building a layer tree with a cycle; a document that loads must also clone and write.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "act/doc/act.h"
#include "framework/io/bounded_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  BoundedReader stream(data, size);
  CAct act;
  if (!ReadActStream(stream, &act)) {
    if (!act.layers.empty() || !act.resources.empty()) __builtin_trap();  // a failed read leaves nothing
    return 0;
  }
  for (CActLayer* layer : act.layers) {
    float x, y, z;
    layer->GetWorldPosition(&x, &y, &z);  // ends only when the links form a forest
    layer->SetFrame(static_cast<std::int32_t>(size), act.resources);
  }
  std::unique_ptr<CAct> copy(act.Clone());
  ByteWriter out;
  if (copy) copy->Write(out);
  return 0;
}
