// "NDS0:", the network adapter's control device, as a built-in device of
// the device manager.
#include <memory>

#include "platform/devmgr/devmgr.h"
#include "platform/kernel/kernel.h"
#include "platform/net/adapter_info.h"

namespace ce::host {

namespace {

class NdsDevice : public StreamDevice {
 public:
  DWORD Open(DWORD, DWORD) override { return 1; }
  BOOL Close(DWORD) override { return TRUE; }
  DWORD Read(DWORD, void*, DWORD) override { return 0xFFFFFFFF; }
  DWORD Write(DWORD, const void*, DWORD) override { return 0xFFFFFFFF; }
  BOOL IOControl(DWORD, DWORD code, BYTE* in, DWORD inSize, BYTE* out, DWORD outSize,
                 DWORD* returned) override {
    return NdsDeviceIoControl(code, in, inSize, out, outSize, returned);
  }
};

}  // namespace

bool RegisterNdsDevice() {
  return RegisterDevice(u"NDS0:", std::make_shared<NdsDevice>()) || GetLastError() == ERROR_ALREADY_EXISTS;
}

}  // namespace ce::host
