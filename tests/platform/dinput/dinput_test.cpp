// The DirectInput stand-in: key codes, mouse motion, controllers through SDL's virtual joysticks,
// the foreground rule, and failures on demand.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/dinput.h"
#include "platform/hooks/dinput.h"
#include "platform/hooks/user.h"
#include "platform/dinput/input_test_window.h"

namespace {

class DInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvDInputResetState();
    OrvDInputClearFailures();
    window = MakeInputTestWindow();
    void* p = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_ALL, IID_IDirectInput8A, &p), S_OK);
    di = static_cast<IDirectInput8A*>(p);
    ASSERT_EQ(di->Initialize(GetModuleHandleA(nullptr), 0x0800), DI_OK);
  }
  void TearDown() override {
    for (auto* d : devices) d->Release();
    di->Release();
    DestroyWindow(window);
    OrvDInputClearFailures();
  }
  // Sets the data format and cooperative level but leaves acquiring to the test, since some tests
  // check the unacquired state first. The fixture keeps the reference, so callers must not release
  // the result.
  IDirectInputDevice8A* Make(const GUID& g, const DIDATAFORMAT& f, DWORD level) {
    IDirectInputDevice8A* d = nullptr;
    EXPECT_EQ(di->CreateDevice(g, &d, nullptr), DI_OK);
    EXPECT_EQ(d->SetDataFormat(&f), DI_OK);
    EXPECT_EQ(d->SetCooperativeLevel(window, level), DI_OK);
    devices.push_back(d);
    return d;
  }
  HWND window = nullptr;
  IDirectInput8A* di = nullptr;
  std::vector<IDirectInputDevice8A*> devices;
};

