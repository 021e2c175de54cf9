// TCurveKey<T>: one key list (rising key times with one value per key), the unit of every
// animation track, with its file readers and writers and the key cursor that finds the key of
// a time. A list read from a file has at least one key, times[0] = 0, a 0xFFFFFFFF sentinel
// after the last time and a copy of the last value after the last value. Lists are immutable
// once loaded and may be read by any thread; a cursor belongs to one user.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/io/bounded_reader.h"
#include "framework/io/byte_writer.h"

constexpr std::uint32_t kCurveKeySentinel = 0xFFFFFFFFu;

template <class T>
struct TCurveKey {
  std::uint32_t count = 0;           // number of keys k
  std::vector<std::uint32_t> times;  // k + 1 entries; empty in a default list
  std::vector<T> values;             // k + 1 entries; values[k] == values[k - 1]

  bool operator==(const TCurveKey&) const = default;
};

// Reads one key list: u32 n, n times, u32 m, m values. A list without keys or with n != m has
// no usable cursor, so it fails the read (and the enclosing load); the list is left default.
template <class T>
bool ReadCurveKeys(BoundedReader& stream, TCurveKey<T>& keys) {
  keys = TCurveKey<T>();
  std::uint32_t n = 0;
  if (!stream.ReadU32(n)) return false;
  if (n == 0 || !stream.CheckCount(n, 4)) {
    stream.Fail();
    return false;
  }
  std::vector<std::uint32_t> times(std::size_t(n) + 1);
  stream.Read(times.data(), std::size_t(n) * 4);
  std::uint32_t m = 0;
  stream.ReadU32(m);
  if (m != n || !stream.CheckCount(m, sizeof(T))) {
    stream.Fail();
    return false;
  }
  std::vector<T> values(std::size_t(m) + 1);
  if (!stream.Read(values.data(), std::size_t(m) * sizeof(T))) return false;
  times[0] = 0;
  times[n] = kCurveKeySentinel;
  values[m] = values[m - 1];
  keys.count = m;
  keys.times = std::move(times);
  keys.values = std::move(values);
  return true;
}

// Writes n = m = count: the in-memory times (times[0] is 0) and values, without sentinel.
template <class T>
bool WriteCurveKeys(ByteWriter& stream, const TCurveKey<T>& keys) {
  stream.WriteU32(keys.count);
  stream.Write(keys.times.data(), std::size_t(keys.count) * 4);
  stream.WriteU32(keys.count);
  return stream.Write(keys.values.data(), std::size_t(keys.count) * sizeof(T));
}

inline bool ReadCurveKeysFloat(BoundedReader& stream, TCurveKey<float>& keys) { return ReadCurveKeys(stream, keys); }
inline bool ReadCurveKeysInt(BoundedReader& stream, TCurveKey<std::int32_t>& keys) {
  return ReadCurveKeys(stream, keys);
}

// Key cursor: finds the key i of a time t with times[i] <= t < times[i + 1], scanning on from
// the last key found unless t went back in time. The scan never passes the last key, so the
// largest time stays on it too.
template <class T>
struct TCurveKeyCursor {
  const TCurveKey<T>* keys = nullptr;
  std::uint32_t index = 0;
  std::uint32_t lastTime = 0;

  std::uint32_t MoveTo(std::uint32_t t) {
    if (!keys || keys->count == 0) {
      index = 0;
      lastTime = t;
      return 0;
    }
    std::uint32_t i = (t < lastTime || index >= keys->count) ? 0 : index;
    while (i + 1 < keys->count && t >= keys->times[i + 1]) ++i;
    index = i;
    lastTime = t;
    return i;
  }
};
