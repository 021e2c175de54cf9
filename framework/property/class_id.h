// Class ids: the 32-bit value that files store in front of a child record to name its class.
// It is the hash_range of the class's raw type name (a fixed string of the file format, never
// the compiler's own type name), computed in 32-bit arithmetic on every build. Pure function.
#pragma once

#include <cstdint>
#include <string_view>

namespace NamespaceProperty {

// Seed 0; per character c, widened as a signed byte: seed ^= c + 0x9E3779B9 + (seed << 6) + (seed >> 2).
constexpr std::uint32_t ClassIdOf(std::string_view rawTypeName) {
  std::uint32_t seed = 0;
  for (char ch : rawTypeName) {
    const auto c = static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(ch)));
    seed ^= c + 0x9E3779B9u + (seed << 6) + (seed >> 2);
  }
  return seed;
}

}  // namespace NamespaceProperty
