// Device state of the DirectInput stand-in: the SDL listener, the key-code table, the controller
// list and the recorded-input replay.
#include "platform/dinput/dinput_state.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/sdl_bridge.h"

namespace orv::dinput {

namespace {

// Replayed events, in file order; each is due at the pass it names (passes count from 1).
struct ReplayEvent {
  unsigned pass;
  SDL_Event event;
  // The two kinds of entry share one struct: a key line fills key and keyDown and leaves the event
  // zeroed, while a mouse or joy line fills the event and leaves key at 0. BeforeRead chooses by
  // key alone, so 0 can never be used as a replayed key code.
  int key = 0;  // a DirectInput key code instead of the event, when not 0
  bool keyDown = false;
};

struct Replay {
  std::vector<ReplayEvent> events;
  // Index of the first event not applied yet. It moves forward only, so an event listed after one
  // with a later pass waits for that one, even if its own pass is already over.
  size_t next = 0;
  // 0 means that no device has been read yet; the first call of BeforeRead turns it into 1.
  unsigned pass = 0;
  unsigned readMask = 0;  // device kinds read in the current pass
};

Replay& GetReplay() {
  static Replay replay;
  return replay;
}

// Replayed controller number i gets the id base + i, far above the small ids SDL counts up from 0.
// LoadReplay builds the same sum for a "joy i" line, which is how such an event finds its
// controller.
constexpr SDL_JoystickID kReplayIdBase = 0x40000000;

// Returns false for an unknown name and then leaves *out as it was. Names are matched exactly,
// lower case and hyphen included.
bool ParseHat(const std::string& s, Uint8* out) {
  static const std::map<std::string, Uint8> names = {{"centered", SDL_HAT_CENTERED},
                                                     {"up", SDL_HAT_UP},
                                                     {"right", SDL_HAT_RIGHT},
                                                     {"down", SDL_HAT_DOWN},
                                                     {"left", SDL_HAT_LEFT},
                                                     {"up-right", SDL_HAT_RIGHTUP},
                                                     {"down-right", SDL_HAT_RIGHTDOWN},
                                                     {"up-left", SDL_HAT_LEFTUP},
                                                     {"down-left", SDL_HAT_LEFTDOWN}};
  auto it = names.find(s);
  if (it == names.end()) return false;
  *out = it->second;
  return true;
}

// The replay file: one line per event, "#" starts a comment.
//   controller NAME AXES BUTTONS HATS      an attached controller (in enumeration order)
//   PASS key down|up CODE                  a DirectInput key code (decimal or 0x..)
//   PASS mouse move DX DY | wheel NOTCHES | down|up BUTTON
//   PASS joy INDEX axis N VALUE | button N down|up | hat N DIRECTION | remove
// A line that does not parse is skipped with a note on standard error.
void LoadReplay(State& st, const char* path) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "input replay: cannot open %s\n", path);
    return;
  }
  Replay& r = GetReplay();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Cut the comment before splitting, so that a line holding only a comment looks blank and is
    // skipped without a note. It also means that no field, not even a name, can contain "#".
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    std::istringstream f(line);
    std::string first;
    if (!(f >> first)) continue;
    bool ok = false;
    if (first == "controller") {
      auto c = std::make_unique<Controller>();
      // The upper limits are the sizes of the axis, button and hat arrays in Controller, so code
      // that loops up to these counts stays inside them.
      if (f >> c->name >> c->axes >> c->buttons >> c->hats && c->axes >= 0 && c->axes <= 8 && c->buttons >= 0 &&
          c->buttons <= 32 && c->hats >= 0 && c->hats <= 4) {
        // Taken before the push, so the first controller line gets index 0, the second 1, and so
        // on; this is the INDEX that joy lines use.
        int index = static_cast<int>(st.controllers.size());
        c->sdlId = kReplayIdBase + index;
        // The index in the first word keeps the GUIDs of replayed controllers distinct from each
        // other, and the same on every run with the same file.
        c->instance = {0x6A6F7900u + static_cast<DWORD>(index), 0, 0, {'r', 'e', 'p', 'l', 'a', 'y', 0, 0}};
        st.controllers.push_back(std::move(c));
        ok = true;
      }
    } else {
      char* end = nullptr;
      unsigned long pass = std::strtoul(first.c_str(), &end, 10);
      std::string what, verb;
      // Zeroed so that fields the line doesn't set have a defined value; a wheel event, for
      // instance, keeps the normal, unflipped direction.
      SDL_Event e{};
      // The end check rejects a pass with trailing characters such as "12x", and pass 0 is refused
      // because counting starts at 1.
      if (*end == '\0' && pass > 0 && f >> what >> verb) {
        if (what == "key") {
          std::string code;
          if (f >> code) {
            // Base 0 lets the prefix choose the base: "30" and "0x1E" both give 30, but a leading
            // zero means octal, so "010" gives 8. The range check below keeps the code inside
            // key[256] and away from 0, which marks an entry without a key.
            long v = std::strtol(code.c_str(), &end, 0);
            if (*end == '\0' && v > 0 && v < 256 && (verb == "down" || verb == "up")) {
              r.events.push_back({static_cast<unsigned>(pass), e, static_cast<int>(v), verb == "down"});
              // The entry is already stored with its key fields, so skip the shared push and the
              // error note at the end of the loop.
              continue;
            }
          }
        } else if (what == "mouse") {
          if (verb == "move") {
            e.type = SDL_MOUSEMOTION;
            ok = static_cast<bool>(f >> e.motion.xrel >> e.motion.yrel);
          } else if (verb == "wheel") {
            e.type = SDL_MOUSEWHEEL;
            ok = static_cast<bool>(f >> e.wheel.y);
          } else if (verb == "down" || verb == "up") {
            // The file counts buttons in DirectInput order, but the event must carry SDL's
            // numbers, because ApplyEventLocked translates them back. Button 1 becomes
            // SDL_BUTTON_RIGHT and ends up as 1 again; button 3 becomes 4 and returns to 3.
            int b = 0;
            e.type = verb == "down" ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
            ok = f >> b && b >= 0 && b < 8;
            e.button.button = static_cast<Uint8>(b == 0   ? SDL_BUTTON_LEFT
                                                 : b == 1 ? SDL_BUTTON_RIGHT
                                                 : b == 2 ? SDL_BUTTON_MIDDLE
                                                          : b + 1);
          }
        } else if (what == "joy") {
          int index = std::atoi(verb.c_str());
          std::string kind;
          int n = 0;
          if (f >> kind) {
            SDL_JoystickID id = kReplayIdBase + index;
            if (kind == "remove") {
              e.type = SDL_JOYDEVICEREMOVED;
              e.jdevice.which = id;
              ok = true;
            } else if (f >> n) {
              if (kind == "axis") {
                // Read into an int so that the range can be checked before the value is narrowed
                // to 16 bits. An event filled from a bad value is dropped, since ok stays false.
                int v = 0;
                e.type = SDL_JOYAXISMOTION;
                e.jaxis.which = id;
                e.jaxis.axis = static_cast<Uint8>(n);
                ok = f >> v && v >= -32768 && v <= 32767;
                e.jaxis.value = static_cast<Sint16>(v);
              } else if (kind == "button") {
                std::string state;
                ok = f >> state && (state == "down" || state == "up");
                e.type = state == "down" ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
                e.jbutton.which = id;
                e.jbutton.button = static_cast<Uint8>(n);
              } else if (kind == "hat") {
                std::string dir;
                e.type = SDL_JOYHATMOTION;
                e.jhat.which = id;
                e.jhat.hat = static_cast<Uint8>(n);
                ok = f >> dir && ParseHat(dir, &e.jhat.value);
              }
            }
          }
        }
      }
      // Reached by controller lines never, and by mouse and joy lines only when each field parsed;
      // a half-filled event is never queued.
      if (ok) r.events.push_back({static_cast<unsigned>(pass), e});
    }
    if (!ok) std::fprintf(stderr, "input replay: %s:%d: not understood: %s\n", path, lineNo, line.c_str());
  }
}

