// LeBytes: a little-endian byte builder for test fixtures of the binary formats. Fixtures are
// written field by field from the formats' layouts, independently of the engine's readers.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

class LeBytes {
 public:
  LeBytes& U8(std::uint8_t v) { return Raw(&v, 1); }
  LeBytes& U16(std::uint16_t v) { return Raw(&v, 2); }
  LeBytes& U32(std::uint32_t v) { return Raw(&v, 4); }
  LeBytes& I32(std::int32_t v) { return Raw(&v, 4); }
  LeBytes& Float(float v) { return Raw(&v, 4); }
  LeBytes& U64(std::uint64_t v) { return Raw(&v, 8); }
  // u32 byte length, then the bytes, no terminator.
  LeBytes& Str(std::string_view s) {
    U32(static_cast<std::uint32_t>(s.size()));
    return Raw(s.data(), s.size());
  }
  LeBytes& Floats(std::initializer_list<float> fs) {
    for (float f : fs) Float(f);
    return *this;
  }
  LeBytes& Append(const std::vector<std::uint8_t>& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  LeBytes& Append(const LeBytes& b) { return Append(b.bytes_); }
  LeBytes& Raw(const void* p, std::size_t n) {
    const auto* c = static_cast<const std::uint8_t*>(p);
    bytes_.insert(bytes_.end(), c, c + n);
    return *this;
  }

  const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
  std::size_t Size() const { return bytes_.size(); }
  const std::uint8_t* Data() const { return bytes_.data(); }

 private:
  std::vector<std::uint8_t> bytes_;
};
