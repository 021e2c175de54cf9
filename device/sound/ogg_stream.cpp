#include "device/sound/ogg_stream.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framework/io/file_reader.h"
#include "platform/win32.h"

namespace {
// Music files are tens of megabytes at most; refusing larger ones bounds the allocation.
constexpr std::uint32_t kMaxOggBytes = 256u << 20;
}  // namespace

size_t COggStream::ReadCallback(void* ptr, size_t size, size_t count, void* source) {
  auto* s = static_cast<COggStream*>(source);
  const std::uint64_t want = static_cast<std::uint64_t>(size) * count;
  const std::uint32_t left = s->size - s->position;
  const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(want, left));
  std::memcpy(ptr, s->memory.get() + s->position, n);
  s->position += n;
  return n;
}

int COggStream::SeekCallback(void* source, ogg_int64_t offset, int whence) {
  auto* s = static_cast<COggStream*>(source);
  std::int64_t target;
  switch (whence) {
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = static_cast<std::int64_t>(s->position) + offset; break;
    case SEEK_END: target = static_cast<std::int64_t>(s->size) + offset; break;
    default: return -1;
  }
  if (target < 0) return -1;
  if (target > s->size) {
    s->position = s->size;
    return -1;
  }
  s->position = static_cast<std::uint32_t>(target);
  return 0;
}

int COggStream::CloseCallback(void*) { return 0; }

long COggStream::TellCallback(void* source) { return static_cast<long>(static_cast<COggStream*>(source)->position); }

bool COggStream::OpenMemory(const char* name, bool loop) {
  Close();
  CFileReader* reader = nullptr;
  if (!name || !OpenFileReader(&reader, name)) return false;
  const std::uint32_t length = reader->GetSize();
  if (length == 0 || length == INVALID_FILE_SIZE || length > kMaxOggBytes) {
    ReleaseFileReader(&reader);
    return false;
  }
  // Music is opened on the loader thread: a failed allocation fails the open, it does not throw.
  memory.reset(new (std::nothrow) std::uint8_t[length]);
  if (!memory) {
    ReleaseFileReader(&reader);
    return false;
  }
  std::uint32_t got = 0;
  if (reader->Read(memory.get(), length)) got = std::min(reader->GetBytesRead(), length);
  ReleaseFileReader(&reader);
  // The decoder sees only the bytes that arrived.
  size = got;
  position = 0;
  const ov_callbacks callbacks = {ReadCallback, SeekCallback, CloseCallback, TellCallback};
  if (size == 0 || ov_open_callbacks(this, &file, nullptr, 0, callbacks) < 0) {
    memory.reset();
    size = 0;
    return false;
  }
  info = ov_info(&file, -1);
  if (!info || info->channels < 1 || info->channels > 2 || info->rate < 100 || info->rate > 200000) {
    // Layouts the mixer cannot take are refused here rather than played as noise.
    char line[400];
    std::snprintf(line, sizeof line, "sound: %s: %d channels at %ld Hz is not playable\n", name,
                  info ? info->channels : 0, info ? info->rate : 0L);
    OutputDebugStringA(line);
    Close();
    return false;
  }
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(info->channels);
  format.nSamplesPerSec = static_cast<DWORD>(info->rate);
  format.wBitsPerSample = 16;
  format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  format.cbSize = 0;
  loopStart = 0.0;
  loopEnd = loop ? -1.0 : 0.0;
  LoadLoopPoints(name, *this);
  return true;
}

void COggStream::Close() {
  if (size != 0) {
    ov_clear(&file);
    memory.reset();
  }
  size = 0;
  position = 0;
  info = nullptr;
}

bool COggStream::SeekTime(double seconds) { return size != 0 && ov_time_seek(&file, seconds) == 0; }

std::uint32_t COggStream::TotalBytes() {
  if (size == 0) return 0;
  const ogg_int64_t samples = ov_pcm_total(&file, -1);
  if (samples <= 0) return 0;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(samples) * format.nBlockAlign, 0xFFFFFFFFu));
}