// Builds the table on the first call and returns the same array afterwards. Scancodes not listed
// keep 0, which callers take as "no DirectInput code".
const BYTE* ScancodeTable() {
  static BYTE table[SDL_NUM_SCANCODES] = {};
  static bool built = false;
  if (built) return table;
  built = true;
  // Each scancode appears once, so the order of the pairs doesn't matter. Two scancodes may share
  // a code: BACKSLASH and NONUSHASH both give DIK_BACKSLASH and so drive one key entry, where the
  // latest press or release of either wins.
  const struct {
    SDL_Scancode sc;
    BYTE dik;
  } pairs[] = {
      {SDL_SCANCODE_ESCAPE, DIK_ESCAPE},
      {SDL_SCANCODE_1, DIK_1},
      {SDL_SCANCODE_2, DIK_2},
      {SDL_SCANCODE_3, DIK_3},
      {SDL_SCANCODE_4, DIK_4},
      {SDL_SCANCODE_5, DIK_5},
      {SDL_SCANCODE_6, DIK_6},
      {SDL_SCANCODE_7, DIK_7},
      {SDL_SCANCODE_8, DIK_8},
      {SDL_SCANCODE_9, DIK_9},
      {SDL_SCANCODE_0, DIK_0},
      {SDL_SCANCODE_MINUS, DIK_MINUS},
      {SDL_SCANCODE_EQUALS, DIK_EQUALS},
      {SDL_SCANCODE_BACKSPACE, DIK_BACK},
      {SDL_SCANCODE_TAB, DIK_TAB},
      {SDL_SCANCODE_Q, DIK_Q},
      {SDL_SCANCODE_W, DIK_W},
      {SDL_SCANCODE_E, DIK_E},
      {SDL_SCANCODE_R, DIK_R},
      {SDL_SCANCODE_T, DIK_T},
      {SDL_SCANCODE_Y, DIK_Y},
      {SDL_SCANCODE_U, DIK_U},
      {SDL_SCANCODE_I, DIK_I},
      {SDL_SCANCODE_O, DIK_O},
      {SDL_SCANCODE_P, DIK_P},
      {SDL_SCANCODE_LEFTBRACKET, DIK_LBRACKET},
      {SDL_SCANCODE_RIGHTBRACKET, DIK_RBRACKET},
      {SDL_SCANCODE_RETURN, DIK_RETURN},
      {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
      {SDL_SCANCODE_A, DIK_A},
      {SDL_SCANCODE_S, DIK_S},
      {SDL_SCANCODE_D, DIK_D},
      {SDL_SCANCODE_F, DIK_F},
      {SDL_SCANCODE_G, DIK_G},
      {SDL_SCANCODE_H, DIK_H},
      {SDL_SCANCODE_J, DIK_J},
      {SDL_SCANCODE_K, DIK_K},
      {SDL_SCANCODE_L, DIK_L},
      {SDL_SCANCODE_SEMICOLON, DIK_SEMICOLON},
      {SDL_SCANCODE_APOSTROPHE, DIK_APOSTROPHE},
      {SDL_SCANCODE_GRAVE, DIK_GRAVE},
      {SDL_SCANCODE_LSHIFT, DIK_LSHIFT},
      {SDL_SCANCODE_BACKSLASH, DIK_BACKSLASH},
      {SDL_SCANCODE_NONUSHASH, DIK_BACKSLASH},
      {SDL_SCANCODE_Z, DIK_Z},
      {SDL_SCANCODE_X, DIK_X},
      {SDL_SCANCODE_C, DIK_C},
      {SDL_SCANCODE_V, DIK_V},
      {SDL_SCANCODE_B, DIK_B},
      {SDL_SCANCODE_N, DIK_N},
      {SDL_SCANCODE_M, DIK_M},
      {SDL_SCANCODE_COMMA, DIK_COMMA},
      {SDL_SCANCODE_PERIOD, DIK_PERIOD},
      {SDL_SCANCODE_SLASH, DIK_SLASH},
      {SDL_SCANCODE_RSHIFT, DIK_RSHIFT},
      {SDL_SCANCODE_KP_MULTIPLY, DIK_MULTIPLY},
      {SDL_SCANCODE_LALT, DIK_LMENU},
      {SDL_SCANCODE_SPACE, DIK_SPACE},
      {SDL_SCANCODE_CAPSLOCK, DIK_CAPITAL},
      {SDL_SCANCODE_F1, DIK_F1},
      {SDL_SCANCODE_F2, DIK_F2},
      {SDL_SCANCODE_F3, DIK_F3},
      {SDL_SCANCODE_F4, DIK_F4},
      {SDL_SCANCODE_F5, DIK_F5},
      {SDL_SCANCODE_F6, DIK_F6},
      {SDL_SCANCODE_F7, DIK_F7},
      {SDL_SCANCODE_F8, DIK_F8},
      {SDL_SCANCODE_F9, DIK_F9},
      {SDL_SCANCODE_F10, DIK_F10},
      {SDL_SCANCODE_NUMLOCKCLEAR, DIK_NUMLOCK},
      {SDL_SCANCODE_SCROLLLOCK, DIK_SCROLL},
      {SDL_SCANCODE_KP_7, DIK_NUMPAD7},
      {SDL_SCANCODE_KP_8, DIK_NUMPAD8},
      {SDL_SCANCODE_KP_9, DIK_NUMPAD9},
      {SDL_SCANCODE_KP_MINUS, DIK_SUBTRACT},
      {SDL_SCANCODE_KP_4, DIK_NUMPAD4},
      {SDL_SCANCODE_KP_5, DIK_NUMPAD5},
      {SDL_SCANCODE_KP_6, DIK_NUMPAD6},
      {SDL_SCANCODE_KP_PLUS, DIK_ADD},
      {SDL_SCANCODE_KP_1, DIK_NUMPAD1},
      {SDL_SCANCODE_KP_2, DIK_NUMPAD2},
      {SDL_SCANCODE_KP_3, DIK_NUMPAD3},
      {SDL_SCANCODE_KP_0, DIK_NUMPAD0},
      {SDL_SCANCODE_KP_PERIOD, DIK_DECIMAL},
      {SDL_SCANCODE_NONUSBACKSLASH, DIK_OEM_102},
      {SDL_SCANCODE_F11, DIK_F11},
      {SDL_SCANCODE_F12, DIK_F12},
      {SDL_SCANCODE_INTERNATIONAL2, DIK_KANA},
      {SDL_SCANCODE_INTERNATIONAL1, DIK_ABNT_C1},
      {SDL_SCANCODE_INTERNATIONAL4, DIK_CONVERT},
      {SDL_SCANCODE_INTERNATIONAL5, DIK_NOCONVERT},
      {SDL_SCANCODE_INTERNATIONAL3, DIK_YEN},
      {SDL_SCANCODE_KP_EQUALS, DIK_NUMPADEQUALS},
      {SDL_SCANCODE_LANG5, DIK_KANJI},
      {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
      {SDL_SCANCODE_RCTRL, DIK_RCONTROL},
      {SDL_SCANCODE_KP_DIVIDE, DIK_DIVIDE},
      {SDL_SCANCODE_PRINTSCREEN, DIK_SYSRQ},
      {SDL_SCANCODE_RALT, DIK_RMENU},
      {SDL_SCANCODE_PAUSE, DIK_PAUSE},
      {SDL_SCANCODE_HOME, DIK_HOME},
      {SDL_SCANCODE_UP, DIK_UP},
      {SDL_SCANCODE_PAGEUP, DIK_PRIOR},
      {SDL_SCANCODE_LEFT, DIK_LEFT},
      {SDL_SCANCODE_RIGHT, DIK_RIGHT},
      {SDL_SCANCODE_END, DIK_END},
      {SDL_SCANCODE_DOWN, DIK_DOWN},
      {SDL_SCANCODE_PAGEDOWN, DIK_NEXT},
      {SDL_SCANCODE_INSERT, DIK_INSERT},
      {SDL_SCANCODE_DELETE, DIK_DELETE},
      {SDL_SCANCODE_LGUI, DIK_LWIN},
      {SDL_SCANCODE_RGUI, DIK_RWIN},
      {SDL_SCANCODE_APPLICATION, DIK_APPS},
  };
  for (const auto& p : pairs) table[p.sc] = p.dik;
  return table;
}

// The caller must hold the state lock. The list owns the record, so the pointer is good only until
// the list is cleared; growing the list doesn't move records, as each has its own allocation.
Controller* FindLocked(State& st, SDL_JoystickID id) {
  for (auto& c : st.controllers)
    if (c->sdlId == id) return c.get();
  return nullptr;
}

}  // namespace

State& GetState() {
  static State* state = new State;  // outlives the static destructors that may still read input
  return *state;
}

BYTE KeyCodeFromScancode(SDL_Scancode scancode) {
  // Guards the table index at both ends, so a scancode outside SDL's range reads as a key without
  // a code.
  if (scancode <= SDL_SCANCODE_UNKNOWN || scancode >= SDL_NUM_SCANCODES) return 0;
  return ScancodeTable()[scancode];
}

void ApplyEventLocked(State& st, const SDL_Event& e) {
  switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      // A code of 0 is dropped here, so unmapped keys don't all collect in key[0]. Auto-repeat is
      // harmless: it sets an entry that is already true.
      if (BYTE code = KeyCodeFromScancode(e.key.keysym.scancode)) st.key[code] = e.type == SDL_KEYDOWN;
      break;
    case SDL_MOUSEMOTION:
      // Motion is added, not stored, because several events can arrive between two reads. The same
      // delta goes into a second set of totals, which can then be kept when the first is consumed.
      st.mouseX += e.motion.xrel;
      st.mouseY += e.motion.yrel;
      st.mouseAbsX += e.motion.xrel;
      st.mouseAbsY += e.motion.yrel;
      break;
    case SDL_MOUSEWHEEL: {
      // One notch counts as WHEEL_DELTA, which is 120. With a flipped direction the sign is turned
      // back: y = -2 gives -2 * 120 * -1 = 240.
      LONG dz = e.wheel.y * WHEEL_DELTA * (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1 : 1);
      st.mouseZ += dz;
      st.mouseAbsZ += dz;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      // DirectInput's button order: left, right, middle, then the extra buttons.
      int b = e.button.button == SDL_BUTTON_LEFT     ? 0
              : e.button.button == SDL_BUTTON_RIGHT  ? 1
              : e.button.button == SDL_BUTTON_MIDDLE ? 2
                                                     : e.button.button - 1;
      // Button 0 would become -1 and high numbers would pass the end of the array; both are
      // ignored.
      if (b >= 0 && b < 8) st.mouseButton[b] = e.type == SDL_MOUSEBUTTONDOWN;
      break;
    }
    case SDL_WINDOWEVENT:
      // Keys held while the window loses focus would never see their release.
      if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST && !st.replay) {
        std::memset(st.key, 0, sizeof(st.key));
        std::memset(st.mouseButton, 0, sizeof(st.mouseButton));
      }
      break;
    case SDL_JOYAXISMOTION:
      // An event for an id not in the list, or for an axis beyond the array, is ignored. Hats and
      // buttons below follow the same rule with their own limits.
      if (Controller* c = FindLocked(st, e.jaxis.which); c && e.jaxis.axis < 8) c->axis[e.jaxis.axis] = e.jaxis.value;
      break;
    case SDL_JOYHATMOTION:
      if (Controller* c = FindLocked(st, e.jhat.which); c && e.jhat.hat < 4) c->hat[e.jhat.hat] = e.jhat.value;
      break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
      if (Controller* c = FindLocked(st, e.jbutton.which); c && e.jbutton.button < 32)
        c->button[e.jbutton.button] = e.type == SDL_JOYBUTTONDOWN;
      break;
    case SDL_JOYDEVICEREMOVED:
      // The record stays in the list, so the positions of the others don't change. Rebuilding it
      // keeps identity, counts and the joystick handle, which OrvDInputResetState still has to
      // close, and returns axes, hats and buttons to zero so that nothing stays held after the
      // unplugging.
      if (Controller* c = FindLocked(st, e.jdevice.which)) {
        c->attached = false;
        *c = Controller{c->name, c->instance, c->sdlId,   c->deviceIndex, c->joystick,
                        false,   c->axes,     c->buttons, c->hats};
      }
      break;
    default: break;
  }
}

