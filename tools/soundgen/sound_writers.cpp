/*
 * Builds sound files as byte strings in memory. The wave-style writers nest Chunk calls from the
 * inside out, because a chunk's size is taken from its finished body, and FormatRecord supplies
 * the header that RiffWave and ConvertedWave share. Numbers are copied straight from memory, so
 * the little-endian layout depends on a little-endian host. EncodeOgg stands apart and drives
 * libvorbis and libogg from set-up to the last page.
 */
#include "tools/soundgen/sound_writers.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace soundgen {
namespace {
void U16(std::string& s, std::uint16_t v) { s.append(reinterpret_cast<const char*>(&v), 2); }
void U32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
// tag must have at least 4 characters. The size leaves out the 8 header bytes and the pad byte
// that keeps the next chunk at an even offset: a 5-byte body gives size 5 and 14 bytes in all.
std::string Chunk(const char* tag, const std::string& body) {
  std::string s(tag, 4);
  U32(s, static_cast<std::uint32_t>(body.size()));
  s += body;
  if (body.size() & 1) s.push_back('\0');
  return s;
}
}  // namespace

std::vector<std::int16_t> Sine(double hz, double seconds, int rate, int channels, double amplitude) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<std::int16_t> out(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate);
    for (int c = 0; c < channels; ++c) out[i * channels + c] = static_cast<std::int16_t>(std::lround(v));
  }
  return out;
}

std::string Bytes(const std::vector<std::int16_t>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

std::string FormatRecord(const PcmFormat& f) {
  std::string s;
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, which makes 176400 bytes a
  // second at 44100 Hz.
  const std::uint16_t align = static_cast<std::uint16_t>(f.channels * f.bits / 8);
  U16(s, f.tag);
  U16(s, f.channels);
  U32(s, f.rate);
  U32(s, f.rate * align);
  U16(s, align);
  U16(s, f.bits);
  U16(s, 0);
  return s;
}

std::string RiffWave(const PcmFormat& format, const std::string& pcm, const std::string& extraChunk) {
  // Takes 16 of the record's 18 bytes, dropping the closing zero u16. extraChunk must already be a
  // complete chunk with its own header and padding.
  std::string body = "WAVE" + Chunk("fmt ", FormatRecord(format).substr(0, 16)) + extraChunk + Chunk("data", pcm);
  return Chunk("RIFF", body);
}

std::string ConvertedWave(const PcmFormat& format, const std::string& pcm) {
  std::string s = FormatRecord(format);
  U32(s, static_cast<std::uint32_t>(pcm.size()));
  return s + pcm;
}

std::string LoopPointFile(std::uint32_t startSample, std::uint32_t lengthSamples) {
  // "cue " chunk: count, then one point {id, position, chunk id, chunk start, block start, offset}.
  std::string cue;
  U32(cue, 1);
  U32(cue, 1);
  U32(cue, startSample);
  cue += "data";
  U32(cue, 0);
  U32(cue, 0);
  U32(cue, startSample);
  // "LIST" "adtl" with one "ltxt" entry: cue id, sample length, purpose, country, language,
  // dialect, code page.
  std::string ltxt;
  // The same id as the cue point above, which ties this length to that start.
  U32(ltxt, 1);
  U32(ltxt, lengthSamples);
  ltxt += "rgn ";
  U16(ltxt, 0);
  U16(ltxt, 0);
  U16(ltxt, 0);
  U16(ltxt, 0);
  std::string list = "adtl" + Chunk("ltxt", ltxt);
  return Chunk("RIFF", "WAVE" + Chunk("cue ", cue) + Chunk("LIST", list));
}

std::string EncodeOgg(const std::vector<std::int16_t>& samples, int channels, int rate, float quality) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, channels, rate, quality) != 0) {
    vorbis_info_clear(&vi);
    return "";
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1);
  std::string out;
  ogg_page page;
  ogg_packet packet;
  // pageout yields a page only once enough data has gathered, while flush forces out what is left.
  // The page points into the stream's own memory, so its bytes are copied before the next call.
  auto flushPages = [&](bool all) {
    while (all ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      out.append(reinterpret_cast<const char*>(page.header), page.header_len);
      out.append(reinterpret_cast<const char*>(page.body), page.body_len);
    }
  };
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  // Vorbis audio has to begin on a fresh page, so the headers are forced out first.
  flushPages(true);
  const std::size_t frames = samples.size() / channels;
  std::size_t done = 0;
  for (;;) {
    const std::size_t n = std::min<std::size_t>(4096, frames - done);
    if (n == 0) {
      // Writing 0 frames marks the end of input; the loop below still runs after it to drain the
      // delayed blocks before the break.
      vorbis_analysis_wrote(&vd, 0);
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c) buffer[c][i] = samples[(done + i) * channels + c] / 32768.0f;
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
      done += n;
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        flushPages(false);
      }
    }
    if (n == 0) break;
  }
  flushPages(true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  // vi is cleared last because the encoder state refers to it.
  vorbis_info_clear(&vi);
  return out;
}

}  // namespace soundgen
