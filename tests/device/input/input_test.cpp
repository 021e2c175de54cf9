// The script input object: the update cases (stick, mouse, buttons, cursor outside, window in the
// background), device assignment, and the script classes "Input" and "DeviceMapping".
#include "device/input/input.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "device/input/input_device.h"
#include "framework/core/window_globals.h"
#include "framework/script/sqrat_class.h"
#include "platform/dinput/input_test_window.h"

namespace {

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = MakeInputTestWindow();
    SetWindowGlobals(window, nullptr);
    Reset(1);
    CursorAt(640, 360);
  }
  void TearDown() override {
    ClipCursor(nullptr);
    g_InputDevice.controllerCount = 0;
    g_InputDevice.joyStates.clear();
    DestroyWindow(window);
  }
  void Reset(int controllers) {
    std::memset(g_InputDevice.keyState, 0, sizeof(g_InputDevice.keyState));
    g_InputDevice.mouseState = DIMOUSESTATE2{};
    g_InputDevice.controllerCount = controllers;
    g_InputDevice.joyStates.assign(static_cast<size_t>(controllers), DIJOYSTATE{});
    for (auto& s : g_InputDevice.joyStates)
      for (DWORD& p : s.rgdwPOV) p = 0xFFFFFFFFu;
    input = Input();
    input.Init();
  }
  void CursorAt(int x, int y) {
    POINT p{x, y};
    ClientToScreen(window, &p);
    SetCursorPos(p.x, p.y);
  }
  static void Key(int code, bool down) { g_InputDevice.keyState[code] = down ? 0x80 : 0; }
  static DIJOYSTATE& Pad() { return g_InputDevice.joyStates[0]; }

  HWND window = nullptr;
  Input input;
};

TEST_F(InputTest, ClusterMembersAreTheControllersThenTheKeyboard) {
  ASSERT_EQ(input.cluster.members.size(), 2u);
  EXPECT_EQ(input.cluster.members[0], &input.controllerManagers[0]);
  EXPECT_EQ(input.cluster.members[1], &input.keyboardManager);
  EXPECT_FLOAT_EQ(input.rotateRatioMouse, 0.1f);
  EXPECT_FLOAT_EQ(input.rotateRatio, 1.0f);
  EXPECT_FLOAT_EQ(input.rotatePowerMax, 5.0f);
}

TEST_F(InputTest, StickFieldsFollowTheMergedAxesWithTheDirectionOfThePreviousUpdate) {
  Key(DIK_W, true);
  Key(DIK_D, true);
  input.Update();
  EXPECT_FLOAT_EQ(input.ax, 1.0f);
  EXPECT_FLOAT_EQ(input.ay, -1.0f);
  EXPECT_FLOAT_EQ(input.power, 1.0f);
  EXPECT_EQ(input.x, 1);
  EXPECT_EQ(input.y, -1);

  Reset(1);
  Key(DIK_S, true);
  input.Update();
  EXPECT_FLOAT_EQ(input.ay, 1.0f);
  EXPECT_FLOAT_EQ(input.direction, 0.0f);
  input.Update();
  EXPECT_NEAR(input.direction, 90.0f, 1e-4);

  struct Case {
    LONG lX, lY;
    float ax, ay;
  };
  const Case cases[] = {{250, 100, 0.0f, 0.0f}, {350, 100, 0.35f, 0.0f}, {-900, 500, -0.9f, 0.5f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lX);
    Reset(1);
    input.direction = 45.0f;
    Pad().lX = c.lX;
    Pad().lY = c.lY;
    input.Update();
    EXPECT_FLOAT_EQ(input.ax, c.ax);
    EXPECT_FLOAT_EQ(input.ay, c.ay);
    if (c.ax == 0.0f) {
      EXPECT_FLOAT_EQ(input.direction, 45.0f);  // kept below the threshold
    }
  }
}

TEST_F(InputTest, RotationComesFromTheMouseWhenItMovedElseFromTheSecondStick) {
  Pad().lRx = 800;
  g_InputDevice.mouseState.lX = 10;
  g_InputDevice.mouseState.lY = -4;
  g_InputDevice.mouseState.lZ = -240;
  input.Update();
  EXPECT_FLOAT_EQ(input.rx, 1.0f);
  EXPECT_FLOAT_EQ(input.ry, -0.4f);
  EXPECT_EQ(input.dx, 10);
  EXPECT_EQ(input.dy, -4);
  EXPECT_EQ(input.z, -240);
  g_InputDevice.mouseState = DIMOUSESTATE2{};
  Pad().lRx = 500;
  Pad().lRy = 100;
  input.rotateRatio = 2.0f;
  input.Update();
  EXPECT_FLOAT_EQ(input.rx, 1.0f);
  EXPECT_FLOAT_EQ(input.ry, 0.0f);
}

