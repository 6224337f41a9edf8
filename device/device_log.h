// ploven-device's own messages: the boot report on the terminal, and every
// line also in "run/device.log" with a time stamp.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace device {

class DeviceLog {
 public:
  DeviceLog() = default;
  DeviceLog(const DeviceLog&) = delete;
  DeviceLog& operator=(const DeviceLog&) = delete;
  ~DeviceLog();

  void Open(const std::string& path, bool verbose);
  void Info(const std::string& text);  // terminal (stdout) and file
  // The terminal (stdout) only, never the file: a secret shown once.
  void ConsoleOnly(const std::string& text);
  void Error(const std::string& text);  // terminal (stderr) and file
  void Debug(const std::string& text);  // file, and the terminal with --verbose

 private:
  void ToFile(const char* level, const std::string& text);

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  bool verbose_ = false;
};

}  // namespace device
