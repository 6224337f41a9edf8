// COM1 of the device on the host.
//
// With --serial PATH the device uses that tty: "run/COM1" links to it.
// Otherwise two pseudo-terminals are made and joined: the device's COM1
// ("run/COM1", opened by the serial layer of the spooler) and the host end
// ("run/serial", printed at boot) that point-of-sale software opens. A relay
// thread copies bytes both ways. ploven-device keeps both ends open, so a
// spooler restart (which closes COM1) never hangs up the host end, and
// bytes sent while no spooler listens wait in COM1's input, as in a UART;
// when that input is full and stays full, further bytes are dropped (an
// overrun) instead of stalling the other direction.
#pragma once

#include <atomic>
#include <string>
#include <thread>

namespace device {

class SerialPort {
 public:
  SerialPort() = default;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  // Makes the pty pair (`tty` empty) or links `tty`. Returns false with
  // *error set.
  bool Start(const std::string& runFolder, const std::string& tty, std::string* error);
  void Stop();

  // The tty that host software opens (the pty's host end, or `tty`).
  const std::string& hostPath() const { return hostPath_; }
  // The device's COM1 ("run/COM1").
  const std::string& devicePath() const { return devicePath_; }

 private:
  void Relay();

  int deviceMaster_ = -1;
  int deviceSlave_ = -1;
  int hostMaster_ = -1;
  int hostSlave_ = -1;
  int wakeup_[2] = {-1, -1};
  std::thread relay_;
  std::string hostPath_;
  std::string devicePath_;
  std::string hostLink_;
};

}  // namespace device
