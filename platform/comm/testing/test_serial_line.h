// The far end of COM1 for tests: a pty whose device end is linked as
// DeviceRoot()/run/COM1, so that "COM1:" of the process opens it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace ce::testing {

class TestSerialLine {
 public:
  // Needs the device root set (TempDeviceRoot).
  TestSerialLine();
  ~TestSerialLine();
  TestSerialLine(const TestSerialLine&) = delete;
  TestSerialLine& operator=(const TestSerialLine&) = delete;

  // The device end's tty, as COM1 opens it.
  const std::string& devicePath() const { return devicePath_; }
  // Writes every byte to the line (towards COM1).
  void Send(const std::string& bytes);
  // Reads what COM1 sent until `whole` holds or `limit` passes quiet;
  // returns what came.
  std::string Receive(const std::function<bool(const std::string&)>& whole,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Everything that came, waiting until the line stays quiet for `quiet`.
  std::string ReceiveUntilQuiet(std::chrono::milliseconds quiet);

 private:
  int master_ = -1;
  int keepOpen_ = -1;  // a second open of the device end, so the line never hangs up
  std::string devicePath_;
  std::string link_;
};

}  // namespace ce::testing
