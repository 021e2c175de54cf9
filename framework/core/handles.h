// Typed handles: one one-field type per resource kind, so that C++ code cannot hand a take where a
// texture is wanted. The value is the handle table's (slot index | serial << 16; 0 is no resource,
// and a stale value resolves to null at its table). Only the script binding layer, where scripts
// keep handles as plain integers, turns them back and forth with Value() and the explicit
// constructor; the handle tables themselves keep working on the plain value.
#pragma once

#include <cstddef>
#include <cstdint>

template <class Kind>
class THandle {
 public:
  constexpr THandle() = default;
  constexpr explicit THandle(std::uint32_t value) : value_(value) {}

  constexpr std::uint32_t Value() const { return value_; }
  constexpr explicit operator bool() const { return value_ != 0; }

  friend constexpr bool operator==(THandle, THandle) = default;
  // Comparison with a plain value (0 above all: "no resource"), never a conversion.
  friend constexpr bool operator==(THandle handle, std::uint32_t value) { return handle.value_ == value; }
  // Prints the value (test failure messages, logs).
  template <class Stream>
  friend auto operator<<(Stream& out, THandle handle) -> decltype(out << std::uint32_t{}) {
    return out << handle.value_;
  }

 private:
  std::uint32_t value_ = 0;
};

using TextureHandle = THandle<struct TextureHandleKind>;
using MeshHandle = THandle<struct MeshHandleKind>;
using MaterialHandle = THandle<struct MaterialHandleKind>;
using TakeHandle = THandle<struct TakeHandleKind>;
// A loaded sound effect's wave.
using SoundHandle = THandle<struct SoundHandleKind>;
// A streamed music (or ambient) track.
using MusicHandle = THandle<struct MusicHandleKind>;

// Hash for unordered containers keyed by a handle.
template <class Kind>
struct THandleHash {
  std::size_t operator()(THandle<Kind> handle) const { return handle.Value(); }
};
