// Installing the built spooler into the device's flash at boot.
//
// The build's KSpooler is copied to "\ResidentFlash\KSpooler.exe" when the
// flash holds none or an older build. "Older" is judged by the modification
// time: the copy keeps the build's time, so a flash file with an earlier time
// comes from an earlier build, and a later one (a spooler that came in on an
// update medium after this build) is left alone. The watchdog's update check
// compares the times of the flash file and of "\Hard Disk\KSpooler.exe"; an
// inserted file keeps its own time too, so inserting the installed build
// itself is no update, and inserting another build is.
#pragma once

#include <string>

namespace device {

enum class InstallOutcome { kInstalled, kKeptNewer, kKeptSame, kNoBuild, kFailed };

struct InstallResult {
  InstallOutcome outcome = InstallOutcome::kFailed;
  std::string message;  // one line for the boot report
};

// `built` is the host path of the build's KSpooler, `flashFile` the host path
// of "\ResidentFlash\KSpooler.exe", `scratch` a folder on the same host file
// system for the temporary copy (run/).
InstallResult InstallSpooler(const std::string& built, const std::string& flashFile,
                             const std::string& scratch);

// Copies `from` to `to` through a temporary file in `scratch` and a rename,
// keeping the modification time and making the copy executable. Never leaves
// a half-written `to`.
bool CopyKeepingTime(const std::string& from, const std::string& to, const std::string& scratch,
                     std::string* error);

}  // namespace device
