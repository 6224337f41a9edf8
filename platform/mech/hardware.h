// The device's hardware as ploven-device runs it: the simulated SoC
// (installed for the drivers of this process), the print mechanism with
// its paper in DeviceRoot()/paper, and the panel socket in
// RunFolder()/panel.sock. Created at boot, before the device manager loads
// the drivers; destroyed at shutdown, after they stopped using it (the
// piece still on the roll is written then).
#pragma once

#include <memory>
#include <string>

#include "platform/mech/mechanism.h"
#include "platform/mech/panel_server.h"
#include "platform/soc/soc.h"

namespace ce::host {

struct HardwareOptions {
  // Simulated seconds per host second; 0 takes the device's speed
  // (ce::host::DeviceSpeed: PLOVEN_SPEED, else 1).
  double speed = 0;
  std::uint32_t pclkHz = 50'000'000;
  bool panel = true;  // open the panel socket
};

class Hardware {
 public:
  // Starts the hardware of the device root. Returns nullptr, with the reason
  // in `error`, when the paper folder or the panel socket cannot be made.
  static std::unique_ptr<Hardware> Start(const HardwareOptions& options, std::string& error);
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  soc::Soc& soc() { return *soc_; }
  mech::Mechanism& mechanism() { return *mechanism_; }
  // Writes the piece still on the roll and closes the panel (also done by
  // the destructor). Returns the piece's path or "".
  std::string shutdown();

 private:
  Hardware() = default;
  std::unique_ptr<soc::Soc> soc_;
  std::unique_ptr<mech::Mechanism> mechanism_;
  std::unique_ptr<mech::PanelServer> panel_;
  bool shutDown_ = false;
};

}  // namespace ce::host
