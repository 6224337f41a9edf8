#include "device/device.h"

#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "device/console/console_server.h"
#include "device/port_check.h"
#include "device/registry_defaults.h"
#include "device/spooler_install.h"
#include "platform/devmgr/devmgr.h"
#include "platform/httpd/admin_password.h"
#include "platform/httpd/web_server.h"
#include "platform/kernel/device_clock.h"
#include "platform/mech/hardware.h"
#include "platform/mech/panel_protocol.h"
#include "platform/prnport/prnport.h"
#include "platform/window/host_commands.h"
#include "platform/window/window_broker.h"

namespace device {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Base ports of the device; each is moved by --port-offset.
constexpr int kRawPrintPort = 9100;
constexpr int kServicePort = 3851;
constexpr int kUdpServicePort = 3835;
constexpr int kUdpReplyPort = 3834;
constexpr int kWebPort = 8080;  // port 80 of the device

// How long each shutdown stage may take before the next, harder one.
constexpr auto kWatchdogCloseWait = 6s;
constexpr auto kSpoolerCloseWait = 10s;
constexpr auto kTerminateWait = 3s;
constexpr auto kKillWait = 2s;
constexpr auto kPortWait = 3s;

constexpr ce::UINT kWmClose = 0x0010;

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The host file of a device file name in `folder`, matched without case as
// the device's file system does; `name` itself when none exists yet.
std::string FindWithoutCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec))
    if (strcasecmp(entry.path().filename().c_str(), name.c_str()) == 0) return entry.path().string();
  return folder + "/" + name;
}

}  // namespace

std::string OwnBinFolder() {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return self.parent_path().string();
}

Device::Device(DeviceOptions options)
    : options_(std::move(options)), paths_(PathsOf(options_.root)), binFolder_(OwnBinFolder()) {
  environment_.root = options_.root;
  environment_.bin = binFolder_;
  environment_.listen = options_.listen;
  environment_.portOffset = options_.portOffset;
  environment_.speed = options_.speed;
  environment_.verbose = options_.verbose;
  // Nobody reads the job traces without a console: the spooler then writes none.
  environment_.jobTraces = options_.console;
}

Device::~Device() = default;

int Device::Run() {
  if (!Boot()) {
    Shutdown();
    return 1;
  }
  PrintReport();
  WaitForStopSignal();
  log_.Info("shutting down");
  Shutdown();
  log_.Info("device stopped");
  return 0;
}

// The boot, in order. What later work plugs in has its step here already;
// a step whose service is not in this build only notes it.
std::vector<Device::BootStep> Device::BootSteps() {
  std::vector<BootStep> steps;
  steps.push_back({"power on", [this] { return PowerOnRoot(); },
                   [this] {
                     RemoveRunSockets(paths_.run);
                     lock_.Release();
                   }});
  steps.push_back({"registry defaults", [this] { return WriteRegistryDefaults(); }, nullptr});
  steps.push_back({"window broker", [this] { return StartWindowBroker(); },
                   [this] {
                     if (broker_) broker_->Stop();
                     broker_.reset();
                   }});
  steps.push_back(
      {"S3C2410 and print mechanism", [this] { return StartHardware(); }, [this] { StopHardware(); }});
  steps.push_back(
      {"device manager: REALTIME, PARSHIM", [this] { return LoadDrivers(); }, [this] { UnloadDrivers(); }});
  steps.push_back({"printer-port server", [this] { return StartPrinterPort(); },
                   [this] {
                     if (printerPort_) printerPort_->Stop();
                     printerPort_.reset();
                   }});
  steps.push_back({"serial port COM1", [this] { return StartSerialPort(); }, [this] { serial_.Stop(); }});
  // The network stand-in lives in each program's Winsock (platform/net),
  // which binds PLOVEN_LISTEN and moves every port by PLOVEN_PORT_OFFSET;
  // there is nothing to start for it here.
  steps.push_back({"network stand-in",
                   [this] {
                     log_.Debug("network: the device's programs bind " + options_.listen +
                                ", ports moved by " + std::to_string(options_.portOffset));
                     return true;
                   },
                   nullptr});
  steps.push_back({"web server", [this] { return StartWebServer(); },
                   [this] {
                     if (web_) web_->Stop();
                     web_.reset();
                   }});
  steps.push_back({"spooler install", [this] { return InstallBuiltSpooler(); }, nullptr});
  steps.push_back({"watchdog", [this] { return StartWatchdog(); },
                   [this] {
                     StopWatchdog();
                     StopSpooler();
                     EndRemainingProcesses();
                   }});
  // The console is the host's, not the device's: it starts last and goes
  // first, while the hardware it reads is still there.
  steps.push_back({"console", [this] { return StartConsole(); },
                   [this] {
                     if (console_) console_->Stop();
                     console_.reset();
                   }});
  return steps;
}

