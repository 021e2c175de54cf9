// Writers of the sound formats the engine reads: Ogg Vorbis (encoded in-process), RIFF waves, the
// converted ".cv3" form and ".sfl" loop-point files, plus tone generators. Used by the demo-data
// generator and by the sound tests for their fixtures. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace soundgen {

struct PcmFormat {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 44100;
  std::uint16_t bits = 16;
};

// Interleaved 16-bit samples of a sine (amplitude 0..1 of full scale) for every channel.
std::vector<std::int16_t> Sine(double hz, double seconds, int rate, int channels, double amplitude);
// Samples as little-endian bytes.
std::string Bytes(const std::vector<std::int16_t>& samples);

// The 18-byte format record.
std::string FormatRecord(const PcmFormat& format);
// "RIFF" size "WAVE" "fmt " 16 <format> "data" size <pcm>; extraChunk goes between the two when given.
std::string RiffWave(const PcmFormat& format, const std::string& pcm, const std::string& extraChunk = "");
// 18-byte format, u32 size, pcm.
std::string ConvertedWave(const PcmFormat& format, const std::string& pcm);
// A wave-style file holding one cue point at startSample and a labelled text entry of
// lengthSamples, as a sound editor writes loop regions.
std::string LoopPointFile(std::uint32_t startSample, std::uint32_t lengthSamples);
// Ogg Vorbis of interleaved 16-bit PCM (VBR quality -0.1..1); "" when the encoder refuses.
std::string EncodeOgg(const std::vector<std::int16_t>& samples, int channels, int rate, float quality = 0.4f);

}  // namespace soundgen
