// What an idle frame costs: runs the headless demo (its 2D overlay, nothing else moving) to its own
// end, takes the CPU time of every thread per presented frame from the frame log the Direct3D
// stand-in writes, then runs a bare SDL/GL loop that only clears and presents at the same size and
// rate, and prints both side by side with their ratio. The first frames (start-up, first uploads,
// shader compiles) are left out of both.
#include <SDL.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int kWarmupFrames = 10;

double Clock(clockid_t id) {
  timespec t{};
  clock_gettime(id, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct FrameLine {
  unsigned long long frame = 0;
  double cpu = 0, wall = 0;
  unsigned width = 0, height = 0;
};

// Runs the demo in its folder with a private temporary folder; false when it could not run.
bool RunDemo(const std::string& dir, const std::string& scratch, const std::string& log) {
  std::vector<std::string> strings;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "ORV_", 4) != 0 && std::strncmp(*e, "SDL_", 4) != 0 && std::strncmp(*e, "TMPDIR=", 7) != 0)
      strings.emplace_back(*e);
  strings.push_back("TMPDIR=" + scratch);  // the single-instance lock lives there
  strings.push_back("SDL_VIDEODRIVER=offscreen");
  strings.push_back("SDL_AUDIODRIVER=dummy");
  strings.push_back("ORV_MSGBOX_LOG=" + scratch + "/msgbox.log");
  strings.push_back("ORV_QUIT_AFTER_MS=60000");
  strings.push_back("ORV_FRAME_LOG=" + log);
  std::vector<char*> envp;
  for (auto& s : strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  const std::string program = dir + "/orvastelle";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "idle_bench: cannot start %s: %s\n", program.c_str(), std::strerror(rc));
    return false;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "idle_bench: the demo ended abnormally (status %d)\n", status);
    return false;
  }
  return true;
}

std::vector<FrameLine> ReadLog(const std::string& path) {
  std::vector<FrameLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    FrameLine line;
    if (fields >> line.frame >> line.cpu >> line.wall >> line.width >> line.height) lines.push_back(line);
  }
  return lines;
}

// A bare loop on a window of the given size: clear, present, wait for the next period. Returns
// CPU seconds per frame over `frames` frames after the warm-up; negative when GL is missing.
double BareLoop(unsigned width, unsigned height, double period, int frames) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return -1;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_Window* window =
      SDL_CreateWindow("idle_bench", 0, 0, static_cast<int>(width), static_cast<int>(height), SDL_WINDOW_OPENGL);
  SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
  if (!context) {
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    return -1;
  }
  SDL_GL_SetSwapInterval(0);
  glViewport(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
  double cpuStart = 0;
  const double start = Clock(CLOCK_MONOTONIC);
  for (int i = 0; i < kWarmupFrames + frames; ++i) {
    if (i == kWarmupFrames) cpuStart = Clock(CLOCK_PROCESS_CPUTIME_ID);
    glClearColor(0.1f, 0.1f, 0.2f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {}
    const double next = start + (i + 1) * period;
    const double wait = next - Clock(CLOCK_MONOTONIC);
    if (wait > 0) {
      timespec t{static_cast<time_t>(wait),
                 static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
      nanosleep(&t, nullptr);
    }
  }
  const double perFrame = (Clock(CLOCK_PROCESS_CPUTIME_ID) - cpuStart) / frames;
  SDL_GL_DeleteContext(context);
  SDL_DestroyWindow(window);
  SDL_Quit();
  return perFrame;
}

}  // namespace

int main() {
  const std::string dir = ORV_DEMO_HEADLESS_DIR;
  char scratchName[] = "/tmp/orv-idle-bench-XXXXXX";
  if (!mkdtemp(scratchName)) {
    std::perror("idle_bench: mkdtemp");
    return 1;
  }
  const std::string scratch = scratchName, log = scratch + "/frames.log";
  if (!RunDemo(dir, scratch, log)) return 1;
  const std::vector<FrameLine> lines = ReadLog(log);
  if (lines.size() < kWarmupFrames + 10) {
    std::fprintf(stderr, "idle_bench: the demo presented only %zu frames\n", lines.size());
    return 1;
  }
  const FrameLine& first = lines[kWarmupFrames];
  const FrameLine& last = lines.back();
  const int frames = static_cast<int>(last.frame - first.frame);
  const double demoCpu = (last.cpu - first.cpu) / frames, period = (last.wall - first.wall) / frames;
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  const double bareCpu = BareLoop(first.width, first.height, period, frames);
  if (bareCpu <= 0) {
    std::fprintf(stderr, "idle_bench: no GL context for the bare loop: %s\n", SDL_GetError());
    return 1;
  }
  std::printf("idle demo, %d presented frames of %ux%u at %.1f Hz: %.2f ms CPU per frame\n", frames, first.width,
              first.height, 1.0 / period, demoCpu * 1e3);
  std::printf("bare SDL/GL clear and present, same size and rate: %.2f ms CPU per frame\n", bareCpu * 1e3);
  std::printf("idle demo / bare loop: %.2fx\n", demoCpu / bareCpu);
  std::remove(log.c_str());
  std::remove((scratch + "/msgbox.log").c_str());
  rmdir(scratch.c_str());
  return 0;
}
