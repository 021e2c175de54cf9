// Feeds one input to every sound-file reader: as a RIFF wave and as a converted wave (then
// converted to the effect channels' format), to the loop-point scanner, and as an Ogg stream
// decoded for a bounded span with its loop rules. The readers open files by name, so the input is
// written to a per-process file first.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "device/sound/ds_buffer.h"
#include "device/sound/ogg_stream.h"
#include "device/sound/wave_buffer.h"

namespace {
const std::string& Path() {
  static const std::string path = "/tmp/fuzz_sound_" + std::to_string(::getpid()) + ".ogg";
  return path;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(Path().c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);

  const WAVEFORMATEX mono = Pcm44k16(1);
  std::vector<std::uint8_t> converted;
  for (int kind = 0; kind < 2; ++kind) {
    CWaveBuffer wave;
    const bool ok = kind == 0 ? LoadRiffWave(wave, Path().c_str()) : LoadConvertedWave(wave, Path().c_str());
    // The converter's output is bounded by the rates it accepts: keep inputs small.
    if (ok && wave.size <= 65536) ConvertPcm(wave.format, wave.data.get(), wave.size, mono, converted);
  }

  std::uint32_t start = 0, count = 0;
  ParseLoopPoints(data, static_cast<std::uint32_t>(size), &start, &count);

  COggStream stream;
  if (stream.OpenMemory(Path().c_str(), true)) {
    std::vector<std::uint8_t> out(65536);
    stream.Decode(out.data(), static_cast<std::uint32_t>(out.size()));
    stream.loopStart = 0.01;
    stream.loopEnd = 0.02;
    stream.Decode(out.data(), static_cast<std::uint32_t>(out.size()));
  }
  return 0;
}