bool Device::Boot() {
  steps_ = BootSteps();
  for (BootStep& step : steps_) {
    if (!step.start()) {
      log_.Error(std::string("boot failed at step '") + step.name + "'");
      return false;
    }
    step.started = true;
    log_.Debug(std::string("boot step done: ") + step.name);
  }
  return true;
}

void Device::Shutdown() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    if (!it->started) continue;
    if (it->stop) it->stop();
    it->started = false;
    log_.Debug(std::string("stopped: ") + it->name);
  }
}

void Device::NotBuiltYet(const char* what) {
  pending_.push_back(what);
  log_.Debug(std::string("not in this build yet: ") + what);
}

bool Device::PowerOnRoot() {
  std::string error;
  if (!CheckRootFolder(options_.root, &error) || !lock_.Acquire(options_.root, &error)) {
    log_.Error(error);
    return false;
  }
  // A device that died without its shutdown may have left programs
  // running on this root; power-on ends them, as a power cycle would.
  std::vector<DeviceProcess> strays = FindDeviceProcesses(options_.root);
  if (!strays.empty()) {
    SignalAndWait(strays, SIGKILL, kKillWait);
    log_.Debug("ended " + std::to_string(strays.size()) + " process(es) left over from the last run");
  }
  // The ports of a device that just ended may take a moment to be let go.
  const auto portDeadline = std::chrono::steady_clock::now() + kPortWait;
  while (!DevicePortsFree(options_.listen, options_.portOffset, &error)) {
    if (std::chrono::steady_clock::now() >= portDeadline) {
      log_.Error(error);
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  PowerOnResult power = PowerOn(options_.root, binFolder_ + "/device-template");
  if (!power.ok) {
    log_.Error(power.error);
    return false;
  }
  log_.Open(paths_.run + "/device.log", options_.verbose);
  log_.Debug(power.kind == BootKind::kFirstBoot ? "first boot: root created from the template"
                                                : "boot: RAM cleared, flash kept");
  environment_.Export();
  ce::host::StartDeviceClock(options_.speed);  // the device's own clocks and waits run at its speed
  return true;
}

bool Device::WriteRegistryDefaults() {
  AdoptStoredStaticAddress();
  std::string error;
  if (!device::WriteRegistryDefaults(options_.listen, &error)) {
    log_.Error(error);
    return false;
  }
  return true;
}

// The adapter's address is the host address the device listens on. A static
// address stored by the network settings is taken at boot when it is a
// loopback address; any other is kept and shown, and not bound. DHCP on
// (and an explicit --listen) means the address given at boot.
void Device::AdoptStoredStaticAddress() {
  const std::string stored = StoredStaticAddress();
  if (stored.empty() || stored == options_.listen) return;
  if (options_.listenGiven) {
    log_.Info("the stored static address " + stored + " is not used: --listen " + options_.listen +
              " was given");
  } else if (ce::host::IsLoopbackAddress(stored)) {
    log_.Info("listening on the stored static address " + stored);
    options_.listen = stored;
    environment_.listen = stored;
    environment_.Export();
  } else {
    log_.Info("the stored static address " + stored +
              " is not bound (only loopback addresses are): the device listens on " + options_.listen);
  }
}

bool Device::StartWindowBroker() {
  ce::host::WindowBroker::Started started = ce::host::WindowBroker::Start(paths_.run, paths_.objstore);
  if (!started.broker) {
    log_.Error("the window broker did not start: " + started.error);
    return false;
  }
  broker_ = std::move(started.broker);
  log_.Debug("window broker on " + broker_->socketPath());
  return true;
}

bool Device::StartHardware() {
  ce::host::HardwareOptions hardwareOptions;
  hardwareOptions.speed = options_.speed;
  std::string error;
  hardware_ = ce::host::Hardware::Start(hardwareOptions, error);
  if (!hardware_) {
    log_.Error("the hardware did not start: " + error);
    return false;
  }
  char speed[32];
  std::snprintf(speed, sizeof speed, "%g", options_.speed);
  log_.Debug(std::string("simulated S3C2410 and print mechanism running at speed ") + speed);
  return true;
}

// The paper still on the roll is written as a piece of its own, as if torn
// off at power-down.
void Device::StopHardware() {
  if (!hardware_) return;
  std::string piece = hardware_->shutdown();
  if (!piece.empty()) log_.Info("paper left on the roll written to " + piece);
  hardware_.reset();
}

// A driver that does not load leaves the device running without its
// printer, as the device itself would; the report says so.
bool Device::LoadDrivers() {
  if (access((binFolder_ + "/libREALTIME.so").c_str(), R_OK) != 0) {
    NotBuiltYet("REALTIME and PARSHIM in the device manager (drivers/realtime)");
    return true;
  }
  if (!ce::host::LoadDeviceDrivers(binFolder_)) {
    faults_.push_back("REALTIME and PARSHIM did not load (see " + paths_.run +
                      "/debug.log): nothing will print");
    log_.Error(faults_.back());
    return true;
  }
  driversLoaded_ = true;
  log_.Debug("device manager: RTT1: (REALTIME) and LPT1: (PARSHIM) loaded");
  return true;
}

// The drivers' threads use the SoC, so they are stopped here, before the
// hardware goes: each library's devices are ended (also "RTT1:", which
// PARSHIM keeps open for good), then it is detached and unloaded, the last
// loaded first.
void Device::UnloadDrivers() {
  ce::host::UnloadDrivers();
  driversLoaded_ = false;
}

bool Device::StartPrinterPort() {
  if (!driversLoaded_) return true;
  printerPort_ = ce::host::PrinterPortServer::Start();
  if (!printerPort_) {
    faults_.push_back("the printer-port server did not start (see " + paths_.run +
                      "/debug.log): nothing will print");
    log_.Error(faults_.back());
  }
  return true;
}

bool Device::StartSerialPort() {
  std::string error;
  if (!serial_.Start(paths_.run, options_.serial, &error)) {
    log_.Error(error);
    return false;
  }
  log_.Debug("COM1 is " + serial_.devicePath() + ", its host end " + serial_.hostPath());
  return true;
}

// The administration pages need a password when the device listens on an
// address other than loopback; it is made at the first boot and shown once.
bool Device::StartWebServer() {
  std::string error;
  const std::string password = ce::host::EnsureAdminPassword(&error);
  if (!error.empty()) log_.Error("web administration password: " + error);
  firstPassword_ = password;
  ce::host::WebServerOptions web;
  web.address = options_.listen;
  web.port = kWebPort + options_.portOffset;
  web.requirePassword = !ce::host::IsLoopbackAddress(options_.listen);
  web_ = ce::host::WebServer::Start(web, &error);
  if (!web_) {
    faults_.push_back("the web server did not start: " + error);
    log_.Error(faults_.back());
    return true;
  }
  log_.Debug("web server on " + options_.listen + ":" + std::to_string(web_->port()) +
             (web.requirePassword ? " (password required)" : ""));
  return true;
}

bool Device::InstallBuiltSpooler() {
  InstallResult result =
      InstallSpooler(binFolder_ + "/KSpooler", FindWithoutCase(paths_.flash, "KSpooler.exe"), paths_.run);
  if (result.outcome == InstallOutcome::kFailed) {
    log_.Error(result.message);
    return false;
  }
  if (result.outcome == InstallOutcome::kNoBuild)
    log_.Error(result.message + ": the watchdog will find no spooler to start");
  else
    log_.Debug(result.message);
  return true;
}

bool Device::StartWatchdog() {
  const std::string program = binFolder_ + "/wd_k";
  if (access(program.c_str(), X_OK) != 0) {
    log_.Error("no wd_k in the build (" + program + "): the spooler will not be started");
    return true;
  }
  std::string error;
  watchdog_ = StartDeviceProgram(program, {}, environment_,
                                 options_.verbose ? ConsoleOutput::kTerminal : ConsoleOutput::kLogFile,
                                 paths_.run + "/console.log", &error);
  if (watchdog_ < 0) {
    log_.Error(error);
    return false;
  }
  log_.Debug("started wd_k, pid " + std::to_string(watchdog_));
  return true;
}

// A console that cannot start leaves the device running without it; the
// report says why.
bool Device::StartConsole() {
  if (!options_.console) return true;
  const int port = ConsolePortOf(options_);
  if (port == 0) {
    faults_.push_back("no console: 9180 + the port offset is no port (--console ADDR:PORT gives one)");
    return true;
  }
  console::ConsoleConfig config;
  config.address = options_.consoleAddress;
  config.port = port;
  config.paths = paths_;
  config.pageFolder = binFolder_ + "/console";
  // A device bound to every address is reached on loopback.
  config.printHost = options_.listen == "0.0.0.0" ? "127.0.0.1"
                     : options_.listen == "::"    ? "::1"
                                                  : options_.listen;
  config.printPort = kRawPrintPort + options_.portOffset;
  if (hardware_) {
    config.panel = [this](const std::string& request) {
      return ce::mech::HandlePanelRequest(hardware_->mechanism(), request);
    };
    config.panelKey = [this] { return console::PanelKeyOf(hardware_->mechanism().state()); };
  }
  std::string error;
  console_ = console::ConsoleServer::Start(std::move(config), &error);
  if (!console_) {
    faults_.push_back("the console did not start: " + error);
    log_.Error(faults_.back());
    return true;
  }
  log_.Debug("console on " + console_->Url());
  return true;
}

bool Device::PostClose(const char16_t* window) {
  if (!broker_) return false;
  std::string error;
  if (!ce::host::PostToNamedWindow(paths_.run, window, kWmClose, 0, 0, &error)) {
    log_.Debug("WM_CLOSE not posted: " + error);
    return false;
  }
  return true;
}

// The watchdog goes first, so that it does not start the spooler again
// while the spooler is being closed.
void Device::StopWatchdog() {
  if (watchdog_ <= 0) return;
  const std::vector<DeviceProcess> watchdog = {{watchdog_, "wd_k"}};
  bool ended = !IsAlive(watchdog_);
  if (!ended && PostClose(u"WD")) ended = SignalAndWait(watchdog, 0, kWatchdogCloseWait);
  if (!ended) ended = SignalAndWait(watchdog, SIGTERM, kTerminateWait);
  if (!ended) SignalAndWait(watchdog, SIGKILL, kKillWait);
  ReapChildren();
  watchdog_ = -1;
}

// The spooler is closed as the watchdog closes it: WM_CLOSE, and a bounded
// wait for its shut-down to finish.
void Device::StopSpooler() {
  std::vector<DeviceProcess> spoolers = FindDeviceProcesses(options_.root, "KSpooler.exe");
  if (spoolers.empty()) return;
  bool ended = PostClose(u"KSPOOLER") && SignalAndWait(spoolers, 0, kSpoolerCloseWait);
  if (!ended) {
    log_.Debug("the spooler did not end after WM_CLOSE; ending it");
    if (!SignalAndWait(spoolers, SIGTERM, kTerminateWait)) SignalAndWait(spoolers, SIGKILL, kKillWait);
  }
}

void Device::EndRemainingProcesses() {
  std::vector<DeviceProcess> left = FindDeviceProcesses(options_.root);
  if (left.empty()) return;
  for (const DeviceProcess& p : left) log_.Debug("ending " + p.name + " (pid " + std::to_string(p.pid) + ")");
  if (!SignalAndWait(left, SIGTERM, kTerminateWait))
    SignalAndWait(FindDeviceProcesses(options_.root), SIGKILL, kKillWait);
}

void Device::WaitForStopSignal() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, sig);
  for (;;) {
    timespec timeout{1, 0};
    int sig = sigtimedwait(&set, nullptr, &timeout);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      log_.Debug(std::string("received ") + strsignal(sig));
      return;
    }
    // Children end here: the watchdog, and (ploven-device is the subreaper
    // of its device) spoolers whose watchdog went away.
    for (const Reaped& r : ReapChildren()) {
      if (r.pid == watchdog_) {
        log_.Error("wd_k ended (" + DescribeStatus(r.status) + "); the spooler is no longer supervised");
        watchdog_ = -1;
      } else {
        log_.Debug("process " + std::to_string(r.pid) + " ended (" + DescribeStatus(r.status) + ")");
      }
    }
  }
}

