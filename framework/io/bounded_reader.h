// BoundedReader: the checked reader every structured file format parses with (models, takes,
// curves, property records, Act files). It reads little-endian values from a byte block it
// does not own; any read past the end fails, zero-fills the destination and makes every later
// read fail too, so a parser may check once at the end. Counts are checked against the bytes
// left before anything is allocated, and nesting is limited. One thread uses a reader at a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

static_assert(std::endian::native == std::endian::little, "file formats are read by copying little-endian bytes");

class BoundedReader {
 public:
  // Deep enough for every well-formed node tree of the game's files, shallow enough for the stack.
  static constexpr unsigned kDefaultMaxDepth = 256;

  BoundedReader(const void* data, std::size_t size, unsigned maxDepth = kDefaultMaxDepth)
      : data_(static_cast<const std::uint8_t*>(data)), size_(data ? size : 0), maxDepth_(maxDepth) {}

  bool Ok() const { return !failed_; }
  void Fail() { failed_ = true; }
  std::size_t Position() const { return pos_; }
  std::size_t Size() const { return size_; }
  std::size_t Remaining() const { return failed_ ? 0 : size_ - pos_; }

  // Copies n bytes; fewer left: nothing is consumed, dst is zero-filled and the reader fails.
  bool Read(void* dst, std::size_t n) {
    if (n == 0) return !failed_;
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      std::memset(dst, 0, n);
      return false;
    }
    std::memcpy(dst, data_ + pos_, n);
    pos_ += n;
    return true;
  }

  bool Skip(std::size_t n) {
    if (failed_ || n > size_ - pos_) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }

  template <class V>
  bool ReadValue(V& out) {
    static_assert(std::is_trivially_copyable_v<V>);
    return Read(&out, sizeof(V));
  }
  bool ReadU8(std::uint8_t& v) { return ReadValue(v); }
  bool ReadU16(std::uint16_t& v) { return ReadValue(v); }
  bool ReadU32(std::uint32_t& v) { return ReadValue(v); }
  bool ReadI32(std::int32_t& v) { return ReadValue(v); }
  bool ReadF32(float& v) { return ReadValue(v); }

  // A u32 byte length, then that many bytes without terminator. A length past the end
  // fails before the string is resized, so a damaged length never allocates.
  bool ReadString(std::string& out) {
    std::uint32_t length = 0;
    if (!ReadU32(length)) return false;
    if (!CheckCount(length, 1)) return false;
    out.assign(reinterpret_cast<const char*>(data_ + pos_), length);
    pos_ += length;
    return true;
  }

  // True when count elements of at least elementSize bytes each can still follow; else fails.
  // Computed in 64 bits so a huge count cannot wrap.
  bool CheckCount(std::uint64_t count, std::uint64_t elementSize) {
    if (failed_) return false;
    const std::uint64_t left = size_ - pos_;
    if (elementSize != 0 && count > left / elementSize) {
      failed_ = true;
      return false;
    }
    return true;
  }

  // Scoped nesting level for recursive records; a reader nested too deep fails.
  class DepthGuard {
   public:
    explicit DepthGuard(BoundedReader& r) : reader_(r) {
      entered_ = ++reader_.depth_ <= reader_.maxDepth_;
      if (!entered_) reader_.failed_ = true;
    }
    ~DepthGuard() { --reader_.depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool Entered() const { return entered_; }

   private:
    BoundedReader& reader_;
    bool entered_;
  };

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  unsigned depth_ = 0;
  unsigned maxDepth_;
  bool failed_ = false;
};
