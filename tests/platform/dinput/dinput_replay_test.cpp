// A recorded-input replay: devices read the file's events pass by pass instead of SDL's.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/dinput.h"
#include "platform/dinput/input_test_window.h"
#include "support/temp_dir.h"

namespace {

// Plays a small script through three DirectInput devices and checks their state after each round
// of reads. The script is written to a temporary file and named in the environment before
// DirectInput is created; the declared controller is then found by enumeration and opened beside
// the keyboard and mouse. One turn of the final loop reads joystick, keyboard and mouse once and
// stands for one pass, so events numbered 2 must show in the second turn.
TEST(DInputReplay, EventsArriveAtTheirPassAndDeclaredControllersAreEnumerated) {
  TempDir dir;
  // Key numbers may be hexadecimal or decimal: 0x20 and 32 are both DIK_D, and 57 is DIK_SPACE.
  // The last line is malformed on purpose and must not spoil the events before it.
  std::string file = dir.Write("walk.replay",
                               "# a walk to the right with a jump\n"
                               "controller pad 6 12 1\n"
                               "1 key down 0x20\n"
                               "2 mouse move 5 -2\n"
                               "2 joy 0 axis 0 32767\n"
                               "2 joy 0 hat 0 down\n"
                               "3 key up 32\n"
                               "3 key down 57\n"
                               "3 joy 0 button 1 down\n"
                               "4 joy 0 remove\n"
                               "this line is not an event\n");
  setenv("ORV_INPUT_REPLAY", file.c_str(), 1);
  HWND window = MakeInputTestWindow();
  void* p = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_DirectInput8, nullptr, CLSCTX_ALL, IID_IDirectInput8A, &p), S_OK);
  auto* di = static_cast<IDirectInput8A*>(p);
  ASSERT_EQ(di->Initialize(nullptr, 0x0800), DI_OK);
  // Real SDL events do not count while a replay runs.
  SendKey(SDL_SCANCODE_Q, true);

  GUID pad{};
  int controllers = 0;
  // The callback has to convert to a plain function pointer, so it cannot capture and gets its
  // results out through this context.
  struct Ctx {
    GUID* pad;
    int* n;
  } ctx{&pad, &controllers};
  di->EnumDevices(
      DI8DEVCLASS_GAMECTRL,
      [](LPCDIDEVICEINSTANCEA d, LPVOID c) {
        auto* x = static_cast<Ctx*>(c);
        *x->pad = d->guidInstance;
        ++*x->n;
        return DIENUM_CONTINUE;
      },
      &ctx, DIEDFL_ATTACHEDONLY);
  ASSERT_EQ(controllers, 1);
  IDirectInputDevice8A *joy = nullptr, *kb = nullptr, *mouse = nullptr;
  ASSERT_EQ(di->CreateDevice(pad, &joy, nullptr), DI_OK);
  ASSERT_EQ(di->CreateDevice(GUID_SysKeyboard, &kb, nullptr), DI_OK);
  ASSERT_EQ(di->CreateDevice(GUID_SysMouse, &mouse, nullptr), DI_OK);
  joy->SetDataFormat(&c_dfDIJoystick);
  kb->SetDataFormat(&c_dfDIKeyboard);
  mouse->SetDataFormat(&c_dfDIMouse2);
  for (auto* d : {joy, kb, mouse}) {
    d->SetCooperativeLevel(window, DISCL_NONEXCLUSIVE | DISCL_FOREGROUND);
    d->Acquire();
  }
  DIPROPRANGE r{{sizeof(DIPROPRANGE), sizeof(DIPROPHEADER), 0, DIPH_DEVICE}, -1000, 1000};
  // DirectInput does not let the range change while the device is acquired.
  joy->Unacquire();
  ASSERT_EQ(joy->SetProperty(DIPROP_RANGE, &r.diph), DI_OK);
  joy->Acquire();

  struct Pass {
    HRESULT joyResult;
    LONG lX;
    DWORD pov;
    BYTE button1, keyD, keySpace;
    LONG mouseX;
  };
  // Axis, hat, button and key values hold from pass to pass, while mouse motion is relative: the 5
  // of pass 2 is back to 0 in pass 3. The hat reads in hundredths of a degree clockwise from up,
  // so down is 18000 and centred is 0xFFFFFFFF.
  const Pass expected[] = {
      {DI_OK, 0, 0xFFFFFFFFu, 0, 0x80, 0, 0},
      {DI_OK, 1000, 18000, 0, 0x80, 0, 5},
      {DI_OK, 1000, 18000, 0x80, 0, 0x80, 0},
      {DIERR_INPUTLOST, 0, 0, 0, 0, 0x80, 0},
  };
  int pass = 0;
  for (const Pass& e : expected) {
    SCOPED_TRACE(++pass);
    DIJOYSTATE js{};
    BYTE keys[256];
    DIMOUSESTATE2 ms{};
    EXPECT_EQ(joy->GetDeviceState(sizeof(js), &js), e.joyResult);
    ASSERT_EQ(kb->GetDeviceState(sizeof(keys), keys), DI_OK);
    ASSERT_EQ(mouse->GetDeviceState(sizeof(ms), &ms), DI_OK);
    // A lost controller has no state worth comparing, yet the keyboard and mouse must go on
    // working in that pass.
    if (e.joyResult == DI_OK) {
      EXPECT_EQ(js.lX, e.lX);
      EXPECT_EQ(js.rgdwPOV[0], e.pov);
      EXPECT_EQ(js.rgbButtons[1], e.button1);
    }
    EXPECT_EQ(keys[DIK_D], e.keyD);
    EXPECT_EQ(keys[DIK_SPACE], e.keySpace);
    EXPECT_EQ(keys[DIK_Q], 0);
    EXPECT_EQ(ms.lX, e.mouseX);
  }
  for (auto* d : {joy, kb, mouse}) d->Release();
  di->Release();
  DestroyWindow(window);
  // The variable belongs to the whole process, so leaving it set would turn later tests into
  // replays.
  unsetenv("ORV_INPUT_REPLAY");
}

}  // namespace