void StartListening() {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  // The flag is tested and set under the lock, so repeated or simultaneous calls register one
  // listener or load the file once.
  if (st.listening) return;
  st.listening = true;
  // An empty variable counts as unset. Once a path is given, the listener is never registered,
  // even if the file can't be opened; input then stays idle instead of falling back to live
  // devices.
  if (const char* path = std::getenv("ORV_INPUT_REPLAY"); path && *path) {
    st.replay = true;
    LoadReplay(st, path);
    return;
  }
  // The lambda captures nothing and fetches the state itself. It takes the lock because events may
  // arrive while another thread reads the devices, and ApplyEventLocked expects it to be held.
  st.listenerKey = OrvAddSdlEventListener([](const SDL_Event& e) {
    State& s = GetState();
    std::lock_guard<std::mutex> g(s.lock);
    ApplyEventLocked(s, e);
  });
}

// Only adds to the list, so it can be called again to pick up new controllers while existing
// records keep their place and state. The caller holds the lock.
void EnumerateControllersLocked(State& st) {
  if (st.replay) return;  // the replay file declared them
  // The game window is never focused in headless runs, and controllers are read through our own
  // foreground rule anyway.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  // If the joystick subsystem can't start, the list is left as it is and the next call tries
  // again.
  if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
  int n = SDL_NumJoysticks();
  for (int i = 0; i < n; ++i) {
    SDL_JoystickGUID g = SDL_JoystickGetDeviceGUID(i);
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
    bool known = false;
    // A detached record doesn't count as known, so a device that SDL lists again gets a fresh
    // record behind the old one.
    for (auto& c : st.controllers) known |= c->sdlId == id && c->attached;
    if (known) continue;
    auto c = std::make_unique<Controller>();
    const char* name = SDL_JoystickNameForIndex(i);
    // SDL may return null for the name, which a std::string can't be assigned from.
    c->name = name ? name : "Controller";
    c->sdlId = id;
    c->deviceIndex = i;
    // The instance GUID: SDL's device GUID with the instance id in its first word, unique per plug-in.
    std::memcpy(&c->instance, g.data, sizeof(GUID));
    // Must follow the copy, which would otherwise overwrite it. Two pads of the same model share
    // SDL's device GUID and differ only through this word.
    c->instance.Data1 = static_cast<DWORD>(id);
    st.controllers.push_back(std::move(c));
  }
}

