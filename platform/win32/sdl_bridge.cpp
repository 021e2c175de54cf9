// Registries of SDL windows and SDL event listeners shared by the stand-ins.
#include "platform/sdl_bridge.h"

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Keeps two registries behind one lock: which SDL window belongs to which HWND, and which
// listeners receive SDL events. Window lookups work in both directions, and dispatch runs the
// listeners in the order they were added. Listeners are called with the lock released, so they may
// use these functions themselves.
struct Bridge {
  std::mutex lock;
  std::unordered_map<HWND, SDL_Window*> windows;
  std::vector<std::pair<int, OrvSdlEventListener>> listeners;
  int nextKey = 1;
};

Bridge& GetBridge() {
  static Bridge bridge;
  return bridge;
}

}  // namespace

void OrvRegisterSdlWindow(HWND hwnd, SDL_Window* window) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  b.windows[hwnd] = window;
}

void OrvUnregisterSdlWindow(HWND hwnd) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  b.windows.erase(hwnd);
}

// An unregistered handle gives null, which MessageBoxA passes on to SDL as a box without a parent.
SDL_Window* OrvGetSdlWindow(HWND hwnd) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  auto it = b.windows.find(hwnd);
  return it == b.windows.end() ? nullptr : it->second;
}

HWND OrvGetHwndFromSdlId(Uint32 windowId) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  // SDL is asked for the id of the registered windows in turn, so a window must be unregistered
  // before it is destroyed.
  for (const auto& [hwnd, window] : b.windows)
    if (window && SDL_GetWindowID(window) == windowId) return hwnd;
  return nullptr;
}

int OrvAddSdlEventListener(OrvSdlEventListener listener) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  // Keys count up from 1 and are not handed out again after a removal, so an old key cannot remove
  // a newer listener.
  int key = b.nextKey++;
  b.listeners.emplace_back(key, std::move(listener));
  return key;
}

void OrvRemoveSdlEventListener(int key) {
  Bridge& b = GetBridge();
  std::lock_guard<std::mutex> guard(b.lock);
  std::erase_if(b.listeners, [key](const auto& entry) { return entry.first == key; });
}

void OrvDispatchSdlEvent(const SDL_Event& event) {
  // Copy under the lock so that a listener may add or remove listeners while it runs.
  std::vector<std::pair<int, OrvSdlEventListener>> listeners;
  {
    Bridge& b = GetBridge();
    std::lock_guard<std::mutex> guard(b.lock);
    listeners = b.listeners;
  }
  // The pass works on the copy: a listener removed meanwhile may still get this event, and one
  // added meanwhile first gets the next. Whatever a listener refers to must therefore outlive a
  // pass already running.
  for (const auto& entry : listeners) entry.second(event);
}
