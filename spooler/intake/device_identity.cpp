#include "spooler/intake/device_identity.h"

#include "spooler/core/settings.h"

namespace spooler {

void CopyDriverFiles() {
  // FIXME: copy every file of "\ResidentFlash\Drivers" to "\Windows" without
  // overwriting.
}

void ReadDeviceId() {
  // FIXME: build the 11-character identifier from IOCTL_HAL_GET_DEVICEID and
  // log it with "UNIQ" ("01234567890" and "ERROR" when the platform cannot say).
}

void ReadMacAddress() {
  // FIXME: take the first adapter of GetAdaptersInfo, log "MAC " and keep the
  // MAC number.
}

const char* SelectOwnAddress() {
  // FIXME: resolve the host name and choose a 10. address, else one outside
  // 192.168.55. and 127.0.0., else the first. Without a resolver the device
  // has only its loopback address, as when the host has none.
  CopyToField(szScratch, "127.0.0.1");
  return szScratch;
}

}  // namespace spooler
