/*
 * Wraps a byte vector in a COM-style buffer: OrvNewD3DXBuffer moves the bytes in, the getters
 * expose them in place, and Release deletes the object together with them.
 */
#include "d3dx9_buffer.h"

#include <utility>

#include "platform/com_object.h"

namespace {

class Buffer final : public ID3DXBuffer {
 public:
  explicit Buffer(std::vector<char> bytes) : bytes_(std::move(bytes)) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return OrvQueryInterface(this, riid, object, {{&IID_IUnknown, static_cast<IUnknown*>(this)}});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    bool held = false;
    const ULONG left = refs_.Drop(&held);
    if (held && left == 0) delete this;
    return left;
  }
  // The pointer leads straight into the vector, so it is valid only until the last Release.
  void* GetBufferPointer() override { return bytes_.data(); }
  DWORD GetBufferSize() override { return static_cast<DWORD>(bytes_.size()); }

 private:
  ~Buffer() = default;
  OrvRefCount refs_;
  std::vector<char> bytes_;
};

}  // namespace

ID3DXBuffer* OrvNewD3DXBuffer(std::vector<char> bytes) { return new Buffer(std::move(bytes)); }
