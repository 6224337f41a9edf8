// For the SoC's and the mechanism's test binaries: debug output (guest
// errors) goes to the debug log of a temporary device root, not into the
// build folder.
#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/testing/temp_device_root.h"

namespace {

class TempRootEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { root_ = std::make_unique<ce::testing::TempDeviceRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<ce::testing::TempDeviceRoot> root_;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TempRootEnvironment);

}  // namespace
