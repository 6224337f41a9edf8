// COM1 on the host: the stream device behind "COM1:", over a host tty.
//
// The tty is opened when the port is opened (one open at a time: a second
// open is refused, as the device's exclusive port is) and put in raw mode;
// the control codes of serial_codes.h set its termios, time-outs, event mask
// and queues. Reads and waits are poll()s, so TerminateThread ends a thread
// blocked in them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/comm/comm.h"
#include "platform/devmgr/devmgr.h"

namespace ce::host {

class SerialLine final : public StreamDevice {
 public:
  // `ttyPath` names the host tty at each open (DeviceRoot()/run/COM1 for the
  // device's COM1).
  explicit SerialLine(std::function<std::string()> ttyPath) : ttyPath_(std::move(ttyPath)) {}

  DWORD Open(DWORD access, DWORD shareMode) override;
  BOOL Close(DWORD openContext) override;
  DWORD Read(DWORD openContext, void* buffer, DWORD count) override;
  DWORD Write(DWORD openContext, const void* buffer, DWORD count) override;
  BOOL IOControl(DWORD openContext, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                 DWORD* returned) override;

 private:
  struct OpenPort;
  std::shared_ptr<OpenPort> PortOf(DWORD openContext);

  BOOL SetState(OpenPort& port, const DCB& dcb);
  BOOL WaitEvent(OpenPort& port, DWORD* events);
  BOOL Escape(OpenPort& port, DWORD function);

  std::function<std::string()> ttyPath_;
  std::mutex mutex_;
  std::shared_ptr<OpenPort> current_;
  DWORD openCount_ = 0;
};

// Adds "COM1:" (the tty DeviceRoot()/run/COM1 links to) to this process's
// device manager; called once for every program that links ce_comm.
void RegisterComPort();

}  // namespace ce::host