TEST_F(InputTest, ButtonCountersAndTheFieldsEveryUpdateResets) {
  const int k1[] = {1, 2, 3, 0};
  for (int i = 0; i < 4; ++i) {
    g_InputDevice.mouseState.rgbButtons[0] = i < 3 ? 0x80 : 0;
    Key(DIK_SPACE, i < 2);
    input.s3 = 9;
    input.k3 = 4;
    input.Update();
    EXPECT_EQ(input.k1, k1[i]);
    EXPECT_EQ(input.space, i < 2 ? i + 1 : 0);
    EXPECT_EQ(input.k6, input.space);
    EXPECT_EQ(input.s3, 0);
    EXPECT_EQ(input.k3, 4);  // never touched by the update
  }
  Key(DIK_LSHIFT, true);
  Key(DIK_LCONTROL, true);
  Key(DIK_C, true);
  Key(DIK_F, true);
  input.Update();
  EXPECT_EQ(input.shift, 1);
  EXPECT_EQ(input.ctrl, 1);
  EXPECT_EQ(input.k7, 1);
  EXPECT_EQ(input.k8, 1);
  // The cursor is kept inside the client area, 16 pixels from its edges.
  RECT clip;
  GetClipCursor(&clip);
  POINT o{0, 0};
  ClientToScreen(window, &o);
  EXPECT_EQ(clip.left, o.x + 16);
  EXPECT_EQ(clip.top, o.y + 16);
  EXPECT_EQ(clip.right, o.x + 1264);
  EXPECT_EQ(clip.bottom, o.y + 704);
}

TEST_F(InputTest, CursorOutsideTheClientClearsTheFieldsButTheManagersCount) {
  RECT sentinel{1, 2, 3, 4};
  ClipCursor(&sentinel);
  ClipCursor(nullptr);
  CursorAt(1280, 100);
  Key(DIK_D, true);
  Key(DIK_SPACE, true);
  input.k3 = 4;
  input.Update();
  input.Update();
  EXPECT_EQ(input.space, 0);
  EXPECT_EQ(input.k3, 0);
  EXPECT_EQ(input.x, 0);  // never set while outside
  EXPECT_EQ(input.keyboardManager.buttons[5], 2);
  RECT clip;
  GetClipCursor(&clip);
  EXPECT_NE(clip.left, sentinel.left);  // no confinement was made
  CursorAt(1279, 719);
  input.Update();
  EXPECT_EQ(input.x, 3);
  EXPECT_EQ(input.space, 3);
}

TEST_F(InputTest, WindowInTheBackgroundReleasesTheCursorAndFreezesTheManagers) {
  Key(DIK_D, true);
  input.Update();
  EXPECT_EQ(input.x, 1);
  SendFocus(window, false);
  input.Update();
  input.Update();
  EXPECT_EQ(input.keyboardManager.horizontal, 1);  // frozen
  EXPECT_EQ(input.x, 1);                           // x and y keep their values
  EXPECT_FLOAT_EQ(input.ax, 0.0f);
  RECT clip;
  GetClipCursor(&clip);
  POINT o{0, 0};
  ClientToScreen(window, &o);
  EXPECT_NE(clip.left, o.x + 16);
  SendFocus(window, true);
  input.Update();
  EXPECT_EQ(input.x, 2);
}

TEST_F(InputTest, SetDeviceAssignMapsEveryControllerOrTheKeyboard) {
  DEVICEMAP map = ControllerDefaultMap(5);
  map.b[5] = 9;
  input.SetDeviceAssign(map);
  EXPECT_EQ(input.controllerManagers[0].map.device, 0);
  EXPECT_EQ(input.controllerManagers[0].map.b[5], 9);
  DEVICEMAP off = KeyboardDefaultMap();
  off.device = -2;
  input.SetDeviceAssign(off);
  Key(DIK_SPACE, true);
  input.Update();
  EXPECT_EQ(input.space, 0);
  Reset(0);
  input.SetDeviceAssign(map);  // no controllers: nothing changes
  EXPECT_TRUE(input.controllerManagers.empty());
}

void PrintToStdout(HSQUIRRELVM, const SQChar* format, ...) {
  va_list a;
  va_start(a, format);
  std::vprintf(format, a);
  va_end(a);
}

