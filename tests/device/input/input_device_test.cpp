// DirectInput devices: the input-code tables, creation failures with their boxes, the per-pass
// poll with a lost keyboard and a controller that goes away.
#include "device/input/input_device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/core/window_globals.h"
#include "platform/dinput/input_test_window.h"
#include "platform/hooks/dinput.h"

namespace {

// A zero-filled state would not be neutral, because hat value 0 means up. Setting the hats to
// 0xFFFFFFFF gives a pad on which nothing is pressed, so a case sees just the field it changes.
DIJOYSTATE Centred() {
  DIJOYSTATE s{};
  for (DWORD& p : s.rgdwPOV) p = 0xFFFFFFFFu;
  return s;
}

TEST(JoystickCodes, AxesAndHat) {
  struct Case {
    LONG lX;
    DWORD pov;
    int axis;
    float expected;
  };
  // Axis 0 is lX divided by 1000, so 600 gives 0.6. Axes 6 and 7 are the hat's horizontal and
  // vertical parts, in hundredths of a degree clockwise from up. A diagonal gives full strength on
  // both: 4500 reads 1.0 and -1.0, not 0.7. A low word of 0xFFFF also counts as centred, and code
  // 8 reads 0 even with the hat up.
  const Case cases[] = {
      {600, 0xFFFFFFFF, 0, 0.6f},
      {-1000, 0xFFFFFFFF, 0, -1.0f},
      {0, 0xFFFFFFFF, 6, 0.0f},
      {0, 0xFFFFFFFF, 7, 0.0f},
      {0, 4500, 6, 1.0f},
      {0, 4500, 7, -1.0f},
      {0, 9000, 6, 1.0f},
      {0, 9000, 7, 0.0f},
      {0, 0, 6, 0.0f},
      {0, 0, 7, -1.0f},
      {0, 18000, 6, 0.0f},
      {0, 18000, 7, 1.0f},
      {0, 27000, 6, -1.0f},
      {0, 27000, 7, 0.0f},
      {0, 31500, 7, -1.0f},
      {0, 0x0000FFFF, 6, 0.0f},
      {0, 0, 8, 0.0f},
  };
  for (const Case& c : cases) {
    DIJOYSTATE s = Centred();
    s.lX = c.lX;
    s.rgdwPOV[0] = c.pov;
    EXPECT_FLOAT_EQ(GetJoystickAxis(s, c.axis), c.expected) << c.lX << " pov " << c.pov << " axis " << c.axis;
  }
}

TEST(JoystickCodes, ButtonsHalfAxesAndHatDirections) {
  struct Case {
    const char* what;
    void (*set)(DIJOYSTATE&);
    std::vector<int> down;  // every code 0..31, 512..528 that must read down; all others up
  };
  // An axis counts as a button strictly beyond 500, so exactly 500 and -500 read up while 501 and
  // -501 read down. Codes 524 to 527 are hat up, right, down and left, and a diagonal holds two of
  // them at once.
  const Case cases[] = {
      {"centred", [](DIJOYSTATE&) {}, {}},
      {"button 5", [](DIJOYSTATE& s) { s.rgbButtons[5] = 0x80; }, {5}},
      {"x 600", [](DIJOYSTATE& s) { s.lX = 600; }, {512}},
      {"x exactly 500", [](DIJOYSTATE& s) { s.lX = 500; }, {}},
      {"x -500", [](DIJOYSTATE& s) { s.lX = -500; }, {}},
      {"y -501 z 900",
       [](DIJOYSTATE& s) {
         s.lY = -501;
         s.lZ = 900;
       },
       {514, 516}},
      {"rotations",
       [](DIJOYSTATE& s) {
         s.lRx = 501;
         s.lRy = -501;
         s.lRz = 501;
       },
       {518, 520, 522}},
      {"hat up-right", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 4500; }, {524, 525}},
      {"hat right", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 9000; }, {525}},
      {"hat down-left", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 22500; }, {526, 527}},
      {"hat up", [](DIJOYSTATE& s) { s.rgdwPOV[0] = 0; }, {524}},
  };
  for (const Case& c : cases) {
    DIJOYSTATE s = Centred();
    c.set(s);
    // Running to 599 also covers the gap between the buttons and code 512 and the codes past the
    // hat, which must read up rather than index outside the state.
    for (int code = 0; code < 600; ++code) {
      bool want = std::find(c.down.begin(), c.down.end(), code) != c.down.end();
      ASSERT_EQ(GetJoystickButton(s, code), want) << c.what << " code " << code;
    }
  }
}

// Returns the last line of the log file named by the environment variable, or an empty string when
// the variable is unset or the file cannot be read. Earlier boxes may stay in the log, since
// callers compare just the newest one.
std::string LastBox() {
  const char* log = std::getenv("ORV_MSGBOX_LOG");
  if (!log) return "";
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// A char8_t pointer does not convert to std::string by itself; the cast keeps the UTF-8 bytes
// unchanged for the comparison with the log.
std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

class InputDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    OrvDInputResetState();
    OrvDInputClearFailures();
    window = MakeInputTestWindow();
    SetWindowGlobals(window, nullptr);
  }
  // Devices go before the window they were created for, and injected failures are cleared so that
  // they cannot reach the next test.
  void TearDown() override {
    ReleaseDirectInput();
    OrvDInputClearFailures();
    DestroyWindow(window);
  }
  // Start-up as the application runs it; false at the first failing step.
  bool Create() {
    // The || chain stops at the first failure, so later steps do not run and cannot add a box of
    // their own after the one under test.
    if (!CreateDirectInput(window, nullptr) || !CreateKeyboardDevice() || !CreateJoystickDevices()) return false;
    // The result is not looked at: a mouse failure shows its box, yet start-up still succeeds.
    CreateMouseDevice();
    return true;
  }
  HWND window = nullptr;
};