TEST_F(DInputTest, KeyboardReportsDirectInputCodesFromScancodes) {
  auto* kb = Make(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  struct Case {
    SDL_Scancode sc;
    BYTE code;
  };
  const Case cases[] = {{SDL_SCANCODE_ESCAPE, DIK_ESCAPE}, {SDL_SCANCODE_W, DIK_W},
                        {SDL_SCANCODE_A, DIK_A},           {SDL_SCANCODE_SPACE, DIK_SPACE},
                        {SDL_SCANCODE_LSHIFT, DIK_LSHIFT}, {SDL_SCANCODE_LCTRL, DIK_LCONTROL},
                        {SDL_SCANCODE_UP, DIK_UP},         {SDL_SCANCODE_KP_ENTER, DIK_NUMPADENTER},
                        {SDL_SCANCODE_RALT, DIK_RMENU},    {SDL_SCANCODE_F12, DIK_F12}};
  BYTE state[256];
  for (const Case& c : cases) {
    SendKey(c.sc, true);
    ASSERT_EQ(kb->GetDeviceState(sizeof(state), state), DI_OK);
    // The whole array is checked, so a key that also sets a second code fails, not just one that
    // misses its own.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(state[i], i == c.code ? 0x80 : 0) << "key " << c.code << " byte " << i;
    // Releasing the key leaves the next case with exactly one key down.
    SendKey(c.sc, false);
  }
  EXPECT_EQ(kb->GetDeviceState(100, state), DIERR_INVALIDPARAM);  // not the format's size
}

// The loss is reported in steps. The first read after the focus goes returns DIERR_INPUTLOST and
// drops the acquisition, the second finds the device not acquired, and Acquire is refused until
// the window is in front again.
TEST_F(DInputTest, ForegroundDevicesFailInTheBackgroundAndAcquireAgainInFront) {
  auto* kb = Make(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND | DISCL_NOWINKEY);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  SendKey(SDL_SCANCODE_W, true);
  SendFocus(window, false);
  BYTE state[256];
  EXPECT_EQ(kb->GetDeviceState(sizeof(state), state), DIERR_INPUTLOST);
  EXPECT_EQ(kb->GetDeviceState(sizeof(state), state), DIERR_NOTACQUIRED);
  EXPECT_EQ(kb->Acquire(), DIERR_OTHERAPPHASPRIO);
  SendFocus(window, true);
  EXPECT_EQ(kb->Acquire(), DI_OK);
  ASSERT_EQ(kb->GetDeviceState(sizeof(state), state), DI_OK);
  EXPECT_EQ(state[DIK_W], 0);  // keys held when the focus went are released
}

// Two motions of (7, -3) and (3, -1) must read as one movement of (10, -4), and two wheel notches
// towards the user as -240.
TEST_F(DInputTest, MouseMotionAccumulatesBetweenReadsAndButtonsKeepTheirOrder) {
  auto* mouse = Make(GUID_SysMouse, c_dfDIMouse2, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  DIPROPDWORD mode{{sizeof(DIPROPDWORD), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, DIPROPAXISMODE_REL};
  ASSERT_EQ(mouse->SetProperty(DIPROP_AXISMODE, &mode.diph), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.xrel = 7;
  e.motion.yrel = -3;
  OrvDispatchSdlEvent(e);
  e.motion.xrel = 3;
  e.motion.yrel = -1;
  OrvDispatchSdlEvent(e);
  // SDL_Event is a union, so it is cleared before its wheel fields are used; otherwise bytes of
  // the motion event would remain in them.
  e = SDL_Event{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.y = -2;
  OrvDispatchSdlEvent(e);
  e = SDL_Event{};
  e.type = SDL_MOUSEBUTTONDOWN;
  // SDL numbers the right button 3 and the middle one 2, while DirectInput puts the right button
  // at index 1.
  e.button.button = SDL_BUTTON_RIGHT;
  OrvDispatchSdlEvent(e);
  DIMOUSESTATE2 s{};
  ASSERT_EQ(mouse->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 10);
  EXPECT_EQ(s.lY, -4);
  EXPECT_EQ(s.lZ, -2 * WHEEL_DELTA);
  EXPECT_EQ(s.rgbButtons[0], 0);
  EXPECT_EQ(s.rgbButtons[1], 0x80);
  // With no events in between, the second read separates the two kinds of state: motion starts
  // again from zero, but a held button stays down.
  ASSERT_EQ(mouse->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 0);  // motion is since the previous read
  EXPECT_EQ(s.rgbButtons[1], 0x80);
}

TEST_F(DInputTest, VirtualControllerIsEnumeratedScaledAndReadsItsHatAndButtons) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  // The arguments ask for 6 axes, 12 buttons and 1 hat. The result is a device index, which is not
  // the instance id that events carry.
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 1);
  ASSERT_GE(index, 0);
  std::vector<DIDEVICEINSTANCEA> found;
  ASSERT_EQ(di->EnumDevices(
                DI8DEVCLASS_GAMECTRL,
                [](LPCDIDEVICEINSTANCEA d, LPVOID ctx) {
                  static_cast<std::vector<DIDEVICEINSTANCEA>*>(ctx)->push_back(*d);
                  return DIENUM_CONTINUE;
                },
                &found, DIEDFL_ATTACHEDONLY),
            DI_OK);
  ASSERT_EQ(found.size(), 1u);
  auto* joy = Make(found[0].guidInstance, c_dfDIJoystick, DISCL_EXCLUSIVE | DISCL_FOREGROUND);
  int axes = 0;
  struct Ctx {
    IDirectInputDevice8A* joy;
    int* axes;
  } ctx{joy, &axes};
  joy->EnumObjects(
      [](LPCDIDEVICEOBJECTINSTANCEA o, LPVOID p) {
        auto* c = static_cast<Ctx*>(p);
        // DIPH_BYID addresses a single axis by the identifier the enumeration supplied, so each
        // axis gets its own range. A refused range stops the enumeration at that axis.
        DIPROPRANGE r{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), o->dwType, DIPH_BYID}, -1000, 1000};
        ++*c->axes;
        return c->joy->SetProperty(DIPROP_RANGE, &r.diph) == DI_OK ? DIENUM_CONTINUE : DIENUM_STOP;
      },
      &ctx, DIDFT_AXIS);
  EXPECT_EQ(axes, 6);
  ASSERT_EQ(joy->Poll(), DIERR_NOTACQUIRED);  // the first poll of the engine acquires it
  ASSERT_EQ(joy->Acquire(), DI_OK);

  // Joystick events name their device by instance id, so the index has to be translated; detaching
  // at the end still takes the index.
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  auto axis = [&](Uint8 a, Sint16 v) {
    SDL_Event e{};
    e.type = SDL_JOYAXISMOTION;
    e.jaxis.which = id;
    e.jaxis.axis = a;
    e.jaxis.value = v;
    OrvDispatchSdlEvent(e);
  };
  // SDL's axis range is lopsided, -32768 to 32767, yet both ends must land exactly on -1000 and
  // 1000. Axis 3 at rest must give 0 in lRx.
  axis(0, 32767);
  axis(1, -32768);
  axis(3, 0);
  SDL_Event e{};
  e.type = SDL_JOYHATMOTION;
  e.jhat.which = id;
  e.jhat.value = SDL_HAT_RIGHTUP;
  OrvDispatchSdlEvent(e);
  e = SDL_Event{};
  e.type = SDL_JOYBUTTONDOWN;
  e.jbutton.which = id;
  e.jbutton.button = 3;
  OrvDispatchSdlEvent(e);
  DIJOYSTATE s{};
  ASSERT_EQ(joy->GetDeviceState(sizeof(s), &s), DI_OK);
  EXPECT_EQ(s.lX, 1000);
  EXPECT_EQ(s.lY, -1000);
  EXPECT_EQ(s.lRx, 0);
  // Up and right together is 45 degrees clockwise from up, reported as 4500 hundredths.
  EXPECT_EQ(s.rgdwPOV[0], 4500u);
  EXPECT_EQ(s.rgdwPOV[1] & 0xFFFF, 0xFFFFu);  // absent hats read centred
  EXPECT_EQ(s.rgbButtons[3], 0x80);
  EXPECT_EQ(s.rgbButtons[2], 0);

  // Unplugged: reads fail instead of repeating the last state.
  e = SDL_Event{};
  e.type = SDL_JOYDEVICEREMOVED;
  e.jdevice.which = id;
  OrvDispatchSdlEvent(e);
  EXPECT_EQ(joy->Poll(), DIERR_INPUTLOST);
  EXPECT_EQ(joy->GetDeviceState(sizeof(s), &s), DIERR_NOTACQUIRED);
  EXPECT_EQ(joy->Acquire(), DIERR_INPUTLOST);
  SDL_JoystickDetachVirtual(index);
}

// A failure can name a device kind, as here where the mouse fails and the keyboard is still
// created, or leave it out, as with SetCooperativeLevel below. Calls not named go on working in
// between.
TEST_F(DInputTest, FailuresOnDemandHitOnlyTheirCallAndDevice) {
  OrvDInputFailCall(OrvDInputCall::CreateDevice, OrvDInputDeviceKind::Mouse);
  IDirectInputDevice8A* d = nullptr;
  EXPECT_EQ(di->CreateDevice(GUID_SysMouse, &d, nullptr), E_FAIL);
  EXPECT_EQ(d, nullptr);
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &d, nullptr), DI_OK);
  OrvDInputFailCall(OrvDInputCall::SetCooperativeLevel);
  EXPECT_EQ(d->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(d->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), E_FAIL);
  OrvDInputClearFailures();
  EXPECT_EQ(d->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND), DI_OK);
  // Foreground and background exclude each other, so the combination is refused.
  EXPECT_EQ(d->SetCooperativeLevel(window, DISCL_FOREGROUND | DISCL_BACKGROUND | DISCL_NONEXCLUSIVE),
            DIERR_INVALIDPARAM);
  EXPECT_EQ(d->SetDataFormat(&c_dfDIJoystick), DIERR_INVALIDPARAM);  // not a keyboard layout
  // This device was created directly and is not in the fixture's list, so it is released by hand.
  d->Release();
  void* p = nullptr;
  // An interface identifier is passed where a class identifier belongs, and no class is registered
  // under it.
  EXPECT_EQ(CoCreateInstance(IID_IDirectInput8A, nullptr, CLSCTX_ALL, IID_IDirectInput8A, &p), REGDB_E_CLASSNOTREG);
}

}  // namespace