void OpenControllerLocked(State& st, Controller& c) {
  (void)st;
  // Does nothing if the joystick is already open. Replayed controllers keep deviceIndex -1 and
  // leave here too, so the counts from their file line stand.
  if (c.joystick || c.deviceIndex < 0) return;
  c.joystick = SDL_JoystickOpen(c.deviceIndex);
  if (!c.joystick) return;
  // Clamped to the array sizes, since SDL may report more: a device with 12 axes is recorded with
  // 8, and events for the rest are ignored in ApplyEventLocked.
  c.axes = std::min(8, SDL_JoystickNumAxes(c.joystick));
  c.buttons = std::min(32, SDL_JoystickNumButtons(c.joystick));
  c.hats = std::min(4, SDL_JoystickNumHats(c.joystick));
  // SDL sends events only on change, so the current positions are fetched once; otherwise a
  // control already held at opening would read as idle until it moved.
  for (int i = 0; i < c.axes; ++i) c.axis[i] = SDL_JoystickGetAxis(c.joystick, i);
  for (int i = 0; i < c.hats; ++i) c.hat[i] = SDL_JoystickGetHat(c.joystick, i);
  for (int i = 0; i < c.buttons; ++i) c.button[i] = SDL_JoystickGetButton(c.joystick, i) != 0;
}

