// "LPT1:" as the port driver itself, registered as a built-in device of the
// device manager: what the printer port writes and reads reaches
// PortDriver on the engine the test or benchmark gives it. Its print block
// drains the ring at once instead of waking a thread.
#pragma once

#include <memory>

#include "drivers/parshim/engine_link.h"
#include "drivers/parshim/port_driver.h"
#include "platform/devmgr/devmgr.h"

namespace parshim {

class PortStreamDevice final : public ce::host::StreamDevice {
 public:
  explicit PortStreamDevice(EngineLink& engine)
      : port_(std::make_unique<PortDriver>(engine, [this] { port_->DrainRing(); })) {}
  ce::DWORD Open(ce::DWORD, ce::DWORD) override { return port_->Open() ? 1 : 0; }
  ce::BOOL Close(ce::DWORD) override {
    port_->Close();
    return ce::TRUE;
  }
  ce::DWORD Read(ce::DWORD, void* buffer, ce::DWORD count) override { return port_->Read(buffer, count); }
  ce::DWORD Write(ce::DWORD, const void* buffer, ce::DWORD count) override {
    return port_->Write(buffer, count);
  }
  ce::BOOL IOControl(ce::DWORD, ce::DWORD code, ce::BYTE* in, ce::DWORD inSize, ce::BYTE* out,
                     ce::DWORD outSize, ce::DWORD* returned) override {
    return port_->IOControl(code, in, inSize, out, outSize, returned);
  }

  PortDriver& Driver() { return *port_; }

 private:
  std::unique_ptr<PortDriver> port_;
};

}  // namespace parshim
