// A global allocator for tests of whole-file reads: every request is recorded, and one larger than
// the limit fails as on a machine short of memory (the throwing forms throw bad_alloc, the nothrow
// forms return null). It replaces operator new for the whole program, so include it in exactly one
// source file of a test executable of its own.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace alloc_limit {

inline std::size_t g_limit = static_cast<std::size_t>(-1);
inline std::size_t g_largest = 0;  // the largest request since the last Reset

// Requests above limit fail until the next Reset; the largest request is recorded from now on.
inline void Reset(std::size_t limit = static_cast<std::size_t>(-1)) {
  g_limit = limit;
  g_largest = 0;
}
inline std::size_t Largest() { return g_largest; }

inline void* Allocate(std::size_t n) noexcept {
  if (n > g_largest) g_largest = n;
  if (n > g_limit) return nullptr;
  return std::malloc(n ? n : 1);
}

}  // namespace alloc_limit

void* operator new(std::size_t n) {
  if (void* p = alloc_limit::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = alloc_limit::Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return alloc_limit::Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return alloc_limit::Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
