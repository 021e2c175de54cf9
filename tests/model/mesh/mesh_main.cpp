// One headless device for the whole program: drawn meshes put their geometry into its buffers.
#include "tests/device/graphics/graphics_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GraphicsEnvironment);
  return RUN_ALL_TESTS();
}