// Advances the replay by reads instead of time, so a recording gives the same input at any frame
// rate. Outside replay it returns at once.
void BeforeRead(OrvDInputDeviceKind kind) {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  if (!st.replay) return;
  Replay& r = GetReplay();
  // A device read a second time means a new pass has begun.
  unsigned bit = 1u << static_cast<unsigned>(kind);
  // With reads in the order keyboard, mouse, keyboard, the first starts pass 1, the mouse read
  // stays in it, and the second keyboard read finds its bit set and starts pass 2.
  if (r.pass == 0 || (r.readMask & bit)) {
    ++r.pass;
    r.readMask = 0;
    // Events of the same pass are applied in file order before the read returns, so a key pressed
    // and released within one pass is seen as up.
    for (; r.next < r.events.size() && r.events[r.next].pass <= r.pass; ++r.next) {
      const ReplayEvent& ev = r.events[r.next];
      if (ev.key)
        st.key[ev.key] = ev.keyDown;
      else
        ApplyEventLocked(st, ev.event);
    }
  }
  // Set after the mask was cleared, so that the read which opened the pass counts as part of it.
  r.readMask |= bit;
}

// A failure is a standing setting, not used up by asking: the call keeps failing until
// OrvDInputClearFailures. The bit for Any matches whatever kind is asked for.
bool ShouldFail(OrvDInputCall call, OrvDInputDeviceKind kind) {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  unsigned mask = st.failures[static_cast<int>(call)];
  return (mask & (1u << static_cast<unsigned>(OrvDInputDeviceKind::Any))) ||
         (mask & (1u << static_cast<unsigned>(kind)));
}

}  // namespace orv::dinput