TEST_F(InputDeviceTest, CreationFailuresShowTheirBoxAndOnlyTheMouseLetsStartUpGoOn) {
  struct Case {
    OrvDInputCall call;
    OrvDInputDeviceKind device;
    const char8_t* text;
    bool startUp;
  };
  // Neighbouring rows have different texts. If a case showed no box, the last log line would still
  // be the previous row's and the comparison would fail.
  const Case cases[] = {
      {OrvDInputCall::CoCreateInstance, OrvDInputDeviceKind::Any, u8"DirectInputオブジェクトの作成に失敗#0", false},
      {OrvDInputCall::Initialize, OrvDInputDeviceKind::Any, u8"DirectInputオブジェクトの作成に失敗#1", false},
      {OrvDInputCall::CreateDevice, OrvDInputDeviceKind::Keyboard, u8"キーボードの初期化に失敗", false},
      {OrvDInputCall::SetDataFormat, OrvDInputDeviceKind::Keyboard, u8"データフォーマットの設定に失敗", false},
      {OrvDInputCall::SetCooperativeLevel, OrvDInputDeviceKind::Keyboard, u8"協調レベルの設定に失敗", false},
      {OrvDInputCall::EnumDevices, OrvDInputDeviceKind::Any, u8"デバイスの列挙に失敗", false},
      {OrvDInputCall::CreateDevice, OrvDInputDeviceKind::Mouse, u8"マウスの初期化に失敗", true},
      {OrvDInputCall::SetDataFormat, OrvDInputDeviceKind::Mouse, u8"データフォーマットの設定に失敗", true},
      {OrvDInputCall::SetCooperativeLevel, OrvDInputDeviceKind::Mouse, u8"協調レベルの設定に失敗", true},
      {OrvDInputCall::SetProperty, OrvDInputDeviceKind::Mouse, u8"プロパティの設定に失敗", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(reinterpret_cast<const char*>(c.text));
    // Each case starts with no devices and no earlier failure armed, whether the previous one
    // stopped halfway or got through.
    ReleaseDirectInput();
    OrvDInputClearFailures();
    OrvDInputFailCall(c.call, c.device);
    EXPECT_EQ(Create(), c.startUp);
    EXPECT_EQ(LastBox(), U8(u8"DInput-Error\t") + U8(c.text));
  }
}

TEST_F(InputDeviceTest, NoControllerStartsWithCountZeroAndALostKeyboardReadsAllUp) {
  ASSERT_TRUE(Create());
  EXPECT_EQ(g_InputDevice.controllerCount, 0);
  // Polling with no controllers must simply do nothing.
  PollJoysticks();
  SendKey(SDL_SCANCODE_W, true);
  ReadKeyboardAndMouse();
  EXPECT_EQ(g_InputDevice.keyState[DIK_W], 0x80);
  SendFocus(window, false);
  ReadKeyboardAndMouse();
  for (int i = 0; i < 256; ++i) ASSERT_EQ(g_InputDevice.keyState[i], 0);
  SendFocus(window, true);
  SendKey(SDL_SCANCODE_W, true);
  ReadKeyboardAndMouse();  // not acquired yet: reads all up, and acquires
  EXPECT_EQ(g_InputDevice.keyState[DIK_W], 0);
  ReadKeyboardAndMouse();
  EXPECT_EQ(g_InputDevice.keyState[DIK_W], 0x80);
  SendKey(SDL_SCANCODE_W, false);
}

TEST_F(InputDeviceTest, AControllerThatGoesAwayReadsAsReleasedNotStuck) {
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
  int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 12, 1);
  ASSERT_GE(index, 0);
  // SDL events name a joystick by its instance id, while detaching takes the device index, so both
  // are kept.
  SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
  // The virtual pad has to be attached before this call, because controllers are enumerated during
  // creation.
  ASSERT_TRUE(Create());
  ASSERT_EQ(g_InputDevice.controllerCount, 1);
  SDL_Event e{};
  e.type = SDL_JOYBUTTONDOWN;
  e.jbutton.which = id;
  e.jbutton.button = 2;
  OrvDispatchSdlEvent(e);
  e = SDL_Event{};
  e.type = SDL_JOYAXISMOTION;
  e.jaxis.which = id;
  // The axis number stays 0 from the zeroed event, so this is the X axis. SDL's maximum of 32767
  // arrives as 1000 in lX.
  e.jaxis.value = 32767;
  OrvDispatchSdlEvent(e);
  PollJoysticks();  // acquires on the failed poll, then reads
  EXPECT_EQ(g_InputDevice.joyStates[0].rgbButtons[2], 0x80);
  EXPECT_EQ(g_InputDevice.joyStates[0].lX, 1000);
  e = SDL_Event{};
  e.type = SDL_JOYDEVICEREMOVED;
  e.jdevice.which = id;
  OrvDispatchSdlEvent(e);
  // Without a reset on the failed poll, button 2 and the full X deflection from the last good read
  // would stay in joyStates.
  PollJoysticks();
  const DIJOYSTATE& s = g_InputDevice.joyStates[0];
  EXPECT_EQ(s.rgbButtons[2], 0);
  EXPECT_EQ(s.lX, 0);
  EXPECT_FALSE(GetJoystickButton(s, 524));  // the hat reads centred
  // The removal event above was made by hand, so SDL still has the pad. Detaching it keeps later
  // tests from finding a controller.
  SDL_JoystickDetachVirtual(index);
}

}  // namespace
