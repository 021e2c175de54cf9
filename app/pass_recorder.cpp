/*
 * Watches the application's passes and writes up to three text files: checksums of frame and World
 * state, the state text itself, and the process's resource figures. InstallPassRecorder opens the
 * files named in the environment and registers one static recorder if at least one opened. Settle
 * holds a pass until texture loads are done, and PassDone then writes that pass's lines. GameEnded
 * writes the last figures, frees the read-back texture and closes the files; the file pointers it
 * nulls switch the outputs off.
 */
#include "app/pass_recorder.h"

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/graphics/graphics_device.h"
#include "device/graphics/texture_manager.h"
#include "device/sound/bgm_buffer.h"
#include "device/sound/voice_manager.h"
#include "framework/app/application.h"
#include "framework/app/logo.h"
#include "framework/core/compression.h"
#include "model/anim/take.h"
#include "model/mesh/mesh_manager.h"
#include "platform/hooks/d3d9.h"
#include "platform/hooks/kernel.h"
#include "world/world/world.h"
#include "world/replay/world_state.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnHeap = false;  // the sanitizer's allocator, which glibc's figures do not see
#else
constexpr bool kOwnHeap = true;
#endif

constexpr std::uint32_t kSoakFirstPass = 3750;  // a minute of game time: start-up has settled

// Pads to eight digits, so 0x1f gives "0000001f" and checksums keep one width in the log.
std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%08x", value);
  return buffer;
}

std::uint32_t Checksum(const std::string& text) { return Crc32(static_cast<std::uint32_t>(text.size()), text.data()); }

// Fits /proc/self/fd only, because of the one taken off at the end: with descriptors 0, 1 and 2
// open and the folder itself as 3, it counts 4 and returns 3. A folder that does not open gives
// -1.
long CountEntries(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir) return -1;
  long n = 0;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') ++n;
  closedir(dir);
  return n - 1;  // the folder's own descriptor, open while it is read
}

// Reads the number after "field:" in the process status, or -1 if the file or field is missing.
// The colon test keeps a field from matching a longer name that starts the same way; strtol skips
// the blanks before the number and stops at a unit after it.
long StatusField(const char* field) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  long value = -1;
  const std::size_t n = std::strlen(field);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
      value = std::strtol(line + n + 1, nullptr, 10);
      break;
    }
  std::fclose(f);
  return value;
}

// Owns the three files. Each may be null, and a null file means its output is skipped.
class PassRecorder : public IAppPassObserver {
 public:
  PassRecorder(std::FILE* log, std::FILE* state, std::FILE* soak, std::uint32_t soakEvery)
      : log_(log), state_(state), soak_(soak), soakEvery_(soakEvery) {
    if (log_) std::fprintf(log_, "# pass frame state components\n");
  }

  // Replays need lock step; a soak alone runs the draws as the game does.
  bool LockStep() const override { return log_ || state_; }

  void Settle() override {
    // Loads requested by this pass finish before it draws or presents: a texture that is loading
    // while one run draws and ready while another does would part the runs.
    // While the device is lost the loader holds its requests: the pass does not wait for them.
    while (g_TextureManager.GetRequestCount() != 0 && g_GraphicsDevice.GetCooperativeLevel() == 0) Sleep(1);
  }

  void PassDone(std::uint32_t pass, bool presented) override {
    if (log_ || state_) Record(pass, presented);
    // The zero test guards the modulo and leaves just the first and last figures. With the default
    // of 22500, figures come at passes 3750, 22500, 45000 and so on; with 1000, at 3750, 4000,
    // 5000.
    if (soak_ && (pass == kSoakFirstPass || (soakEvery_ && pass > kSoakFirstPass && pass % soakEvery_ == 0)))
      Figures(pass, "pass");
  }

  void GameEnded(std::uint32_t passes) override {
    // Must come before the loop below, which closes soak_.
    if (soak_) Figures(passes, "end");
    if (copy_) {
      QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
      copy_->Release();
      copy_ = nullptr;
    }
    // Goes through the members' addresses so that the members themselves become null: a later call
    // then finds nothing to write, and LockStep turns false. Closing also writes out replay lines
    // still buffered, as Record does not flush.
    for (std::FILE** f : {&log_, &state_, &soak_})
      if (*f) {
        std::fclose(*f);
        *f = nullptr;
      }
  }

 private:
  void Record(std::uint32_t pass, bool presented) {
    const std::string frame = presented ? FrameChecksum() : "-";
    std::string state = "-", components;
    // The cast of a null g_World is null too, so a pass without a World keeps "-" as its state.
    if (auto* world = dynamic_cast<World*>(g_World)) {
      std::string all;
      for (const WorldStateComponent& c : DescribeWorldState(*world)) {
        components += ' ' + c.name + '=' + Hex(Checksum(c.text));
        // Names and line breaks go into the total as well, so a renamed or reordered component
        // changes the state checksum even when its text is the same.
        all += c.name + '\n' + c.text + '\n';
        if (state_) std::fprintf(state_, "%u %s %s\n", pass, c.name.c_str(), c.text.c_str());
      }
      state = Hex(Checksum(all));
    }
    // Each component brings its own leading space, hence no space before the last field. Pass 7
    // with nothing presented and no World reads "7 - -".
    if (log_) std::fprintf(log_, "%u %s %s%s\n", pass, frame.c_str(), state.c_str(), components.c_str());
  }

