/*
 * Sends messages to the terminal and, once Open has succeeded, to an appended log file. The public
 * methods take the mutex and then hand the text to ToFile, which expects it held. With no file
 * open, messages still reach the terminal.
 */
#include "device/device_log.h"

#include <ctime>

namespace device {

DeviceLog::~DeviceLog() {
  if (file_ != nullptr) std::fclose(file_);
}

void DeviceLog::Open(const std::string& path, bool verbose) {
  std::lock_guard lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
  file_ = std::fopen(path.c_str(), "ae");
  verbose_ = verbose;
}

// Must not lock: mutex_ is not recursive and the callers already hold it. Stamps are UTC, and the
// flush hands each line to the system before returning.
void DeviceLog::ToFile(const char* level, const std::string& text) {
  if (file_ == nullptr) return;
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::fprintf(file_, "%s %s %s\n", stamp, level, text.c_str());
  std::fflush(file_);
}

void DeviceLog::Info(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  ToFile("info ", text);
}

void DeviceLog::ConsoleOnly(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
}

void DeviceLog::Error(const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "ploven-device: %s\n", text.c_str());
  ToFile("error", text);
}

void DeviceLog::Debug(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (verbose_) std::fprintf(stderr, "ploven-device: %s\n", text.c_str());
  ToFile("debug", text);
}

}  // namespace device
