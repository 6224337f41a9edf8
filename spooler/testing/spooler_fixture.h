// A fresh device root and a reset spooler state (ResetSpoolerState) for each test, with helpers
// that read and write the object store from the host side.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/testing/temp_device_root.h"

namespace spooler::testing {

class SpoolerTest : public ::testing::Test {
 protected:
  SpoolerTest();
  // Ends the workers the test left running (EndSpoolerWorkers).
  ~SpoolerTest() override;

  // Host access to a file of the object store ("ResidentFlash/CFG.ini").
  void WriteFile(const std::string& relativePath, const std::string& content) const;
  std::string ReadFile(const std::string& relativePath) const;
  bool FileExists(const std::string& relativePath) const;
  // Lines of the event log, each without its line feed.
  std::vector<std::string> LogLines() const;
  // The log lines' code and text, without the date and time.
  std::vector<std::string> LogEntries() const;

  ce::testing::TempDeviceRoot root_;
};

// Puts the settings and the state of every layer back as the program starts,
// and registers the upcalls.
void ResetSpoolerState();

// Ends every worker thread of the spooler still running (a settings change
// restarts the COM1 thread, for one) and closes COM1, so that no thread of
// one test serves the next.
void EndSpoolerWorkers();

// The settings file as WriteSettings writes the initial settings.
std::string InitialSettingsText();

}  // namespace spooler::testing