  // The back buffer as presented, read back through a system-memory copy; the unused byte of an
  // X8R8G8B8 buffer does not count.
  std::string FrameChecksum() {
    IDirect3DDevice9* device = g_GraphicsDevice.GetDevice();
    if (!device) return "-";
    QV::ScopedLock guard(g_GraphicsDevice.DeviceLock());
    IDirect3DSurface9* back = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back))) return "-";
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    // GetRenderTargetData needs a destination of the same size and format, so the copy is kept
    // from frame to frame and dropped only when the back buffer changes.
    if (copy_ &&
        (desc.Width != copyDesc_.Width || desc.Height != copyDesc_.Height || desc.Format != copyDesc_.Format)) {
      copy_->Release();
      copy_ = nullptr;
    }
    // On failure this frame's checksum is "-", and the next presented frame tries again.
    if (!copy_ &&
        FAILED(device->CreateTexture(desc.Width, desc.Height, 1, 0, desc.Format, D3DPOOL_SYSTEMMEM, &copy_, nullptr)))
      copy_ = nullptr;
    copyDesc_ = desc;
    std::string result = "-";
    IDirect3DSurface9* dest = nullptr;
    if (copy_ && SUCCEEDED(copy_->GetSurfaceLevel(0, &dest))) {
      D3DLOCKED_RECT locked{};
      if (SUCCEEDED(device->GetRenderTargetData(back, dest)) &&
          SUCCEEDED(dest->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        // Counts four bytes a pixel: 1280 pixels make a row of 5120 bytes. The locked pitch may be
        // longer, so rows are copied one by one to keep padding out of the checksum.
        const std::size_t row = static_cast<std::size_t>(desc.Width) * 4;
        pixels_.resize(row * desc.Height);
        for (UINT y = 0; y < desc.Height; ++y)
          std::memcpy(pixels_.data() + row * y, static_cast<const std::uint8_t*>(locked.pBits) + locked.Pitch * y, row);
        dest->UnlockRect();
        // The bytes lie in memory as B, G, R, X, so the unused one is the fourth of each group.
        if (desc.Format == D3DFMT_X8R8G8B8)
          for (std::size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 0xFF;
        result = Hex(Crc32(static_cast<std::uint32_t>(pixels_.size()), pixels_.data()));
      }
      dest->Release();
    }
    // GetBackBuffer added a reference; if it were kept, a later device Reset would fail.
    back->Release();
    return result;
  }

  void Figures(std::uint32_t pass, const char* when) {
    // statm counts in pages: with 4096-byte pages this is 4, and 2560 resident pages print as
    // 10240 kB. A line that cannot be parsed shows as a negative figure, a file that does not open
    // as 0.
    const long pageKb = sysconf(_SC_PAGESIZE) / 1024;
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = -1;
      std::fclose(f);
    }
    std::string heap = "-";
    if (kOwnHeap) {
      const struct mallinfo2 info = mallinfo2();
      heap = std::to_string((info.uordblks + info.hblkhd) / 1024);  // small blocks and mapped ones
    }
    std::fprintf(soak_,
                 "%s %u rss_kb %ld heap_kb %s fds %ld threads %ld kernel_handles %zu d3d_objects %zu texture_slots %u "
                 "mesh_slots %u "
                 "material_slots %u take_slots %u voice_slots %u bgm_slots %u\n",
                 when, pass, resident * pageKb, heap.c_str(), CountEntries("/proc/self/fd"), StatusField("Threads"),
                 OrvOpenKernelHandles(), OrvD3D9LiveObjects(), g_TextureManager.HandleSlots(), MeshHandleTable().Size(),
                 MaterialHandleTable().Size(), TakeHandleTable().Size(), CVoiceManager::Voices().Size(),
                 BgmTracks().Size());
    // Figures are far apart, so each line is pushed out at once and survives a process that dies
    // before the next.
    std::fflush(soak_);
  }

  std::FILE* log_;
  std::FILE* state_;
  std::FILE* soak_;
  std::uint32_t soakEvery_;
  IDirect3DTexture9* copy_ = nullptr;
  D3DSURFACE_DESC copyDesc_{};
  std::vector<std::uint8_t> pixels_;
};

// Null when the variable is unset or empty, or when the file cannot be opened, which is reported
// but does not stop the program. An existing file is emptied.
std::FILE* OpenSetting(const char* name) {
  const char* path = std::getenv(name);
  if (!path || !*path) return nullptr;
  std::FILE* f = std::fopen(path, "w");
  if (!f) std::fprintf(stderr, "%s: cannot write %s\n", name, path);
  return f;
}

}  // namespace

void InstallPassRecorder() {
  std::FILE* log = OpenSetting("ORV_REPLAY_LOG");
  std::FILE* state = OpenSetting("ORV_REPLAY_STATE");
  std::FILE* soak = OpenSetting("ORV_SOAK_LOG");
  if (!log && !state && !soak) return;
  std::uint32_t every = 22500;
  // Text that is not a number reads as 0, which turns the periodic figures off.
  if (const char* text = std::getenv("ORV_SOAK_EVERY"); text && *text)
    every = static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
  // Static because the application keeps using the pointer after this function returns.
  static PassRecorder recorder(log, state, soak, every);
  g_Application.SetPassObserver(&recorder);
}
