// A ploven-device booted on a fresh temporary root, for end-to-end tests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <source_location>
#include <string>
#include <vector>

#include "platform/kernel/testing/port_offset.h"

namespace boot_test {

// One line of the spooler's event log or the watchdog's log.
struct LogLine {
  std::string code;  // "STRT", "ERR " …
  std::string date;  // DD.MM.YYYY
  std::string time;  // HH:MM:SS
  std::string text;  // 8-bit text as written (cp1251)
};
std::vector<LogLine> ParseLog(const std::string& content);

// The build's folder of programs (ploven-device, KSpooler, wd_k).
std::string BinFolder();
// Empty when every program is built, else the failure to report.
std::string MissingPrograms(const std::vector<std::string>& names);

// Polls `condition` every 100 ms until it holds or `limit` passed. Reports a
// failure at the caller's line naming `what` when it never held.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds limit, const std::string& what,
             std::source_location where = std::source_location::current());

// Waits until a TCP socket listens on `port` (any local address, IPv4 or
// IPv6), as the kernel lists it; no connection is made, so the device sees
// nothing. A started device opens its ports a moment after its start line:
// a test that connects after a start waits here first. Reports a failure at
// the caller's line when nothing listened within `limit`.
bool WaitForListening(int port, std::chrono::seconds limit = std::chrono::seconds(60),
                      std::source_location where = std::source_location::current());

// Sends `bytes` to the loopback port as one transfer (connect, send, close
// the sending side) and reads the answer until the device closes. Waits for
// the port to listen first.
bool SendToPort(int port, const std::string& bytes,
                std::source_location where = std::source_location::current());

class RunningDevice {
 public:
  RunningDevice();
  RunningDevice(const RunningDevice&) = delete;
  RunningDevice& operator=(const RunningDevice&) = delete;
  ~RunningDevice();  // SIGKILL of everything left, root removed

  // Starts ploven-device on the root with `options` after the root and the
  // port offset (e.g. {"--speed", "10"}); false if it could not be started.
  bool Start(const std::vector<std::string>& options = {});
  // SIGTERM and a bounded wait; returns the exit status (-1 when it had to
  // be killed).
  int Stop(std::chrono::seconds limit = std::chrono::seconds(60));
  // SIGKILL of ploven-device alone, as a crash would end it.
  void Crash();

  // Runs `ploven-device --root R args…`; returns its exit code and output.
  int Command(const std::vector<std::string>& args, std::string* output = nullptr) const;

  const std::string& root() const { return root_; }
  std::string ObjectStore(const std::string& relative) const { return root_ + "/objstore/" + relative; }
  pid_t pid() const { return pid_; }
  int portOffset() const { return portOffset_; }
  std::string Output() const;  // what ploven-device printed

  std::vector<LogLine> EventLog() const;     // objstore/KSPOOLER.LOG
  std::vector<LogLine> WatchdogLog() const;  // objstore/ResidentFlash/WD_ZOR.LOG
  std::vector<pid_t> SpoolerPids() const;    // running (not stopped or zombie) KSpooler processes
  // Waits for the n-th "STRT" line of the spooler (1 = the first).
  bool WaitForStart(size_t n, std::chrono::seconds limit = std::chrono::seconds(60),
                    std::source_location where = std::source_location::current());

 private:
  std::string folder_;  // temporary folder: root/ and the output file
  std::string root_;
  ce::testing::PortOffset offset_;  // held against other tests
  int portOffset_ = 0;
  pid_t pid_ = -1;
};

std::string ReadFile(const std::string& path);
// "PLOVEN-600   Ver.1.50": the start text of this build.
inline constexpr const char* kStartText = "PLOVEN-600   Ver.1.50";

}  // namespace boot_test