void Device::PrintReport() {
  const std::string& host = options_.listen;
  const int n = options_.portOffset;
  auto port = [&](int base) { return std::to_string(base + n); };
  log_.Info("PLOVEN-600 device running on " + options_.root);
  log_.Info("  raw print port    tcp " + host + ":" + port(kRawPrintPort));
  log_.Info("  service port      tcp " + host + ":" + port(kServicePort));
  log_.Info("  UDP service       udp " + host + ":" + port(kUdpServicePort) +
            " (replies and announcements to udp " + port(kUdpReplyPort) + ")");
  log_.Info("  web server        http://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
            ":" + port(kWebPort) + "/ (administration pages" +
            (ce::host::IsLoopbackAddress(host) ? ")" : "; user admin and the device's web password)"));
  if (console_) {
    log_.Info("  console           " + console_->Url() + " (open it in a browser; REST API " +
              console_->Url() + "api/v1/)");
    if (!console::IsLoopbackAddress(options_.consoleAddress))
      log_.Info("  note: the console on " + options_.consoleAddress +
                " lets anyone who reaches it drive the device; it has no login");
    else if (!console::IsLoopbackAddress(options_.listen))
      log_.Info("  note: the device listens on " + options_.listen +
                "; its console stays on loopback (--console ADDR:PORT moves it)");
  } else if (!options_.console) {
    log_.Info("  console           off (--no-console)");
  }
  if (options_.serial.empty())
    log_.Info("  COM1              " + serial_.hostPath() + " (pty; also " + paths_.run + "/serial)");
  else
    log_.Info("  COM1              " + serial_.hostPath());
  log_.Info("  paper             " + paths_.paper);
  log_.Info("  event log         " + paths_.objstore + "/KSPOOLER.LOG");
  log_.Info("  watchdog log      " + paths_.flash + "/WD_ZOR.LOG");
  log_.Info("  debug log         " + paths_.run + "/debug.log");
  log_.Info("  drive it          ploven-device --root " + options_.root +
            " post|keys|insert|eject|panel|status");
  if (!firstPassword_.empty()) {
    log_.ConsoleOnly("  web password      user admin, password " + firstPassword_ +
                     " (shown this once; asked for when the device listens on an address other than "
                     "loopback; 'ploven-device --root " +
                     options_.root + " web-password' sets a new one)");
    firstPassword_.clear();
  }
  for (const std::string& what : pending_) log_.Info("  not in this build yet: " + what);
  for (const std::string& fault : faults_) log_.Info("  FAULT: " + fault);
  int ephemeralLow = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
    if (std::fscanf(range, "%d", &ephemeralLow) != 1) ephemeralLow = 32768;
    std::fclose(range);
  }
  if (kRawPrintPort + n >= ephemeralLow)
    log_.Info("  note: ports from " + std::to_string(ephemeralLow) +
              " are also handed to outgoing connections; an offset below " +
              std::to_string(ephemeralLow - kRawPrintPort) + " keeps every device port clear of them");
  log_.Info("Ctrl-C stops the device.");
}

}  // namespace device