namespace {

// Events arrive on the window thread while the game thread reads: the state is shared under a lock.
TEST_F(DInputTest, EventsFromOneThreadAndReadsFromAnotherAgree) {
  // The sender makes 2000 one-unit moves, so the sum of everything read must be 2000 however the
  // threads interleave.
  auto* kb = Make(GUID_SysKeyboard, c_dfDIKeyboard, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  auto* mouse = Make(GUID_SysMouse, c_dfDIMouse2, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  ASSERT_EQ(mouse->Acquire(), DI_OK);
  constexpr int kMoves = 2000;
  std::thread sender([] {
    for (int i = 0; i < kMoves; ++i) {
      SDL_Event e{};
      e.type = SDL_MOUSEMOTION;
      e.motion.xrel = 1;
      OrvDispatchSdlEvent(e);
      // Even steps press and odd steps release, which keeps the keyboard state changing while the
      // other thread reads it.
      SendKey(SDL_SCANCODE_SPACE, i % 2 == 0);
    }
  });
  long total = 0;
  BYTE keys[256];
  DIMOUSESTATE2 s{};
  // These reads may end long before the sender does. What is left over is collected by one more
  // read after the join, when no further events can arrive.
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(kb->GetDeviceState(sizeof(keys), keys), DI_OK);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(s), &s), DI_OK);
    total += s.lX;
  }
  sender.join();
  ASSERT_EQ(mouse->GetDeviceState(sizeof(s), &s), DI_OK);
  total += s.lX;
  EXPECT_EQ(total, kMoves);  // no motion lost or counted twice
}

}  // namespace
