// The DirectInput object and its devices over the stand-in's device state.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/com_object.h"
#include "platform/dinput.h"
#include "platform/dinput/dinput_state.h"

using namespace orv::dinput;

// Identifiers. The values are this stand-in's own; only their identity matters.
const GUID CLSID_DirectInput8 = {0x25E609E4, 0xB259, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID IID_IDirectInput8A = {0xBF798030, 0x483A, 0x4DA2, {0xAA, 0x99, 0x5D, 0x64, 0xED, 0x36, 0x97, 0x00}};
const GUID IID_IDirectInputDevice8A = {0x54D41080, 0xDC15, 0x4833, {0xA4, 0x1B, 0x74, 0x8F, 0x73, 0xA3, 0x81, 0x79}};
const GUID GUID_SysKeyboard = {0x6F1D2B61, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_SysMouse = {0x6F1D2B60, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Joystick = {0x6F1D2B70, 0xD5A0, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_XAxis = {0xA36D02E0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_YAxis = {0xA36D02E1, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_ZAxis = {0xA36D02E2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RxAxis = {0xA36D02F4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RyAxis = {0xA36D02F5, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_RzAxis = {0xA36D02E3, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Slider = {0xA36D02E4, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_Button = {0xA36D02F0, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID GUID_POV = {0xA36D02F2, 0xC9F3, 0x11CF, {0xBF, 0xC7, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID DIPROP_AXISMODE = {0x0D1B0002, 0, 0, {'d', 'i', 'p', 'r', 'o', 'p', 0, 2}};
const GUID DIPROP_RANGE = {0x0D1B0004, 0, 0, {'d', 'i', 'p', 'r', 'o', 'p', 0, 4}};
const GUID DIPROP_DEADZONE = {0x0D1B0005, 0, 0, {'d', 'i', 'p', 'r', 'o', 'p', 0, 5}};
const GUID DIPROP_BUFFERSIZE = {0x0D1B0001, 0, 0, {'d', 'i', 'p', 'r', 'o', 'p', 0, 1}};

// SetDataFormat recognises these four by address, and GetDeviceState accepts only a buffer of
// exactly the data size given here. A changed size must therefore go together with the code that
// fills the buffer.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 16, 0x2, 256, 256, nullptr};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 16, 0x2, sizeof(DIMOUSESTATE), 7, nullptr};
const DIDATAFORMAT c_dfDIMouse2 = {sizeof(DIDATAFORMAT), 16, 0x2, sizeof(DIMOUSESTATE2), 11, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), 16, 0x1, sizeof(DIJOYSTATE), 44, nullptr};

namespace {

// Any GUID other than the two system ones counts as a joystick. An unknown GUID is thus not
// refused here but later, when no controller in the shared state carries it.
OrvDInputDeviceKind KindOf(const GUID& g) {
  if (g == GUID_SysKeyboard) return OrvDInputDeviceKind::Keyboard;
  if (g == GUID_SysMouse) return OrvDInputDeviceKind::Mouse;
  return OrvDInputDeviceKind::Joystick;
}

// Object offsets and types of the joystick format's axes, in DIJOYSTATE order.
struct AxisInfo {
  const GUID* type;
  DWORD offset;
  const char* name;
};
// The position in this table is the axis number used throughout: it indexes range_ and the
// controller's axis values and is the instance number given out by EnumObjects. Both sliders share
// one type GUID, so only offset and number tell them apart.
const AxisInfo kAxes[8] = {
    {&GUID_XAxis, offsetof(DIJOYSTATE, lX), "X Axis"},
    {&GUID_YAxis, offsetof(DIJOYSTATE, lY), "Y Axis"},
    {&GUID_ZAxis, offsetof(DIJOYSTATE, lZ), "Z Axis"},
    {&GUID_RxAxis, offsetof(DIJOYSTATE, lRx), "X Rotation"},
    {&GUID_RyAxis, offsetof(DIJOYSTATE, lRy), "Y Rotation"},
    {&GUID_RzAxis, offsetof(DIJOYSTATE, lRz), "Z Rotation"},
    {&GUID_Slider, offsetof(DIJOYSTATE, rglSlider[0]), "Slider"},
    {&GUID_Slider, offsetof(DIJOYSTATE, rglSlider[1]), "Slider 2"},
};

// POV angle of an SDL hat: hundredths of a degree clockwise from up, all ones when centred.
DWORD PovOf(Uint8 hat) {
  switch (hat) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    // Diagonals have cases of their own above, so this takes the centred hat and any value that is
    // not one of the eight directions.
    default: return 0xFFFFFFFFu;
  }
}

// One keyboard, mouse or controller as its user sees it. It keeps settings and the acquired flag;
// the input values live in the shared State, whose lock guards them but not this object's own
// fields. A data format must be set before Acquire succeeds, and reading needs an acquired device.
// Format, axis mode and range are refused while acquired. Losing the foreground or the controller
// clears the flag when the next read notices it, and the user has to acquire again.
class Device final : public IDirectInputDevice8A {
 public:
  Device(OrvDInputDeviceKind kind, const GUID& instance) : kind_(kind), instance_(instance) {
    // Until SetProperty says otherwise an axis runs from 0 to 65535, as wide as the raw 16-bit
    // value, so Scale merely shifts it.
    for (auto& r : range_) r = {0, 65535};
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    return OrvQueryInterface(this, iid, object,
                             {{&IID_IDirectInputDevice8A, static_cast<IDirectInputDevice8A*>(this)}});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    bool held = false;
    const ULONG n = refs_.Drop(&held);
    // The object goes away only when Drop sets held and also returns zero. The count is returned
    // from a local, since no member may be touched after the delete.
    if (held && n == 0) delete this;
    return n;
  }

  HRESULT EnumObjects(LPDIENUMDEVICEOBJECTSCALLBACKA callback, LPVOID context, DWORD flags) override {
    if (!callback) return DIERR_INVALIDPARAM;
    if (kind_ != OrvDInputDeviceKind::Joystick) return DI_OK;
    int axes = 0, buttons = 0, hats = 0;
    {
      // The counts are copied and the lock is let go before any callback runs. The mutex is not
      // recursive, so a callback that came back into this device would otherwise lock it twice. A
      // controller that is no longer listed leaves the counts at zero, and nothing is offered.
      State& st = GetState();
      std::lock_guard<std::mutex> g(st.lock);
      if (Controller* c = ControllerLocked(st)) {
        axes = c->axes;
        buttons = c->buttons;
        hats = c->hats;
      }
    }
    DWORD want = flags & 0xFF;
    auto offer = [&](DWORD type, const GUID& guid, DWORD offset, const char* name) {
      // A filtered-out object returns true, meaning carry on; false is kept for a callback that
      // asked to stop. The low byte of flags is a type mask, so a request for DIDFT_AXIS also
      // matches the absolute axes offered here.
      if (want != DIDFT_ALL && !(DIDFT_GETTYPE(type) & want)) return true;
      DIDEVICEOBJECTINSTANCEA obj{};
      obj.dwSize = sizeof(obj);
      obj.guidType = guid;
      obj.dwOfs = offset;
      obj.dwType = type;
      std::snprintf(obj.tszName, sizeof(obj.tszName), "%s", name);
      return callback(&obj, context) != DIENUM_STOP;
    };
    for (int i = 0; i < axes; ++i)
      if (!offer(DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(i), *kAxes[i].type, kAxes[i].offset, kAxes[i].name)) return DI_OK;
    for (int i = 0; i < hats; ++i)
      if (!offer(DIDFT_POV | DIDFT_MAKEINSTANCE(i), GUID_POV, offsetof(DIJOYSTATE, rgdwPOV) + 4 * i, "Hat Switch"))
        return DI_OK;
    for (int i = 0; i < buttons; ++i)
      if (!offer(DIDFT_PSHBUTTON | DIDFT_MAKEINSTANCE(i), GUID_Button, offsetof(DIJOYSTATE, rgbButtons) + i, "Button"))
        return DI_OK;
    return DI_OK;
  }

  HRESULT GetProperty(REFGUID property, LPDIPROPHEADER header) override {
    if (!header) return DIERR_INVALIDPARAM;
    // The size test ensures that the caller's structure has room for the value before it is
    // written. A header that is too small falls through to DIERR_UNSUPPORTED.
    if (property == DIPROP_AXISMODE && header->dwSize >= sizeof(DIPROPDWORD)) {
      reinterpret_cast<DIPROPDWORD*>(header)->dwData = relative_ ? DIPROPAXISMODE_REL : DIPROPAXISMODE_ABS;
      return DI_OK;
    }
    if (property == DIPROP_RANGE && header->dwSize >= sizeof(DIPROPRANGE)) {
      // A range is read for one axis at a time. A header that addresses the whole device names no
      // axis, so it ends in DIERR_OBJECTNOTFOUND, although SetProperty accepts it.
      int axis = AxisOf(*header);
      if (axis < 0) return DIERR_OBJECTNOTFOUND;
      auto* r = reinterpret_cast<DIPROPRANGE*>(header);
      r->lMin = range_[axis].min;
      r->lMax = range_[axis].max;
      return DI_OK;
    }
    return DIERR_UNSUPPORTED;
  }

  HRESULT SetProperty(REFGUID property, LPCDIPROPHEADER header) override {
    // ShouldFail is asked before the arguments are looked at, so when it says yes the result is
    // E_FAIL even for a null header.
    if (ShouldFail(OrvDInputCall::SetProperty, kind_)) return E_FAIL;
    if (!header) return DIERR_INVALIDPARAM;
    if (property == DIPROP_AXISMODE) {
      if (header->dwSize < sizeof(DIPROPDWORD) || header->dwHow != DIPH_DEVICE) return DIERR_INVALIDPARAM;
      if (acquired_) return DIERR_ACQUIRED;
      relative_ = reinterpret_cast<const DIPROPDWORD*>(header)->dwData == DIPROPAXISMODE_REL;
      return DI_OK;
    }
    if (property == DIPROP_RANGE) {
      if (header->dwSize < sizeof(DIPROPRANGE) || kind_ != OrvDInputDeviceKind::Joystick) return DIERR_INVALIDPARAM;
      if (acquired_) return DIERR_ACQUIRED;
      const auto* r = reinterpret_cast<const DIPROPRANGE*>(header);
      // Keeps the span in Scale positive. An equal or reversed pair is refused and the old range
      // stays.
      if (r->lMin >= r->lMax) return DIERR_INVALIDPARAM;
      if (header->dwHow == DIPH_DEVICE) {
        for (auto& a : range_) a = {r->lMin, r->lMax};
        return DI_OK;
      }
      int axis = AxisOf(*header);
      if (axis < 0) return DIERR_OBJECTNOTFOUND;
      range_[axis] = {r->lMin, r->lMax};
      return DI_OK;
    }
    if (property == DIPROP_DEADZONE || property == DIPROP_BUFFERSIZE) return DI_OK;
    return DIERR_UNSUPPORTED;
  }

  HRESULT Acquire() override {
    if (ShouldFail(OrvDInputCall::Acquire, kind_)) return E_FAIL;
    if (!format_) return DIERR_INVALIDPARAM;
    if (!InForeground()) return DIERR_OTHERAPPHASPRIO;
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    // Comes before the test for an existing acquisition, so acquiring again after the controller
    // was detached reports DIERR_INPUTLOST and not DI_NOEFFECT.
    if (kind_ == OrvDInputDeviceKind::Joystick) {
      Controller* c = ControllerLocked(st);
      if (!c || !c->attached) return DIERR_INPUTLOST;
    }
    if (acquired_) return DI_NOEFFECT;
    acquired_ = true;
    if (kind_ == OrvDInputDeviceKind::Mouse) st.mouseX = st.mouseY = st.mouseZ = 0;  // motion counts from now
    return DI_OK;
  }

  HRESULT Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, LPVOID data) override {
    // An exact size match lets the branches below write without further bounds checks, as the
    // format chosen fixes how much each of them fills.
    if (!data || !format_ || size != format_->dwDataSize) return DIERR_INVALIDPARAM;
    // Must stay ahead of the lock and the checks below, so that whatever it changes is seen by
    // this same read.
    BeforeRead(kind_);
    if (ShouldFail(OrvDInputCall::GetDeviceState, kind_)) return E_FAIL;
    // A foreground device loses its acquisition when the window leaves the foreground.
    if (!InForeground()) {
      // The loss is reported once: the first read in the background returns DIERR_INPUTLOST and
      // clears the flag, later ones return DIERR_NOTACQUIRED. Coming back to the foreground does
      // not restore the acquisition.
      if (acquired_) {
        acquired_ = false;
        return DIERR_INPUTLOST;
      }
      return DIERR_NOTACQUIRED;
    }
    if (!acquired_) return DIERR_NOTACQUIRED;
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    switch (kind_) {
      case OrvDInputDeviceKind::Keyboard: {
        auto* out = static_cast<BYTE*>(data);
        for (int i = 0; i < 256; ++i) out[i] = st.key[i] ? 0x80 : 0;
        return DI_OK;
      }
      case OrvDInputDeviceKind::Mouse: {
        LONG x = relative_ ? st.mouseX : st.mouseAbsX;
        LONG y = relative_ ? st.mouseY : st.mouseAbsY;
        LONG z = relative_ ? st.mouseZ : st.mouseAbsZ;
        // Each read uses up the motion gathered so far, in absolute mode too. The sums belong to
        // the shared state, so they are taken under the same lock that clears them.
        st.mouseX = st.mouseY = st.mouseZ = 0;
        // Three 4-byte axes come first and the buttons start at byte 12. The smaller format has 4
        // of them and ends at byte 16, the larger has 8 and ends at byte 20.
        int buttons = format_ == &c_dfDIMouse ? 4 : 8;
        auto* out = static_cast<BYTE*>(data);
        std::memcpy(out, &x, 4);
        std::memcpy(out + 4, &y, 4);
        std::memcpy(out + 8, &z, 4);
        for (int i = 0; i < buttons; ++i) out[12 + i] = st.mouseButton[i] ? 0x80 : 0;
        return DI_OK;
      }
      default: {
        Controller* c = ControllerLocked(st);
        // The controller is looked up afresh on each read, so an unplugged one is noticed here
        // even if nobody calls Poll.
        if (!c || !c->attached) {
          acquired_ = false;
          return DIERR_INPUTLOST;
        }
        DIJOYSTATE js{};
        LONG* axes[8] = {&js.lX, &js.lY, &js.lZ, &js.lRx, &js.lRy, &js.lRz, &js.rglSlider[0], &js.rglSlider[1]};
        // Axes the controller lacks read 0 whatever their range is. Missing hats read as centred
        // and missing buttons as released.
        for (int i = 0; i < 8; ++i) *axes[i] = i < c->axes ? Scale(i, c->axis[i]) : 0;
        for (int i = 0; i < 4; ++i) js.rgdwPOV[i] = i < c->hats ? PovOf(c->hat[i]) : 0xFFFFFFFFu;
        for (int i = 0; i < 32; ++i) js.rgbButtons[i] = i < c->buttons && c->button[i] ? 0x80 : 0;
        std::memcpy(data, &js, sizeof(js));
        return DI_OK;
      }
    }
  }

  HRESULT SetDataFormat(LPCDIDATAFORMAT format) override {
    if (ShouldFail(OrvDInputCall::SetDataFormat, kind_)) return E_FAIL;
    if (!format) return DIERR_INVALIDPARAM;
    if (acquired_) return DIERR_ACQUIRED;
    // Compares addresses, not contents: a copy of a standard format is refused. GetDeviceState
    // relies on this when it tells the two mouse formats apart by pointer.
    bool fits = kind_ == OrvDInputDeviceKind::Keyboard ? format == &c_dfDIKeyboard
                : kind_ == OrvDInputDeviceKind::Mouse  ? (format == &c_dfDIMouse || format == &c_dfDIMouse2)
                                                       : format == &c_dfDIJoystick;
    if (!fits) return DIERR_INVALIDPARAM;
    format_ = format;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
    if (ShouldFail(OrvDInputCall::SetCooperativeLevel, kind_)) return E_FAIL;
    bool fg = flags & DISCL_FOREGROUND, bg = flags & DISCL_BACKGROUND;
    bool ex = flags & DISCL_EXCLUSIVE, nonex = flags & DISCL_NONEXCLUSIVE;
    // Exactly one flag of each pair must be given: equal values mean both or neither. The window
    // is checked for foreground use alone, because background devices never consult it.
    if (fg == bg || ex == nonex) return DIERR_INVALIDPARAM;
    if (fg && !IsWindow(window)) return DIERR_INVALIDPARAM;
    window_ = window;
    flags_ = flags;
    return DI_OK;
  }

  HRESULT GetDeviceInfo(DIDEVICEINSTANCEA* info) override {
    if (!info || info->dwSize != sizeof(DIDEVICEINSTANCEA)) return DIERR_INVALIDPARAM;
    std::memset(info, 0, sizeof(*info));
    // The clearing above also wiped the size the caller had filled in, so it is put back.
    info->dwSize = sizeof(*info);
    info->guidInstance = instance_;
    info->guidProduct = instance_;
    info->dwDevType = kind_ == OrvDInputDeviceKind::Keyboard ? DI8DEVTYPE_KEYBOARD
                      : kind_ == OrvDInputDeviceKind::Mouse  ? DI8DEVTYPE_MOUSE
                                                             : DI8DEVTYPE_GAMEPAD;
    return DI_OK;
  }

  // Fetches nothing, but gives a joystick user an early notice of a lost controller. It clears the
  // acquired flag in that case, just as a read would.
  HRESULT Poll() override {
    if (kind_ != OrvDInputDeviceKind::Joystick) return DI_NOEFFECT;
    if (ShouldFail(OrvDInputCall::Poll, kind_)) return E_FAIL;
    if (!acquired_) return DIERR_NOTACQUIRED;
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    Controller* c = ControllerLocked(st);
    if (!c || !c->attached) {
      acquired_ = false;
      return DIERR_INPUTLOST;
    }
    return DI_NOEFFECT;  // events keep the state current: nothing to poll
  }

 private:
  struct Range {
    LONG min, max;
  };

  // The caller must hold st.lock, and keep it for as long as the returned pointer is in use. The
  // device remembers only the instance GUID, so a controller that is gone shows up as null and not
  // as a stale pointer.
  Controller* ControllerLocked(State& st) {
    for (auto& c : st.controllers)
      if (c->instance == instance_) return c.get();
    return nullptr;
  }
  // The axis a by-id or by-offset property header names, or -1.
  int AxisOf(const DIPROPHEADER& h) {
    for (int i = 0; i < 8; ++i) {
      // The type is checked along with the number because buttons and hats are numbered from 0 as
      // well: button 2 must not pass for axis 2.
      if (h.dwHow == DIPH_BYID && DIDFT_GETINSTANCE(h.dwObj) == i && (DIDFT_GETTYPE(h.dwObj) & DIDFT_AXIS)) return i;
      if (h.dwHow == DIPH_BYOFFSET && h.dwObj == kAxes[i].offset) return i;
    }
    return -1;
  }
  // Maps -32768..32767 onto the axis range, ends included. With a range of -1000..1000 the span is
  // 2000; raw 0 gives v = 65536000, adding 32767 and dividing by 65535 yields 1000, and the result
  // is 0. The product needs 64 bits, as the default range alone would overflow 32.
  LONG Scale(int axis, Sint16 raw) const {
    const Range& r = range_[axis];
    long long span = static_cast<long long>(r.max) - r.min;
    long long v = (static_cast<long long>(raw) + 32768) * span;
    // Round to nearest so that a centred stick reads the middle of the range.
    return static_cast<LONG>(r.min + (v + 32767) / 65535);
  }
  bool InForeground() const {
    // A background device always passes, so only foreground devices can lose their acquisition
    // through a change of window.
    if (!(flags_ & DISCL_FOREGROUND)) return true;
    return GetForegroundWindow() == window_;
  }

  OrvRefCount refs_;
  const OrvDInputDeviceKind kind_;
  const GUID instance_;
  LPCDIDATAFORMAT format_ = nullptr;
  HWND window_ = nullptr;
  // These defaults let a device be acquired without any call to SetCooperativeLevel.
  DWORD flags_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
  bool acquired_ = false;
  // A mouse reports motion since the last read until DIPROP_AXISMODE asks for absolute values.
  // Joystick reads do not look at this flag.
  bool relative_ = true;
  Range range_[8];
};

// The factory for devices. Initialize has to succeed before EnumDevices or CreateDevice will work.
// The usual path is to enumerate, then pass an instance GUID from the callback to CreateDevice.
class DirectInput final : public IDirectInput8A {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    return OrvQueryInterface(this, iid, object, {{&IID_IDirectInput8A, static_cast<IDirectInput8A*>(this)}});
  }
  ULONG AddRef() override { return refs_.Add(); }
  ULONG Release() override {
    bool held = false;
    const ULONG n = refs_.Drop(&held);
    if (held && n == 0) delete this;
    return n;
  }

  HRESULT CreateDevice(REFGUID instance, LPDIRECTINPUTDEVICE8A* device, LPUNKNOWN) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    if (!initialized_) return DIERR_NOTINITIALIZED;
    OrvDInputDeviceKind kind = KindOf(instance);
    if (ShouldFail(OrvDInputCall::CreateDevice, kind)) return E_FAIL;
    if (kind == OrvDInputDeviceKind::Joystick) {
      State& st = GetState();
      std::lock_guard<std::mutex> g(st.lock);
      Controller* found = nullptr;
      for (auto& c : st.controllers)
        if (c->instance == instance && c->attached) found = c.get();
      if (!found) return DIERR_DEVICENOTREG;
      // Runs under the same lock as the search, so the controller found cannot change in between.
      OpenControllerLocked(st, *found);
    }
    *device = new Device(kind, instance);
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD deviceClass, LPDIENUMDEVICESCALLBACKA callback, LPVOID context, DWORD) override {
    if (!callback) return DIERR_INVALIDPARAM;
    if (!initialized_) return DIERR_NOTINITIALIZED;
    if (ShouldFail(OrvDInputCall::EnumDevices, OrvDInputDeviceKind::Any)) return E_FAIL;
    // Entries are copied here first so that the lock can end before the callbacks start. A
    // controller may be detached in the meantime and still be offered; CreateDevice checks again.
    std::vector<DIDEVICEINSTANCEA> list;
    auto add = [&](const GUID& g, DWORD type, const std::string& name) {
      DIDEVICEINSTANCEA d{};
      d.dwSize = sizeof(d);
      d.guidInstance = g;
      d.guidProduct = g;
      d.dwDevType = type;
      // Overlong names are cut to fit and still terminated.
      std::snprintf(d.tszInstanceName, sizeof(d.tszInstanceName), "%s", name.c_str());
      std::snprintf(d.tszProductName, sizeof(d.tszProductName), "%s", name.c_str());
      list.push_back(d);
    };
    if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_KEYBOARD)
      add(GUID_SysKeyboard, DI8DEVTYPE_KEYBOARD, "Keyboard");
    if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_POINTER)
      add(GUID_SysMouse, DI8DEVTYPE_MOUSE, "Mouse");
    if (deviceClass == DI8DEVCLASS_ALL || deviceClass == DI8DEVCLASS_GAMECTRL) {
      State& st = GetState();
      std::lock_guard<std::mutex> g(st.lock);
      EnumerateControllersLocked(st);
      for (auto& c : st.controllers)
        if (c->attached) add(c->instance, DI8DEVTYPE_GAMEPAD, c->name);
    }
    // The callback runs without the lock: it creates devices.
    for (const auto& d : list)
      if (callback(&d, context) == DIENUM_STOP) break;
    return DI_OK;
  }

  HRESULT GetDeviceStatus(REFGUID instance) override {
    if (KindOf(instance) != OrvDInputDeviceKind::Joystick) return DI_OK;
    State& st = GetState();
    std::lock_guard<std::mutex> g(st.lock);
    for (auto& c : st.controllers)
      if (c->instance == instance && c->attached) return DI_OK;
    // DI_NOEFFECT is a success code in DirectInput, so a caller has to compare with DI_OK to learn
    // whether the controller is attached.
    return DI_NOEFFECT;
  }

  HRESULT Initialize(HINSTANCE, DWORD version) override {
    if (ShouldFail(OrvDInputCall::Initialize, OrvDInputDeviceKind::Any)) return E_FAIL;
    // Versions before 8.0 are refused and leave the object uninitialised.
    if (version < 0x0800) return DIERR_INVALIDPARAM;
    initialized_ = true;
    // Runs on every successful call, not only the first.
    StartListening();
    return DI_OK;
  }

 private:
  OrvRefCount refs_;
  bool initialized_ = false;
};

}  // namespace

HRESULT OrvCreateDirectInputInstance(LPUNKNOWN outer, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (outer) return E_NOINTERFACE;  // no aggregation
  if (ShouldFail(OrvDInputCall::CoCreateInstance, OrvDInputDeviceKind::Any)) return E_FAIL;
  auto* di = new DirectInput;
  HRESULT hr = di->QueryInterface(iid, object);
  // Gives up the creator's own reference. On success the one taken by QueryInterface keeps the
  // object alive; for an unsupported interface this call frees it.
  di->Release();
  return hr;
}
