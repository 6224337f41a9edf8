// One running device: boots the root, starts the device's services and the
// watchdog, runs until Ctrl-C or SIGTERM and shuts down cleanly.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/device_log.h"
#include "device/device_options.h"
#include "device/device_processes.h"
#include "device/root_layout.h"
#include "device/root_lock.h"
#include "device/serial_port.h"

namespace ce::host {
class Hardware;
class PrinterPortServer;
class WindowBroker;
class WebServer;
}  // namespace ce::host

namespace device {

namespace console {
class ConsoleServer;
}

class Device {
 public:
  explicit Device(DeviceOptions options);
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  // Boots, runs until a stop signal, shuts down. Returns the exit code.
  int Run();

 private:
  // One step of the boot. Steps run in order; `stop` (if any) runs in the
  // reverse order at shutdown for every step that started.
  struct BootStep {
    const char* name;
    std::function<bool()> start;  // false: boot fails (the error is logged)
    std::function<void()> stop;
    bool started = false;
  };

  std::vector<BootStep> BootSteps();
  bool Boot();
  void WaitForStopSignal();
  void Shutdown();

  bool PowerOnRoot();
  bool WriteRegistryDefaults();
  void AdoptStoredStaticAddress();
  bool StartWindowBroker();
  bool StartHardware();
  void StopHardware();
  bool LoadDrivers();
  void UnloadDrivers();
  bool StartPrinterPort();
  bool StartSerialPort();
  bool StartWebServer();
  bool InstallBuiltSpooler();
  bool StartWatchdog();
  bool StartConsole();
  bool PostClose(const char16_t* window);
  void StopWatchdog();
  void StopSpooler();
  void EndRemainingProcesses();
  void PrintReport();
  void NotBuiltYet(const char* what);

  DeviceOptions options_;
  DeviceEnvironment environment_;
  RootPaths paths_;
  RootLock lock_;
  DeviceLog log_;
  std::string binFolder_;
  std::vector<BootStep> steps_;
  std::vector<std::string> pending_;  // services not in this build yet
  std::vector<std::string> faults_;   // services that failed to start
  std::unique_ptr<ce::host::WindowBroker> broker_;
  std::unique_ptr<ce::host::Hardware> hardware_;
  bool driversLoaded_ = false;
  std::unique_ptr<ce::host::PrinterPortServer> printerPort_;
  SerialPort serial_;
  std::unique_ptr<ce::host::WebServer> web_;
  std::string firstPassword_;  // made at this boot, shown once in the report
  pid_t watchdog_ = -1;
  std::unique_ptr<console::ConsoleServer> console_;
};

// The folder of this process's own executable (PLOVEN_BIN).
std::string OwnBinFolder();

}  // namespace device