std::uint32_t COggStream::Decode(std::uint8_t* out, std::uint32_t bytes) {
  std::uint32_t sum = 0;
  if (size == 0) {
    std::memset(out, 0, bytes);
    return 0;
  }
  int holes = 0;
  bool wrappedWithoutData = false;
  auto finish = [&]() {
    std::memset(out + sum, 0, bytes - sum);
    return sum;
  };
  while (sum < bytes) {
    std::uint32_t want = std::min(bytes - sum, 4096u);
    if (loopEnd > 0.0) {
      // Loop points are whole samples. A read never crosses the loop end: it stops there and the
      // jump back is made before the next one, so the seam is sample-exact and the loop length is
      // exactly end - start.
      const double rate = format.nSamplesPerSec;
      const auto end = static_cast<ogg_int64_t>(std::llround(loopEnd * rate));
      const ogg_int64_t t = ov_pcm_tell(&file);
      if (t >= end) {
        const auto start = static_cast<ogg_int64_t>(std::llround(loopStart * rate));
        if (ov_pcm_seek(&file, start + (t - end)) != 0) return finish();
        continue;
      }
      want = static_cast<std::uint32_t>(
          std::min<ogg_int64_t>(want, (end - t) * static_cast<ogg_int64_t>(format.nBlockAlign)));
    }
    int bitstream = 0;
    const long n = ov_read(&file, reinterpret_cast<char*>(out + sum), static_cast<int>(want), 0, 2, 1, &bitstream);
    if (n < 0) {
      // A hole in the data is skipped; any other decoding error ends the stream, so that a damaged
      // file neither spins nor moves the count backwards.
      if (n == OV_HOLE && ++holes < 64) continue;
      return finish();
    }
    holes = 0;
    if (n == 0) {
      // A loop over a stream that yields nothing would wrap for ever.
      if (loopEnd == 0.0 || wrappedWithoutData) return finish();
      // The file ended before the loop end: the whole file loops.
      if (ov_pcm_seek(&file, 0) != 0) return finish();
      wrappedWithoutData = true;
      continue;
    }
    wrappedWithoutData = false;
    sum += static_cast<std::uint32_t>(n);
  }
  return bytes;
}

bool ParseLoopPoints(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* start, std::uint32_t* count) {
  std::uint32_t s = 0, c = 0;
  auto valueAt = [&](std::uint32_t at, std::uint32_t* target) {
    if (static_cast<std::uint64_t>(at) + 4 > length) return;
    std::memcpy(target, bytes + at, 4);
  };
  for (std::uint32_t i = 0; i + 3 < length; ++i) {
    if (bytes[i] == 'c' && bytes[i + 1] == 'u' && bytes[i + 2] == 'e') {
      valueAt(i + 16, &s);
    } else if (bytes[i] == 'a' && bytes[i + 1] == 'd' && bytes[i + 2] == 't' && bytes[i + 3] == 'l') {
      valueAt(i + 16, &c);
    }
  }
  if (start) *start = s;
  if (count) *count = c;
  return s != 0 && c != 0;
}

void LoadLoopPoints(const char* name, COggStream& stream) {
  if (!name) return;
  std::string loopName(name);
  if (loopName.size() < 3 || loopName.size() > kMaxFileName) return;
  loopName.replace(loopName.size() - 3, 3, "sfl");
  TextBuffer text;
  if (!ReadWholeFile(text, loopName.c_str()) || text.length == 0) return;
  std::uint32_t start = 0, count = 0;
  if (!ParseLoopPoints(reinterpret_cast<const std::uint8_t*>(text.data.get()), text.length, &start, &count)) return;
  const double rate = stream.format.nSamplesPerSec;
  if (rate <= 0) return;
  stream.loopStart = static_cast<double>(start) / rate;
  stream.loopEnd = (static_cast<double>(start) + static_cast<double>(count)) / rate;
}