using namespace orv::dinput;

void OrvDInputFailCall(OrvDInputCall call, OrvDInputDeviceKind device) {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  // Bits are added, so failures set earlier for other device kinds stay in force.
  st.failures[static_cast<int>(call)] |= 1u << static_cast<unsigned>(device);
}

void OrvDInputClearFailures() {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  std::memset(st.failures, 0, sizeof(st.failures));
}

// Returns input to idle and rewinds the replay. Injected failures and the listening flag are left
// alone, so a later StartListening does nothing.
void OrvDInputResetState() {
  State& st = GetState();
  std::lock_guard<std::mutex> guard(st.lock);
  std::memset(st.key, 0, sizeof(st.key));
  std::memset(st.mouseButton, 0, sizeof(st.mouseButton));
  st.mouseX = st.mouseY = st.mouseZ = 0;
  st.mouseAbsX = st.mouseAbsY = st.mouseAbsZ = 0;
  // Close the handles before the list is cleared: Controller has no destructor that does it, and
  // the only pointer to each handle would be lost.
  for (auto& c : st.controllers)
    if (c->joystick) SDL_JoystickClose(c->joystick);
  st.controllers.clear();
  Replay& r = GetReplay();
  // The loaded events are kept and only the position goes back, so the next read is pass 1 again
  // and the recording runs from its first event.
  r.next = 0;
  r.pass = 0;
  r.readMask = 0;
}