// Runs a script in a VM where the classes and the global "input" are bound.
class InputScriptTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    vm = Sqrat::OpenVM(1024);
    sq_setprintfunc(vm, &PrintToStdout);
    Input::RegisterScriptClass(vm);
    Sqrat::RootTable root(vm);
    RegisterInputGlobal(root, &input);
    // The VM keeps a pointer into its call-frame list across native calls, so a native call that
    // makes the list grow leaves it dangling (a VM fault, reported). Growing the list once first
    // keeps these tests about the input classes.
    ASSERT_TRUE(Run("function deep(n) { return n > 0 ? deep(n - 1) : 0; } deep(64);"));
  }
  void TearDown() override {
    // The binding layer keeps its class references past the VM's close (reported); they are
    // dropped here while the VM is still open.
    Sqrat::ClassStore<Input>::For(vm) = Sqrat::ClassData();
    Sqrat::ClassStore<DEVICEMAP>::For(vm) = Sqrat::ClassData();
    Sqrat::CloseVM(vm);
    InputTest::TearDown();
  }
  bool Run(const std::string& source) {
    if (SQ_FAILED(sq_compilebuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return false;
    sq_pushroottable(vm);
    bool ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse));
    if (!ok) {
      sq_getlasterror(vm);
      const SQChar* e = nullptr;
      if (SQ_SUCCEEDED(sq_getstring(vm, -1, &e))) ADD_FAILURE() << "script error: " << e;
      sq_poptop(vm);
    }
    sq_poptop(vm);
    return ok;
  }
  // Runs source and returns whether it succeeded; a failure must carry the given text.
  bool RunExpectingError(const std::string& source, const std::string& text) {
    if (SQ_FAILED(sq_compilebuffer(vm, source.c_str(), static_cast<SQInteger>(source.size()), "test", SQTrue)))
      return true;
    sq_pushroottable(vm);
    bool ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQFalse));
    if (!ok) {
      sq_getlasterror(vm);
      const SQChar* e = nullptr;
      std::string error = SQ_SUCCEEDED(sq_getstring(vm, -1, &e)) ? e : "";
      EXPECT_NE(error.find(text), std::string::npos) << "[" << error << "]";
      sq_poptop(vm);
    }
    sq_poptop(vm);
    return ok;
  }
  std::string Result(const char* name) {
    Sqrat::Object v = Sqrat::RootTable(vm).GetSlot(name);
    v.Push(vm);
    const SQChar* s = nullptr;
    std::string out = SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) ? s : "";
    if (out.empty()) {
      SQInteger i = 0;
      if (SQ_SUCCEEDED(sq_getinteger(vm, -1, &i))) out = std::to_string(i);
    }
    sq_poptop(vm);
    return out;
  }
  HSQUIRRELVM vm = nullptr;
};

TEST_F(InputScriptTest, ScriptsReadAndWriteTheGlobalInputAndMakeMappings) {
  Key(DIK_SPACE, true);
  input.Update();
  ASSERT_TRUE(Run(R"(
    space <- input.space;
    local m = DeviceMapping();
    zeros <- (m.device == 0 && m.up == 0 && m.b0 == 0 && m.b9 == 0 && m.rotate == 0) ? "yes" : "no";
    m.axis_digital = 7;
    alias <- m.axis_analog * 10 + m.rotate;
    m.device = -1; m.left = 30; m.right = 32; m.b5 = 46;
    input.SetDeviceAssign(m);
    input.k3 = 12;
  )"));
  EXPECT_EQ(Result("space"), "1");
  EXPECT_EQ(Result("zeros"), "yes");
  EXPECT_EQ(Result("alias"), "77");
  EXPECT_EQ(input.keyboardManager.map.b[5], 46);
  EXPECT_EQ(input.keyboardManager.map.b[11], 7);
  EXPECT_EQ(input.k3, 12);
}

TEST_F(InputScriptTest, AnInputMadeByAScriptHasNoObjectAndItsMembersRaiseErrors) {
  // Each access is a run of its own: the error must end the run, and nothing is read or written.
  ASSERT_TRUE(Run("bad <- Input();"));
  struct Case {
    const char* source;
    const char* error;
  };
  const Case cases[] = {
      // The VM reports a failed accessor as a missing index, as 2.2.2 does.
      {"local a = bad.ax;", "the index 'ax' does not exist"},
      {"bad.k1 = 3;", "the index 'k1' does not exist"},
      {"bad.SetDeviceAssign(DeviceMapping());", "not of its class"},
      {"input.SetDeviceAssign(5);", "expected"},
      {"input.k1 = \"text\";", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_FALSE(RunExpectingError(c.source, c.error));
  }
  EXPECT_EQ(input.k1, 0);
}

}  // namespace
