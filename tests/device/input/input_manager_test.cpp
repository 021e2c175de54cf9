// Input managers: hold counters and release flags, direction pairs, analog codes, the cluster merge.
#include "device/input/input_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "device/input/input_device.h"

namespace {

// The managers read the polled states; these tests write them directly, one update at a time.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(g_InputDevice.keyState, 0, sizeof(g_InputDevice.keyState));
    g_InputDevice.controllerCount = 1;
    g_InputDevice.joyStates.assign(1, DIJOYSTATE{});
    // Zero would read as hat up, so the hat is centred explicitly.
    for (DWORD& p : g_InputDevice.joyStates[0].rgdwPOV) p = 0xFFFFFFFFu;
    keyboard.map = KeyboardDefaultMap();
    pad.map = ControllerDefaultMap(0);
  }
  // The device state is global, so the count and the vector are emptied together and stay in
  // agreement for later tests.
  void TearDown() override {
    g_InputDevice.controllerCount = 0;
    g_InputDevice.joyStates.clear();
  }
  static void Key(int code, bool down) { g_InputDevice.keyState[code] = down ? 0x80 : 0; }
  static DIJOYSTATE& Pad() { return g_InputDevice.joyStates[0]; }
  CInputManager keyboard;
  CInputManager pad;
};

TEST_F(ManagerTest, DirectionPairCountsReleasesAndReverses) {
  // The sign is the side and the size is the number of updates it has been held. The release flag
  // lasts one update and is set on a return to 0, not on a reversal: 1 goes straight to -1
  // unflagged. When D joins a held A, the count runs on from -2 to -3.
  struct Step {
    bool left, right;
    int horizontal;
    bool released;
  };
  // Right three updates, let go, right again, then left straight after right, then A and D.
  const Step steps[] = {{false, true, 1, false},  {false, true, 2, false},  {false, true, 3, false},
                        {false, false, 0, true},  {false, false, 0, false}, {false, true, 1, false},
                        {true, false, -1, false}, {true, false, -2, false}, {true, true, -3, false},
                        {false, false, 0, true}};
  int n = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(++n);
    Key(DIK_A, s.left);
    Key(DIK_D, s.right);
    keyboard.Update();
    EXPECT_EQ(keyboard.horizontal, s.horizontal);
    EXPECT_EQ(keyboard.horizontalReleased, s.released);
    EXPECT_FLOAT_EQ(keyboard.axisX, s.horizontal < 0 ? -1.0f : s.horizontal > 0 ? 1.0f : 0.0f);
  }
}

// The count returns to 0 on the update that sets the flag, so the flag is the sole sign of the
// release, and it is gone one update later.
TEST_F(ManagerTest, ButtonsCountWhileHeldAndFlagTheReleaseOnce) {
  const bool held[] = {true, true, true, false, false};
  const int counts[] = {1, 2, 3, 0, 0};
  const bool released[] = {false, false, false, true, false};
  for (int i = 0; i < 5; ++i) {
    Key(DIK_SPACE, held[i]);
    keyboard.Update();
    EXPECT_EQ(keyboard.buttons[5], counts[i]) << i;
    EXPECT_EQ(keyboard.buttonReleased[5], released[i]) << i;
  }
}

TEST_F(ManagerTest, AKeyboardPairThatLosesASideWhileHeldIsLetGo) {
  Key(DIK_A, true);
  keyboard.Update();
  keyboard.Update();
  EXPECT_EQ(keyboard.horizontal, -2);
  // A keyboard pair needs both sides mapped. Losing one counts as letting go, so -2 becomes 0 with
  // the flag set although A is still down.
  keyboard.map.right = -1;  // remapped while A is held
  keyboard.Update();
  EXPECT_EQ(keyboard.horizontal, 0);
  EXPECT_TRUE(keyboard.horizontalReleased);
  EXPECT_FLOAT_EQ(keyboard.axisX, 0.0f);
  // The real key release comes after the count is already 0, so it must not be flagged a second
  // time.
  Key(DIK_A, false);
  keyboard.Update();
  EXPECT_EQ(keyboard.horizontal, 0);
  EXPECT_FALSE(keyboard.horizontalReleased);
}

