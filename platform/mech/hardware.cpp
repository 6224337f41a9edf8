/*
 * Builds the simulated hardware step by step and takes it down again. Startup claims the panel
 * socket, attaches the mechanism to the SoC and installs the SoC last, once all else has
 * succeeded. Shutdown takes effect once, whether it is called directly or by the destructor.
 */
#include "platform/mech/hardware.h"

#include <cstdlib>
#include <filesystem>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/device_root.h"
#include "platform/kernel/kernel.h"
#include "platform/mech/panel_command.h"

namespace ce::host {

std::unique_ptr<Hardware> Hardware::Start(const HardwareOptions& options, std::string& error) {
  std::unique_ptr<Hardware> hw(new Hardware());
  soc::SocOptions socOptions;
  socOptions.pclkHz = options.pclkHz;
  socOptions.speed = options.speed > 0 ? options.speed : DeviceSpeed();
  hw->soc_ = std::make_unique<soc::Soc>(socOptions);
  std::string paper = DeviceRoot() + "/paper";
  std::error_code ec;
  std::filesystem::create_directories(paper, ec);
  if (ec) {
    error = "cannot create the paper folder " + paper + ": " + ec.message();
    return nullptr;
  }
  // The panel socket is claimed first: it also tells that another device
  // already runs on this root, before its paper is touched.
  if (options.panel) {
    std::filesystem::create_directories(RunFolder(), ec);
    hw->panel_ = std::make_unique<mech::PanelServer>(PanelSocketPath());
    if (!hw->panel_->bind()) {
      error = hw->panel_->error();
      return nullptr;
    }
  }
  hw->mechanism_ = std::make_unique<mech::Mechanism>(*hw->soc_, paper);
  if (std::string busy = hw->mechanism_->state().paperError; !busy.empty()) {
    error = busy;
    // The destructor runs on this return; the flag keeps it from calling finish() on a mechanism
    // whose paper has just reported an error.
    hw->shutDown_ = true;
    return nullptr;
  }
  if (hw->panel_) {
    hw->panel_->setMechanism(hw->mechanism_.get());
    hw->panel_->start();
  }
  hw->soc_->install();
  return hw;
}

std::string Hardware::shutdown() {
  if (shutDown_) return "";
  shutDown_ = true;
  if (panel_) panel_->stop();
  std::string piece = mechanism_->finish();
  if (!piece.empty()) NKDbgPrintfW(u"HARDWARE: the piece on the roll was written to %S\r\n", piece.c_str());
  return piece;
}

Hardware::~Hardware() {
  if (mechanism_) shutdown();
  if (soc_) soc_->uninstall();
  // The mechanism's destructor detaches it as listener through its reference to the SoC, so it has
  // to go first.
  mechanism_.reset();
  soc_.reset();
}

}  // namespace ce::host
