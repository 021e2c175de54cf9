// Test controls of the Direct3D stand-in and the PNG writer of frame capture.
#include <png.h>

#include <cstdio>

#include "platform/d3d9/d3d9_internal.h"

namespace orv_d3d9 {

namespace {
// Holds the process-wide test hooks and a log of state calls, and writes captured pixels to PNG
// files. The hooks are reset under HookMutex, while the log and its on/off flag have a mutex of
// their own. A test switches recording on, Record appends calls, and OrvD3D9TakeStateCalls hands
// them over.
OrvD3D9Hooks g_hooks;
std::mutex g_recordMutex;
bool g_recording = false;
std::vector<OrvD3D9StateCall> g_calls;
}  // namespace

std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}

// Uses up one unit of a countdown: a counter of 2 yields true twice, then false, and it never
// drops below zero through this call. It takes no lock itself.
bool ConsumeCount(int* counter) {
  if (*counter <= 0) return false;
  --*counter;
  return true;
}

// The answer can be outdated once the lock is released, so Record checks the flag again under the
// same lock.
bool RecordingStateCalls() {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  return g_recording;
}

void Record(const OrvD3D9StateCall& call) {
  std::lock_guard<std::mutex> lock(g_recordMutex);
  if (g_recording) g_calls.push_back(call);
}

bool WritePng(const std::string& path, const std::vector<std::uint32_t>& pixels, UINT width, UINT height) {
  if (pixels.size() != static_cast<size_t>(width) * height) return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back to this setjmp, so this branch also handles failures in
  // the writing calls below.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(width) * 4);
  for (UINT y = 0; y < height; ++y) {
    for (UINT x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<size_t>(y) * width + x];
      // Pixels are ARGB words and PNG wants RGBA bytes: 0x80112233 is stored as 11 22 33 80.
      row[x * 4 + 0] = static_cast<png_byte>(p >> 16);
      row[x * 4 + 1] = static_cast<png_byte>(p >> 8);
      row[x * 4 + 2] = static_cast<png_byte>(p);
      row[x * 4 + 3] = static_cast<png_byte>(p >> 24);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a failure here also makes the result false.
  return std::fclose(file) == 0;
}

}  // namespace orv_d3d9

OrvD3D9Hooks& OrvD3D9GetHooks() { return orv_d3d9::g_hooks; }

void OrvD3D9ResetHooks() {
  std::lock_guard<std::mutex> lock(orv_d3d9::HookMutex());
  orv_d3d9::g_hooks = OrvD3D9Hooks{};
}

// Switching either way empties the log, so take the calls before turning recording off.
void OrvD3D9RecordStateCalls(bool on) {
  std::lock_guard<std::mutex> lock(orv_d3d9::g_recordMutex);
  orv_d3d9::g_recording = on;
  orv_d3d9::g_calls.clear();
}

// The swap leaves an empty log and doesn't change the recording flag, so successive calls return
// separate batches.
std::vector<OrvD3D9StateCall> OrvD3D9TakeStateCalls() {
  std::lock_guard<std::mutex> lock(orv_d3d9::g_recordMutex);
  std::vector<OrvD3D9StateCall> calls;
  calls.swap(orv_d3d9::g_calls);
  return calls;
}
