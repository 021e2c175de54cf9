// CWaveBuffer: one whole wave file as PCM bytes with its format, owned by the table that holds it;
// the readers of the converted ".cv3" form and of RIFF files; and the PCM converter that lets a
// buffer of one format take data of another. Plain data: one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/dsound.h"

struct CWaveBuffer {
  WAVEFORMATEX format{};
  std::unique_ptr<std::uint8_t[]> data;  // null when nothing is loaded
  std::uint32_t size = 0;                // PCM bytes in data
};

// Through the converted-data switch: ".cv3" in place of the name's last four characters, else the
// RIFF file of that name.
bool LoadWaveFile(CWaveBuffer& wave, const char* name);
// bytes 0..17 the format, 18..21 the PCM byte count n, then n bytes; n = 0 loads nothing and
// succeeds. A file shorter than it claims keeps the bytes it has.
bool LoadConvertedWave(CWaveBuffer& wave, const char* name);
// "RIFF", size, "WAVE", then "fmt " first and "data" right after it; an empty data chunk fails.
// A format body longer than the record is skipped past; one too short for PCM fails.
bool LoadRiffWave(CWaveBuffer& wave, const char* name);

// True for the PCM layouts the converter and the mixer take (1 or 2 channels of 8, 16, 24 or
// 32 bits with a consistent block align).
bool IsPlayablePcm(const WAVEFORMATEX& format);
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b);
// PCM of format `from` re-expressed in `to` (channels mixed or doubled, rate changed by linear
// interpolation, sample width changed); false when either format is not playable PCM.
bool ConvertPcm(const WAVEFORMATEX& from, const std::uint8_t* data, std::uint32_t bytes, const WAVEFORMATEX& to,
                std::vector<std::uint8_t>& out);
