/*
 * Loads wave files into a CWaveBuffer and re-expresses PCM of one format in another. LoadWaveFile
 * picks the converted or the RIFF reader by the global data switch; both open the file through
 * ReaderHolder, check its header before they touch the wave, and leave the samples to ReadPcm.
 * ConvertPcm is independent of the loaders: it turns samples into floats near -1 to 1,
 * interpolates between frames and writes them back at the target width. Nothing here keeps state
 * between calls.
 */
#include "device/sound/wave_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/io/file_reader.h"

namespace {

// Owns an opened reader for the length of one load.
struct ReaderHolder {
  CFileReader* reader = nullptr;
  // Runs on every return path of the loaders, so an early failure needs no release of its own.
  ~ReaderHolder() { ReleaseFileReader(&reader); }
  // Succeeds only when all n bytes arrive; a header cut off by the end of the file counts as a
  // failure.
  bool Read(void* out, std::uint32_t n) { return reader->Read(out, n) && reader->GetBytesRead() == n; }
};

// Reads up to `claimed` PCM bytes, never more than the file still holds, so a lying size cannot
// make a huge allocation and a short file leaves no unread memory in the array.
void ReadPcm(CWaveBuffer& wave, ReaderHolder& file, std::uint32_t claimed) {
  // Seeking by 0 from the current position (origin 1) moves nothing and yields the offset where
  // the samples begin.
  const std::uint32_t here = file.reader->Seek(0, 1);
  const std::uint32_t total = file.reader->GetSize();
  const std::uint32_t left = (here != INVALID_SET_FILE_POINTER && total >= here) ? total - here : 0;
  // With 1000 bytes claimed and 600 left, 600 are allocated and read.
  const std::uint32_t want = std::min(claimed, left);
  wave.data.reset();
  wave.size = 0;
  if (want == 0) return;
  std::unique_ptr<std::uint8_t[]> data(new std::uint8_t[want]);
  std::uint32_t got = 0;
  // A short read is kept: size becomes the count that arrived, even if the array is longer, so
  // readers must go by size.
  if (file.reader->Read(data.get(), want)) got = std::min(file.reader->GetBytesRead(), want);
  if (got == 0) return;
  wave.data = std::move(data);
  wave.size = got;
}

bool Tag(ReaderHolder& file, const char* tag) {
  char bytes[4];
  return file.Read(bytes, 4) && std::memcmp(bytes, tag, 4) == 0;
}

}  // namespace

bool LoadWaveFile(CWaveBuffer& wave, const char* name) {
  if (!name) return false;
  if (IsConvertedData()) {
    char converted[kMaxFileName + 1];
    if (!MakeConvertedName(name, 3, converted)) return false;
    return LoadConvertedWave(wave, converted);
  }
  return LoadRiffWave(wave, name);
}

bool LoadConvertedWave(CWaveBuffer& wave, const char* name) {
  ReaderHolder file;
  if (!OpenFileReader(&file.reader, name)) return false;
  WAVEFORMATEX format{};
  std::uint32_t size = 0;
  if (!file.Read(&format, sizeof(format)) || !file.Read(&size, 4)) return false;
  wave.format = format;
  if (size != 0) ReadPcm(wave, file, size);
  // True means the header was read, not that samples exist; LoadRiffWave, in contrast, fails
  // without samples.
  return true;
}

bool LoadRiffWave(CWaveBuffer& wave, const char* name) {
  ReaderHolder file;
  if (!OpenFileReader(&file.reader, name)) return false;
  std::uint32_t riffSize = 0, formatLength = 0;
  if (!Tag(file, "RIFF") || !file.Read(&riffSize, 4) || !Tag(file, "WAVE") || !Tag(file, "fmt ") ||
      !file.Read(&formatLength, 4))
    return false;
  // The record holds 18 bytes; a PCM format needs at least its first 16.
  if (formatLength < 16) return false;
  WAVEFORMATEX format{};
  // A 16-byte body is read whole; a 40-byte one gives 18 bytes here and has its other 22 skipped
  // below.
  const std::uint32_t keep = std::min<std::uint32_t>(formatLength, sizeof(format));
  if (!file.Read(&format, keep)) return false;
  // A 17-byte body fills only half of cbSize, so the field is cleared instead of keeping a partial
  // value.
  if (keep < sizeof(format)) format.cbSize = 0;
  if (formatLength > keep &&
      file.reader->Seek(static_cast<std::int32_t>(formatLength - keep), 1) == INVALID_SET_FILE_POINTER)
    return false;
  // A chunk of odd length is followed by one pad byte in a well-formed file.
  char tag[4];
  if (!file.Read(tag, 4)) return false;
  if (std::memcmp(tag, "data", 4) != 0) {
    // After an odd body the four bytes may be the pad, 'd', 'a', 't', which leaves the final 'a'
    // to read. An odd body without a pad byte has already matched above.
    if (!(formatLength & 1) || tag[0] != 0 || std::memcmp(tag + 1, "dat", 3) != 0) return false;
    char last;
    if (!file.Read(&last, 1) || last != 'a') return false;
  }
  std::uint32_t size = 0;
  if (!file.Read(&size, 4) || size == 0) return false;
  wave.format = format;
  ReadPcm(wave, file, size);
  return wave.size != 0;
}

