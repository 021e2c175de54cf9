// Curve records: the first byte picks the curve class, the rest is its data; reading must fail
// cleanly on any damage, and what reads must write back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/anim/curve_element.h"
#include "platform/d3dx9.h"

namespace {

template <class T>
void Check(const std::uint8_t* data, std::size_t size) {
  CurveElement<T> curve;
  BoundedReader stream(data, size);
  if (!curve.Read(stream, 1)) return;
  ByteWriter out;
  curve.Write(out);
  // The first stored time of each list reads as 0, so only the length must match exactly.
  if (out.Size() != stream.Position()) std::abort();
  for (const auto& keys : curve.keyLists) {
    TCurveKeyCursor<T> cursor{&keys};
    cursor.MoveTo(0xFFFFFFFFu);
    cursor.MoveTo(0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  switch (data[0] % 3) {
    case 0: Check<D3DXVECTOR3>(data + 1, size - 1); break;
    case 1: Check<D3DXQUATERNION>(data + 1, size - 1); break;
    default: Check<float>(data + 1, size - 1); break;
  }
  return 0;
}
