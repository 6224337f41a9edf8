// The device root on the host and what a power cycle does to it.
//
//   DIR/objstore/                 "\" of the device
//   DIR/objstore/ResidentFlash/   the flash: created from the template on
//                                 first boot, kept after
//   DIR/objstore/Windows/         ROM: system fonts, restored at every boot
//                                 (files the device copied there are RAM)
//   DIR/objstore/Hard Disk/       an inserted update medium, kept until ejected
//   DIR/objstore/…                everything else is RAM, cleared at every boot
//   DIR/paper/                    printed pieces
//   DIR/run/                      sockets, logs, the clock offset
#pragma once

#include <string>

namespace device {

struct RootPaths {
  std::string root;
  std::string objstore;
  std::string flash;
  std::string windows;
  std::string hardDisk;
  std::string paper;
  std::string run;
};

RootPaths PathsOf(const std::string& root);

// The folder names of the object store that survive a power cycle.
inline constexpr const char* kFlashFolder = "ResidentFlash";
inline constexpr const char* kWindowsFolder = "Windows";
inline constexpr const char* kHardDiskFolder = "Hard Disk";

enum class BootKind { kFirstBoot, kReboot };

struct PowerOnResult {
  bool ok = false;
  BootKind kind = BootKind::kReboot;
  std::string error;
};

// Makes sure `root` can hold a device: refuses a folder that holds other
// things (neither empty nor a device root). Creates the root folder.
bool CheckRootFolder(const std::string& root, std::string* error);

// How the ROM files of "\Windows" come into the root.
enum class RomFiles {
  kCopied,
  // Hard links to the template's files (a copy where the file system has
  // none): for a root of one run whose programs replace files there only
  // whole (CopyFileW), never write into them.
  kLinked,
};

// What power-on does to the root: creates it from `templateDir` on first
// boot, clears the RAM part of the object store, restores the ROM part of
// "\Windows" and removes stale sockets from run/. The root must be locked.
PowerOnResult PowerOn(const std::string& root, const std::string& templateDir,
                      RomFiles rom = RomFiles::kCopied);

// Removes the sockets and links ploven-device left in run/ (at shutdown and
// before boot).
void RemoveRunSockets(const std::string& runFolder);

}  // namespace device
