// A fresh device root for each watchdog test, short waits, and the lines of
// the watchdog's log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/testing/temp_device_root.h"

namespace wd::testing {

class WatchdogTest : public ::testing::Test {
 protected:
  WatchdogTest();

  void WriteFile(const std::string& relativePath, const std::string& content) const;
  std::string ReadFile(const std::string& relativePath) const;
  bool FileExists(const std::string& relativePath) const;
  // "CODE|text" of every line of the watchdog's log.
  std::vector<std::string> LogEntries() const;

  ce::testing::TempDeviceRoot root_;
};

}  // namespace wd::testing
