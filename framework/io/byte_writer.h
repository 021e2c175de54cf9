// ByteWriter: the in-memory sink the structured formats are written into (property records,
// curves, bounding volumes); the caller owns the bytes and hands them to a file writer.
// Values are written as little-endian copies. One thread uses a writer at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class ByteWriter {
 public:
  bool Write(const void* src, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    bytes_.insert(bytes_.end(), p, p + n);
    return true;
  }
  template <class V>
  bool WriteValue(const V& v) {
    static_assert(std::is_trivially_copyable_v<V>);
    return Write(&v, sizeof(V));
  }
  bool WriteU8(std::uint8_t v) { return WriteValue(v); }
  bool WriteU32(std::uint32_t v) { return WriteValue(v); }
  bool WriteI32(std::int32_t v) { return WriteValue(v); }
  bool WriteF32(float v) { return WriteValue(v); }
  // u32 byte length, then the bytes, no terminator.
  bool WriteString(std::string_view s) {
    return WriteU32(static_cast<std::uint32_t>(s.size())) && Write(s.data(), s.size());
  }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::vector<std::uint8_t> Take() { return std::move(bytes_); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};
