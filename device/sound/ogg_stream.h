// COggStream: an Ogg Vorbis decoder over an in-memory copy of the whole file, delivering signed
// 16-bit little-endian PCM with the loop rules (play once, loop the whole stream, or loop between
// the points of the ".sfl" file beside it). One owner at a time: the music streams use theirs
// under the BGM lock, a voice's stream is filled on the thread that plays it.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <memory>

#include "platform/dsound.h"

class COggStream {
 public:
  COggStream() = default;
  ~COggStream() { Close(); }
  COggStream(const COggStream&) = delete;
  COggStream& operator=(const COggStream&) = delete;

  // Opens a stream on a copy of the named file: loop true loops the whole stream, and a ".sfl" file
  // beside it sets loop points either way.
  bool OpenMemory(const char* name, bool loop);
  void Close();
  bool IsOpen() const { return size != 0; }
  // Fills out with PCM under the loop rules; a stream that plays once and ends fills the rest with
  // zero bytes and returns the count it decoded. Never spins on a damaged stream.
  std::uint32_t Decode(std::uint8_t* out, std::uint32_t bytes);
  // Moves the decoder to a time in seconds (0.0 rewinds); false when the stream refuses.
  bool SeekTime(double seconds);
  // Total PCM bytes of the stream (samples x block align), 0 when unknown.
  std::uint32_t TotalBytes();

  const WAVEFORMATEX& Format() const { return format; }

  std::unique_ptr<std::uint8_t[]> memory;
  std::uint32_t size = 0;  // 0 while no stream is open
  std::uint32_t position = 0;
  OggVorbis_File file{};
  vorbis_info* info = nullptr;
  double loopStart = 0.0;
  double loopEnd = 0.0;  // 0: play once; -1: loop the whole stream; > 0: loop between the points
  WAVEFORMATEX format{};

 private:
  static size_t ReadCallback(void* ptr, size_t size, size_t count, void* source);
  static int SeekCallback(void* source, ogg_int64_t offset, int whence);
  static int CloseCallback(void* source);
  static long TellCallback(void* source);
};

// Reads the loop points of name's ".sfl" file (its last three characters replaced by "sfl") into
// the stream; a missing, empty or incomplete file leaves the loop times as they were.
void LoadLoopPoints(const char* name, COggStream& stream);
// The scanning rule on the file's bytes: the u32 16 bytes after "cue" and after "adtl" (a later
// match replaces an earlier one); true with both values when both are non-zero.
bool ParseLoopPoints(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t* start, std::uint32_t* count);
