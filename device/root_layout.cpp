#include "device/root_layout.h"

#include <strings.h>

#include <filesystem>
#include <set>

#include "device/host_copy.h"
#include "device/root_lock.h"

namespace device {
namespace fs = std::filesystem;
namespace {

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Copies (or links) `from` over `to` unless `to` already is the same file (same size and
// modification time); keeps the modification time, as ROM files have one.
void RestoreFile(const fs::path& from, const fs::path& to, RomFiles rom, std::error_code& ec) {
  std::error_code probe;
  if (fs::is_regular_file(to, probe) && fs::file_size(to, probe) == fs::file_size(from, probe) &&
      fs::last_write_time(to, probe) == fs::last_write_time(from, probe) && !probe)
    return;
  fs::remove_all(to, probe);
  if (rom == RomFiles::kLinked) {
    fs::create_hard_link(from, to, probe);
    if (!probe) return;
  }
  CopyHostFile(from, to, ec);
  if (ec) return;
  fs::last_write_time(to, fs::last_write_time(from, probe), probe);
}

// Makes `target` hold exactly the tree of `source`: missing or changed files
// are copied, entries that are not in `source` are removed.
void MirrorTree(const fs::path& source, const fs::path& target, RomFiles rom, std::error_code& ec) {
  fs::create_directories(target, ec);
  if (ec) return;
  std::set<std::string> wanted;
  if (fs::is_directory(source)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(source, ec)) {
      std::string name = entry.path().filename().string();
      wanted.insert(name);
      if (entry.is_directory()) {
        std::error_code probe;
        if (!fs::is_directory(target / name, probe)) fs::remove_all(target / name, probe);
        MirrorTree(entry.path(), target / name, rom, ec);
      } else {
        RestoreFile(entry.path(), target / name, rom, ec);
      }
      if (ec) return;
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(target, ec)) {
    if (!wanted.count(entry.path().filename().string())) {
      std::error_code removeError;
      fs::remove_all(entry.path(), removeError);
    }
  }
}

}  // namespace

RootPaths PathsOf(const std::string& root) {
  RootPaths p;
  p.root = root;
  p.objstore = root + "/objstore";
  p.flash = p.objstore + "/" + kFlashFolder;
  p.windows = p.objstore + "/" + kWindowsFolder;
  p.hardDisk = p.objstore + "/" + kHardDiskFolder;
  p.paper = root + "/paper";
  p.run = root + "/run";
  return p;
}

bool CheckRootFolder(const std::string& root, std::string* error) {
  std::error_code ec;
  fs::file_status status = fs::status(root, ec);
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) {
      *error = root + " exists and is no folder";
      return false;
    }
    bool empty = fs::is_empty(root, ec);
    // A root whose lock is there is a device's, perhaps one that is still
    // making it (it takes the lock before it makes objstore/): the lock then
    // says whether it is in use.
    bool isDeviceRoot = fs::is_directory(root + "/objstore", ec) || fs::exists(RootLock::PathFor(root), ec);
    if (!empty && !isDeviceRoot) {
      *error =
          root + " is neither empty nor a device root (no objstore/ in it); choose a new or empty folder";
      return false;
    }
    return true;
  }
  fs::create_directories(root, ec);
  if (ec) {
    *error = "cannot create " + root + ": " + ec.message();
    return false;
  }
  return true;
}

void RemoveRunSockets(const std::string& runFolder) {
  std::error_code ec;
  if (!fs::is_directory(runFolder, ec)) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(runFolder, ec)) {
    std::error_code probe;
    fs::file_status status = entry.symlink_status(probe);
    if (status.type() == fs::file_type::socket || status.type() == fs::file_type::symlink)
      fs::remove(entry.path(), probe);
  }
}

PowerOnResult PowerOn(const std::string& root, const std::string& templateDir, RomFiles rom) {
  PowerOnResult result;
  RootPaths paths = PathsOf(root);
  const fs::path templateObjstore = fs::path(templateDir) / "objstore";
  std::error_code ec;

  if (!fs::is_directory(templateObjstore, ec)) {
    result.error = "the device template " + templateDir + " is missing (build the project first)";
    return result;
  }
  fs::create_directories(paths.objstore, ec);
  if (!ec) fs::create_directories(paths.paper, ec);
  if (!ec) fs::create_directories(paths.run, ec);
  if (ec) {
    result.error = "cannot create the device root folders in " + root + ": " + ec.message();
    return result;
  }

  // The flash: found by name without regard to case, as the device would.
  std::string flashName;
  for (const fs::directory_entry& entry : fs::directory_iterator(paths.objstore, ec))
    if (SameName(entry.path().filename().string(), kFlashFolder) && entry.is_directory()) {
      flashName = entry.path().filename().string();
    }
  if (flashName.empty()) {
    result.kind = BootKind::kFirstBoot;
    CopyHostTree(templateObjstore / kFlashFolder, paths.flash, ec);
    if (ec) {
      result.error = "cannot create the flash from the template: " + ec.message();
      return result;
    }
    flashName = kFlashFolder;
  }

  // RAM: everything but the flash and an inserted medium goes.
  for (const fs::directory_entry& entry : fs::directory_iterator(paths.objstore, ec)) {
    std::string name = entry.path().filename().string();
    if (name == flashName || SameName(name, kHardDiskFolder)) continue;
    if (name == kWindowsFolder) continue;  // mirrored from the template below
    std::error_code removeError;
    fs::remove_all(entry.path(), removeError);
    if (removeError) {
      result.error = "cannot clear " + entry.path().string() + ": " + removeError.message();
      return result;
    }
  }
  if (ec) {
    result.error = "cannot read " + paths.objstore + ": " + ec.message();
    return result;
  }

  // "\Windows" is ROM with RAM on top: it is made to hold exactly the
  // template's files again (changed ones copied back, added ones removed).
  MirrorTree(templateObjstore / kWindowsFolder, paths.windows, rom, ec);
  if (ec) {
    result.error = "cannot restore " + paths.windows + ": " + ec.message();
    return result;
  }
  RemoveRunSockets(paths.run);
  result.ok = true;
  return result;
}

}  // namespace device