bool IsPlayablePcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM || f.nChannels < 1 || f.nChannels > 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16 && f.wBitsPerSample != 24 && f.wBitsPerSample != 32) return false;
  // 16-bit stereo needs a block align of 2 * 16 / 8 = 4. ConvertPcm divides by the block align and
  // the rate, and relies on this check to keep both above zero.
  return f.nBlockAlign == f.nChannels * f.wBitsPerSample / 8 && f.nSamplesPerSec >= 100 && f.nSamplesPerSec <= 200000;
}

// Compares only the fields that decide how samples are laid out and timed; nAvgBytesPerSec and
// cbSize are ignored.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
  return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
         a.wBitsPerSample == b.wBitsPerSample && a.nBlockAlign == b.nBlockAlign;
}

namespace {

float ReadSample(const std::uint8_t* p, int bits) {
  switch (bits) {
    // 8-bit PCM is unsigned with silence at 128: 0 gives -1, 255 gives about 0.992.
    case 8: return (static_cast<int>(*p) - 128) / 128.0f;
    case 16: {
      std::int16_t s;
      std::memcpy(&s, p, 2);
      return s / 32768.0f;
    }
    case 24: {
      // The three bytes go into the top of the word so that the shift back extends the sign: FF FF
      // FF becomes FFFFFF00, then -1.
      const std::int32_t s = static_cast<std::int32_t>((p[0] << 8) | (p[1] << 16) | (p[2] << 24)) >> 8;
      return s / 8388608.0f;
    }
    default: {
      std::int32_t s;
      std::memcpy(&s, p, 4);
      return static_cast<float>(s / 2147483648.0);
    }
  }
}

void WriteSample(std::uint8_t* p, int bits, float v) {
  v = std::clamp(v, -1.0f, 1.0f);
  switch (bits) {
    // A value of 1.0 scales to 256, one past the byte's range, so the result is clamped after
    // rounding too; the wider cases do the same.
    case 8: *p = static_cast<std::uint8_t>(std::clamp(std::lround(v * 128.0f) + 128, 0L, 255L)); break;
    case 16: {
      const auto s = static_cast<std::int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
      std::memcpy(p, &s, 2);
      break;
    }
    case 24: {
      const auto s = static_cast<std::int32_t>(std::clamp(std::lround(v * 8388608.0f), -8388608L, 8388607L));
      p[0] = static_cast<std::uint8_t>(s);
      p[1] = static_cast<std::uint8_t>(s >> 8);
      p[2] = static_cast<std::uint8_t>(s >> 16);
      break;
    }
    default: {
      // Scaled in double and rounded to 64 bits, because 2147483648 does not fit a 32-bit long.
      const auto s = static_cast<std::int32_t>(
          std::clamp(std::llround(static_cast<double>(v) * 2147483648.0), -2147483648LL, 2147483647LL));
      std::memcpy(p, &s, 4);
      break;
    }
  }
}

}  // namespace

bool ConvertPcm(const WAVEFORMATEX& from, const std::uint8_t* data, std::uint32_t bytes, const WAVEFORMATEX& to,
                std::vector<std::uint8_t>& out) {
  out.clear();
  if (!IsPlayablePcm(from) || !IsPlayablePcm(to)) return false;
  // Trailing bytes that do not fill a frame are dropped.
  const std::uint32_t inFrames = bytes / from.nBlockAlign;
  if (inFrames == 0) return true;
  const int inBytes = from.wBitsPerSample / 8, outBytes = to.wBitsPerSample / 8;
  auto frameValue = [&](std::uint32_t frame, int channel) {
    const std::uint8_t* p = data + static_cast<std::size_t>(frame) * from.nBlockAlign;
    if (from.nChannels == to.nChannels) return ReadSample(p + channel * inBytes, from.wBitsPerSample);
    if (from.nChannels == 2)  // to mono: the mean of both sides
      return 0.5f * (ReadSample(p, from.wBitsPerSample) + ReadSample(p + inBytes, from.wBitsPerSample));
    return ReadSample(p, from.wBitsPerSample);  // mono to both sides
  };
  // Rounds up, with a 64-bit product so long sounds do not overflow: 3 frames from 44100 to 22050
  // Hz make 2, and 3 frames from 22050 to 44100 Hz make 6.
  const std::uint64_t outFrames =
      (static_cast<std::uint64_t>(inFrames) * to.nSamplesPerSec + from.nSamplesPerSec - 1) / from.nSamplesPerSec;
  out.resize(static_cast<std::size_t>(outFrames) * to.nBlockAlign);
  const double ratio = static_cast<double>(from.nSamplesPerSec) / to.nSamplesPerSec;
  for (std::uint64_t i = 0; i < outFrames; ++i) {
    // From 22050 to 44100 Hz the ratio is 0.5, so output frame 3 sits at 1.5, halfway between
    // input frames 1 and 2. At equal rates the fraction stays 0 and only width or channels change.
    const double at = static_cast<double>(i) * ratio;
    const auto index = static_cast<std::uint32_t>(at);
    const float frac = static_cast<float>(at - index);
    for (int c = 0; c < to.nChannels; ++c) {
      const float a = frameValue(std::min(index, inFrames - 1), c);
      // Past the last input frame there is no neighbour, so that frame's value is held.
      const float b = index + 1 < inFrames ? frameValue(index + 1, c) : a;
      WriteSample(out.data() + i * to.nBlockAlign + c * outBytes, to.wBitsPerSample, a + (b - a) * frac);
    }
  }
  return true;
}