TEST_F(ManagerTest, ControllerPairWorksWithOneSideAndAnalogCodesOutsideTheAxesReadZero) {
  // Unlike the keyboard, a controller pair keeps working with one side unmapped.
  pad.map.right = -1;
  Pad().lX = -800;
  pad.Update();
  EXPECT_EQ(pad.horizontal, -1);
  EXPECT_FLOAT_EQ(pad.axisX, -0.8f);
  Pad().lX = 0;
  pad.Update();
  EXPECT_EQ(pad.horizontal, 0);
  EXPECT_TRUE(pad.horizontalReleased);
  // Code 300 names no axis, so axisX reads 0 even though the stick stands at 900.
  pad.map.analog_x = 300;
  Pad().lX = 900;
  pad.Update();
  EXPECT_FLOAT_EQ(pad.axisX, 0.0f);
  Pad().lRy = -400;
  pad.Update();
  EXPECT_FLOAT_EQ(pad.rotateY, -0.4f);
  Pad().rgdwPOV[0] = 27000;  // hat left as the direction pair
  pad.map.left = 527;
  pad.Update();
  EXPECT_EQ(pad.horizontal, -1);
}

TEST_F(ManagerTest, UnknownControllerChangesNothingAndADisabledMappingClearsEverything) {
  // With one controller present, index 3 does not exist. Update leaves the planted 7 and 4 alone,
  // whereas device -2 below resets them to 0.
  pad.map.device = 3;  // no such controller
  pad.horizontal = 7;
  pad.buttons[2] = 4;
  pad.Update();
  EXPECT_EQ(pad.horizontal, 7);
  EXPECT_EQ(pad.buttons[2], 4);
  pad.map.device = -2;
  pad.axisY = 0.5f;
  pad.Update();
  EXPECT_EQ(pad.horizontal, 0);
  EXPECT_EQ(pad.buttons[2], 0);
  EXPECT_FLOAT_EQ(pad.axisY, 0.0f);
}

TEST_F(ManagerTest, ClusterTakesTheStrongestInputAndShowsAReleaseOnlyWhenNothingHolds) {
  CInputManagerCluster cluster;
  // The order matters: on a tie the earlier member wins.
  cluster.members = {&pad, &keyboard};
  // The cluster merges what its members hold, so it has to update after them.
  auto update = [&] {
    pad.Update();
    keyboard.Update();
    cluster.Update();
  };
  Key(DIK_LSHIFT, true);  // b3 on the keyboard
  // Six updates with the keyboard alone and four with both give counts of 10 and 4; the cluster
  // takes the larger, not the sum.
  for (int i = 0; i < 6; ++i) update();
  Pad().rgbButtons[3] = 0x80;  // b3 on the controller
  for (int i = 0; i < 4; ++i) update();
  EXPECT_EQ(keyboard.buttons[3], 10);
  EXPECT_EQ(pad.buttons[3], 4);
  EXPECT_EQ(cluster.buttons[3], 10);
  // The keyboard's release is hidden because the pad still holds b3, now at 5.
  Key(DIK_LSHIFT, false);
  update();
  EXPECT_EQ(cluster.buttons[3], 5);
  EXPECT_FALSE(cluster.buttonReleased[3]);
  Pad().rgbButtons[3] = 0;
  update();
  EXPECT_EQ(cluster.buttons[3], 0);
  EXPECT_TRUE(cluster.buttonReleased[3]);
  // Equal magnitudes keep the earlier member: the controller wins over the keyboard.
  Pad().lX = -1000;
  // D gives 1.0 and a count of 1, the stick -1.0 and -1. The sizes are equal, so the pad, listed
  // first, decides both.
  Key(DIK_D, true);
  update();
  EXPECT_FLOAT_EQ(cluster.axisX, -1.0f);
  EXPECT_EQ(cluster.horizontal, -1);
}

}  // namespace
