/*
 * Brings the build's spooler into the flash, or decides that the file already there stays.
 * InstallSpooler compares modification times first and sizes second, and hands the copying to
 * CopyKeepingTime. That function prepares the file completely under a temporary name and renames
 * it last, and the time it carries over is what the comparison at the next boot relies on.
 */
#include "device/spooler_install.h"

#include <unistd.h>

#include <filesystem>

#include "device/host_copy.h"

namespace device {
namespace fs = std::filesystem;

bool CopyKeepingTime(const std::string& from, const std::string& to, const std::string& scratch,
                     std::string* error) {
  std::error_code ec;
  // For example KSpooler.exe.4321.part: the pid keeps two processes from sharing a temporary file.
  // `scratch` must be on the file system of `to`, since a rename cannot cross file systems.
  const fs::path temp =
      fs::path(scratch) / (fs::path(to).filename().string() + "." + std::to_string(getpid()) + ".part");
  CopyHostFile(from, temp, ec);
  // Set before the rename: a flash file bearing the time of copying would count as newer than its
  // own build and be kept.
  if (!ec) fs::last_write_time(temp, fs::last_write_time(from, ec), ec);
  if (!ec)
    fs::permissions(temp,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
  if (!ec) fs::create_directories(fs::path(to).parent_path(), ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    *error = "cannot copy " + from + " to " + to + ": " + ec.message();
    std::error_code ignored;
    fs::remove(temp, ignored);
    return false;
  }
  return true;
}

InstallResult InstallSpooler(const std::string& built, const std::string& flashFile,
                             const std::string& scratch) {
  InstallResult result;
  std::error_code ec;
  if (!fs::is_regular_file(built, ec)) {
    result.outcome = InstallOutcome::kNoBuild;
    result.message = "no KSpooler in the build (" + built + ")";
    return result;
  }
  const auto builtTime = fs::last_write_time(built, ec);
  if (fs::exists(flashFile, ec)) {
    // Every file of the device can be started; a kept copy must be too.
    std::error_code ignored;
    fs::permissions(flashFile, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ignored);
    std::error_code probe;
    const auto flashTime = fs::last_write_time(flashFile, probe);
    if (!probe && flashTime > builtTime) {
      result.outcome = InstallOutcome::kKeptNewer;
      result.message = "the flash holds a newer KSpooler than the build; kept";
      return result;
    }
    // Equal times with different sizes mean the flash file is not a whole copy of this build, so
    // control falls through to the copy, as it does when its time or size cannot be read.
    if (!probe && flashTime == builtTime && fs::file_size(flashFile, probe) == fs::file_size(built, ec) &&
        !probe) {
      result.outcome = InstallOutcome::kKeptSame;
      result.message = "the flash holds this build's KSpooler";
      return result;
    }
  }
  std::string error;
  if (!CopyKeepingTime(built, flashFile, scratch, &error)) {
    result.outcome = InstallOutcome::kFailed;
    result.message = error;
    return result;
  }
  result.outcome = InstallOutcome::kInstalled;
  result.message = "installed the build's KSpooler as \\ResidentFlash\\KSpooler.exe";
  return result;
}

}  // namespace device
