/*
 * Sets up one device for the whole process under a temporary directory and feeds it raw bytes as
 * jobs. SetUpDevice has to run before InterpretAsJob, which relies on the page memory and printer
 * it leaves in global state. The directory's path stays in a global for the exit handler that
 * removes it.
 */
#include "spooler/testing/ready_device.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/kernel/device_clock.h"
#include "platform/kernel/device_root.h"
#include "spooler/base/settings.h"
#include "spooler/program/upcalls.h"
#include "spooler/render/job_context.h"
#include "spooler/render/job_framing.h"
#include "spooler/render/page_surface.h"
#include "spooler/render/render_state.h"
#include "spooler/testing/fake_printer.h"

namespace spooler::testing {

namespace {

std::string g_root;

// The error_code form reports a failed removal instead of throwing; an exception leaving an exit
// handler would terminate the program.
void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

}  // namespace

void SetUpDevice(Root where) {
  // Falls back to /tmp when /dev/shm is absent or not writable.
  const bool memory = where == Root::InMemory && access("/dev/shm", W_OK) == 0;
  std::string pattern = std::string(memory ? "/dev/shm" : "/tmp") + "/ploven-fuzz-XXXXXX";
  // mkdtemp replaces the X's in place and returns a pointer into `pattern`, which ends with this
  // function; g_root therefore keeps a copy.
  const char* root = mkdtemp(pattern.data());
  if (root == nullptr) std::abort();
  g_root = root;
  std::atexit(RemoveRoot);
  std::filesystem::create_directories(std::string(root) + "/objstore/ResidentFlash/KSPOOL/OUT");
  ce::host::SetDeviceRoot(root);
  RegisterUpcalls();
  CreatePageSurface();
  // Static, so that shared.dcPrinter still points to a living object after the return.
  static FakePrinter printer(FakePrinter::Record::Nothing);
  Settings.beepsBefore = Settings.beepsAfter = 0;
}

void SetUpFastDeviceOnce() {
  // The initializer of a local static runs once, even with several threads calling.
  static const bool ready = (SetUpDevice(Root::InMemory), ce::host::SetDeviceSpeed(1000), true);
  static_cast<void>(ready);
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "did not hold: %s\n", what);
  std::abort();
}

void InterpretAsJob(const std::uint8_t* data, std::size_t size) {
  Settings.beepsBefore = Settings.beepsAfter = 0;
  // A job that was refused is not ended either.
  if (!beginJob(render.jobContext, static_cast<unsigned>(size))) return;
  std::memcpy(render.jobContext.data, data, render.jobContext.length);
  interpretJob(render.jobContext);
  endJob(render.jobContext);
}

std::string SettingsFileBytes() {
  std::ifstream in(ce::host::DeviceRoot() + "/objstore/ResidentFlash/CFG.ini", std::ios::binary);
  if (!in) return std::string();
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool SettingsTextsEnded() {
  const SettingsModel& s = Settings;
  // The array is taken by reference, so sizeof gives the field's full size and the search stops at
  // its end.
  const auto ended = [](const auto& field) { return std::memchr(field, 0, sizeof field) != nullptr; };
  return ended(s.stopBits) && ended(s.parity) && ended(s.flowControl) && ended(s.ipAddress) &&
         ended(s.ipMask) && ended(s.ipGate) && ended(s.program);
}

}  // namespace spooler::testing
