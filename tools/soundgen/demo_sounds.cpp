/*
 * Synthesises the demo's sounds from sines and noise and returns them encoded, paired with their
 * package paths. Music and jingle are summed as floats in an interleaved stereo mix, which ToPcm
 * clamps and turns into 16 bits only at the end, since overlapping notes may add up beyond full
 * scale. Single-channel sounds are computed sample by sample through Mono. The noise generators
 * start from fixed seeds, so a rebuild draws the same random sequence.
 */
#include "tools/soundgen/demo_sounds.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "tools/soundgen/sound_writers.h"

namespace soundgen {
namespace {

constexpr int kRate = 44100;

// Adds a plucked note (sine with a fast attack and exponential decay) into stereo samples.
void Note(std::vector<float>& mix, double start, double length, double hz, double level, double pan) {
  const auto first = static_cast<std::size_t>(start * kRate);
  const auto count = static_cast<std::size_t>(length * kRate);
  // The mix holds two floats per frame, hence size() / 2; a note reaching past the end is cut
  // there.
  for (std::size_t i = 0; i < count && first + i < mix.size() / 2; ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The attack climbs linearly over 10 ms. The decay scales with the length, so long and short
    // notes alike end near exp(-3), about 5 % of their level.
    const double env = std::min(1.0, t / 0.01) * std::exp(-3.0 * t / length);
    const double v = level * env * std::sin(2 * M_PI * hz * t);
    mix[(first + i) * 2] += static_cast<float>(v * (1.0 - pan));
    mix[(first + i) * 2 + 1] += static_cast<float>(v * (1.0 + pan));
  }
}

std::vector<std::int16_t> ToPcm(const std::vector<float>& mix) {
  std::vector<std::int16_t> out(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(mix[i], -1.0f, 1.0f) * 32767.0f));
  return out;
}

// Note 69 is 440 Hz and 12 steps double the pitch, so 57 gives 220 Hz.
double Midi(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// One second of intro, then four seconds of loop that ends where the file ends.
std::vector<std::int16_t> LoopingMusic() {
  std::vector<float> mix(static_cast<std::size_t>(5 * kRate) * 2, 0.0f);
  const int intro[] = {60, 64, 67, 72};
  for (int i = 0; i < 4; ++i) Note(mix, i * 0.25, 0.5, Midi(intro[i]), 0.25, 0.0);
  const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 59, 62}, {52, 55, 59}};
  for (int bar = 0; bar < 4; ++bar) {
    for (int beat = 0; beat < 4; ++beat) {
      const double at = 1.0 + bar + beat * 0.25;
      // Notes stop before the loop end so that the seam carries no cut-off tail.
      const double length = std::min(0.45, 5.0 - at);
      Note(mix, at, length, Midi(chords[bar][beat % 3] + 12), 0.22, beat % 2 ? 0.3 : -0.3);
    }
    Note(mix, 1.0 + bar, 0.95, Midi(chords[bar][0] - 12), 0.3, 0.0);
  }
  return ToPcm(mix);
}

std::vector<std::int16_t> Jingle() {
  std::vector<float> mix(static_cast<std::size_t>(2 * kRate) * 2, 0.0f);
  const int notes[] = {72, 76, 79, 84};
  for (int i = 0; i < 4; ++i) Note(mix, i * 0.15, i == 3 ? 1.3 : 0.3, Midi(notes[i]), 0.3, 0.0);
  return ToPcm(mix);
}

// Band-limited noise that rises and falls like wind, as a seamless two-second loop.
std::vector<std::int16_t> Wind() {
  const std::size_t frames = 2 * kRate;
  std::vector<float> mix(frames * 2);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  float low[2] = {0, 0};
  for (std::size_t i = 0; i < frames; ++i) {
    // One whole sine period spans the buffer, so the swell is back at its starting value of 0.5
    // when the loop wraps.
    const float swell = 0.5f + 0.5f * static_cast<float>(std::sin(2 * M_PI * static_cast<double>(i) / frames));
    for (int c = 0; c < 2; ++c) {
      // A one-pole low-pass: each step moves 2 % of the way to a new noise value. Each channel has
      // its own state, so left and right differ.
      low[c] += 0.02f * (noise(random) - low[c]);
      mix[i * 2 + c] = low[c] * (0.6f + 0.8f * swell);
    }
  }
  return ToPcm(mix);
}

// sample must return double, as std::clamp needs its three arguments to be of one type. It is
// called once per output sample with rising t, so callbacks may draw from a generator.
std::vector<std::int16_t> Mono(double seconds, auto sample) {
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    out[i] = static_cast<std::int16_t>(std::lround(std::clamp(sample(t), -1.0, 1.0) * 32767.0));
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> DemoSoundFiles() {
  std::vector<std::pair<std::string, std::string>> files;
  auto add = [&](const char* name, std::string bytes) { files.emplace_back(name, std::move(bytes)); };
  add("data/bgm/demo_loop.ogg", EncodeOgg(LoopingMusic(), 2, kRate));
  // Intro and loop make 44100 + 176400 = 220500 frames, exactly the five seconds LoopingMusic
  // renders; change both together.
  add("data/bgm/demo_loop.sfl", LoopPointFile(kRate, 4 * kRate));
  add("data/bgm/demo_once.ogg", EncodeOgg(Jingle(), 2, kRate));
  add("data/bgm/env_wind.ogg", EncodeOgg(Wind(), 2, kRate, 0.1f));

  const PcmFormat mono{1, 1, kRate, 16};
  auto cv3 = [&](const std::vector<std::int16_t>& pcm) { return ConvertedWave(mono, Bytes(pcm)); };
  add("data/se/beep.cv3", cv3(Mono(0.2, [](double t) { return 0.5 * std::sin(2 * M_PI * 880 * t) * (1 - t / 0.2); })));
  std::mt19937 random(3);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  add("data/se/door.cv3", cv3(Mono(0.5, [&](double t) {
        return 0.6 * std::exp(-8 * t) * (0.7 * noise(random) + 0.3 * std::sin(2 * M_PI * 90 * t));
      })));
  add("data/se/step.cv3", cv3(Mono(0.12, [&](double t) { return 0.5 * std::exp(-40 * t) * noise(random); })));
  // A voice-like line: a gliding tone with formant-ish overtones, shaped in syllables.
  auto voice = [](double base) {
    return [base](double t) {
      const double f = base * (1.0 + 0.15 * std::sin(2 * M_PI * 1.3 * t));
      // The negative half of the 3 Hz sine becomes silence between syllables; without the max, pow
      // would return NaN for it.
      const double syllable = std::pow(std::max(0.0, std::sin(2 * M_PI * 3.0 * t)), 0.5);
      // Dividing by 1.6, the sum of the weights 1, 0.4 and 0.2, keeps the peak within 0.4.
      return 0.4 * syllable *
             (std::sin(2 * M_PI * f * t) + 0.4 * std::sin(4 * M_PI * f * t) + 0.2 * std::sin(6 * M_PI * f * t)) / 1.6;
    };
  };
  add("data/voice/hello.cv3", cv3(Mono(1.5, voice(180))));
  add("data/voice/line2.ogg", EncodeOgg(Mono(1.2, voice(240)), 1, kRate));
  return files;
}

}  // namespace soundgen
