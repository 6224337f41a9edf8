/*
 * Carries out the commands that are given on the command line for a device that is already
 * running. RunHostCommand refuses unknown words, finds the process holding the root's lock, sets
 * the root for the platform's host calls and then hands over to one function per command. These
 * print their result and return the exit code. web-password branches off before the lock is looked
 * up, since it needs no running device. Some commands work on files under the root, others reach
 * the device's windows through the platform layer.
 */
#include "device/host_commands.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "device/device_processes.h"
#include "device/root_layout.h"
#include "device/root_lock.h"
#include "device/spooler_install.h"
#include "platform/base/text_codec.h"
#include "platform/gdi/gdi_screen.h"
#include "platform/httpd/admin_password.h"
#include "platform/kernel/device_root.h"
#include "platform/mech/panel_command.h"
#include "platform/window/host_commands.h"
#include "platform/window/typed_keys.h"

namespace device {
namespace fs = std::filesystem;
namespace {

struct NamedMessage {
  const char* name;
  unsigned value;
};
// The names ParseMessage knows; other messages can be given as numbers.
constexpr NamedMessage kMessages[] = {
    {"WM_CLOSE", 0x0010},   {"WM_DESTROY", 0x0002},       {"WM_PAINT", 0x000F},
    {"WM_KEYDOWN", 0x0100}, {"WM_KEYUP", 0x0101},         {"WM_CHAR", 0x0102},
    {"WM_TIMER", 0x0113},   {"WM_HIBERNATE", 0x03FF},     {"WM_DEVICECHANGE", 0x0219},
    {"WM_QUIT", 0x0012},    {"WM_SETTINGCHANGE", 0x001A},
};

// Returns the exit code for bad arguments, so that callers can write return Usage(...).
int Usage(const char* text) {
  std::fprintf(stderr, "ploven-device: %s\n", text);
  return 2;
}

int NoDevice(const std::string& root) {
  std::fprintf(stderr, "ploven-device: no device runs on %s (start one with: ploven-device --root %s)\n",
               root.c_str(), root.c_str());
  return 1;
}

int Insert(const RootPaths& paths, const std::vector<std::string>& args) {
  // args[0] is the command word, so two entries mean FILE alone and three mean FILE and NAME.
  if (args.size() < 2 || args.size() > 3)
    return Usage("usage: insert FILE [NAME]  (NAME defaults to KSpooler.exe)");
  const std::string& file = args[1];
  const std::string name = args.size() == 3 ? args[2] : "KSpooler.exe";
  // NAME is appended to the hard disk folder's path. A separator or ".." could lead out of that
  // folder, and an empty name would mean the folder itself.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name == "." || name == "..")
    return Usage("insert: NAME must be a plain file name");
  std::error_code ec;
  // With ec a missing or unreachable file gives false instead of an exception.
  if (!fs::is_regular_file(file, ec)) {
    std::fprintf(stderr, "ploven-device: insert: %s is no readable file\n", file.c_str());
    return 1;
  }
  std::string error;
  if (!CopyKeepingTime(file, paths.hardDisk + "/" + name, paths.run, &error)) {
    std::fprintf(stderr, "ploven-device: insert: %s\n", error.c_str());
    return 1;
  }
  // The window broker sees the medium change and sends WM_DEVICECHANGE to
  // the device's windows.
  std::printf("inserted %s as \\Hard Disk\\%s\n", file.c_str(), name.c_str());
  return 0;
}

// Typed keys go to the spooler's window, where the front-panel menu reads
// them; with --front to the device's foreground window (a message box
// waiting for Enter).
int Keys(const RootPaths& paths, std::vector<std::string> args) {
  const char* usage =
      "usage: keys [--front] TEXT | keys [--front] --key NAME  (TEXT may hold named keys in braces: "
      "\"192.168.0.5{Enter}\")";
  // An empty window name stands for the foreground window.
  std::u16string window = u"KSPOOLER";
  if (args.size() > 1 && args[1] == "--front") {
    window.clear();
    // Removing --front gives both forms the same shape for the checks below: "keys --front --key
    // F11" becomes "keys --key F11", three entries. That is why args is taken by value.
    args.erase(args.begin() + 1);
  }
  std::vector<ce::BYTE> keys;
  if (args.size() == 3 && args[1] == "--key") {
    ce::BYTE key = ce::host::NamedKey(args[2]);
    // NamedKey returns 0 for an unknown name.
    if (key == 0)
      return Usage(("keys: no key named '" + args[2] + "' (e.g. Enter, Esc, Up, Down, F11)").c_str());
    keys.push_back(key);
  } else if (args.size() == 2 && args[1] != "--key") {
    std::string error;
    std::optional<std::vector<ce::BYTE>> parsed = ce::host::ParseTypedKeys(args[1], &error);
    if (!parsed) return Usage(("keys: " + error).c_str());
    keys = std::move(*parsed);
  } else {
    return Usage(usage);
  }
  std::string error;
  if (!ce::host::TypeKeysInto(paths.run, window, keys, &error)) {
    std::fprintf(stderr, "ploven-device: keys: %s\n", error.c_str());
    return 1;
  }
  std::printf("typed %zu key(s) into %s\n", keys.size(),
              window.empty() ? "the foreground window" : ce::text::Utf8FromWide(window).c_str());
  return 0;
}

// The folder's existence stands for the inserted medium. Without it there is nothing to do, which
// counts as success. Otherwise the folder goes with all its content, including files the device
// wrote there.
int Eject(const RootPaths& paths) {
  std::error_code ec;
  if (!fs::exists(paths.hardDisk, ec)) {
    std::printf("no medium inserted\n");
    return 0;
  }
  fs::remove_all(paths.hardDisk, ec);
  if (ec) {
    std::fprintf(stderr, "ploven-device: eject: %s\n", ec.message().c_str());
    return 1;
  }
  std::printf("ejected \\Hard Disk\n");
  return 0;
}

int Status(const RootPaths& paths, pid_t holder) {
  std::printf("device on %s: ploven-device pid %d\n", paths.root.c_str(), static_cast<int>(holder));
  for (const DeviceProcess& p : FindDeviceProcesses(paths.root))
    std::printf("  %-14s pid %d\n", p.name.c_str(), static_cast<int>(p.pid));
  std::vector<ce::host::BrokerWindowInfo> windows;
  std::string error;
  // The processes are already printed at this point, so a failed window list becomes a line of the
  // report and the exit code stays 0.
  if (!ce::host::ListDeviceWindows(paths.run, &windows, &error)) {
    std::printf("windows: %s\n", error.c_str());
    return 0;
  }
  std::printf("windows, front first:\n");
  for (const ce::host::BrokerWindowInfo& w : windows) {
    // The quotes are added before formatting so that the padding to 22 columns includes them;
    // "hidden " has a trailing blank to be as wide as "visible".
    std::printf("  %-22s class %-22s %s pid %u\n", ("\"" + ce::text::Utf8FromWide(w.title) + "\"").c_str(),
                ce::text::Utf8FromWide(w.className).c_str(), w.visible ? "visible" : "hidden ",
                static_cast<unsigned>(w.ownerPid));
  }
  return 0;
}

// Sets the password of the administration pages: the one given, or a new
// random one that is printed. Works with or without a running device.
int WebPassword(const std::string& root, const std::vector<std::string>& args) {
  if (args.size() > 2) return Usage("usage: web-password [NEW-PASSWORD]  (without one, a new one is made)");
  std::error_code ec;
  // The registry file marks a root that has been booted.
  if (!fs::exists(root + "/registry.hive", ec))
    return Usage(("web-password: " + root + " is no booted device root").c_str());
  // RunHostCommand calls this function before its own SetDeviceRoot, so the root has to be set
  // here.
  ce::host::SetDeviceRoot(root);
  const std::string password = args.size() == 2 ? args[1] : ce::host::NewAdminPassword();
  std::string error;
  if (!ce::host::SetAdminPassword(password, &error)) {
    std::fprintf(stderr, "ploven-device: web-password: %s\n", error.c_str());
    // A refused password from the command line counts as a bad argument, a failure with a
    // generated one as a failed command.
    return args.size() == 2 ? 2 : 1;
  }
  if (args.size() == 2)
    std::printf("web administration password changed (user admin)\n");
  else
    std::printf("web administration: user admin, new password %s\n", password.c_str());
  return 0;
}

}  // namespace

// Base 0 lets the prefix decide: "16" and "0x10" both give 16, and "010" is read as octal 8. On
// failure *value is left alone.
bool ParseParameter(const std::string& text, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would be
  // taken for a new one.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 0);
  // *end must be the end of the text, which refuses "12x".
  if (errno != 0 || *end != '\0') return false;
  *value = v;
  return true;
}

// Tries the names first, without regard to case, then a number from 0 to 0xFFFF. "0x10000" is
// 65536 and refused.
bool ParseMessage(const std::string& text, unsigned* message) {
  for (const NamedMessage& m : kMessages)
    if (strcasecmp(text.c_str(), m.name) == 0) {
      *message = m.value;
      return true;
    }
  long long v = 0;
  if (!ParseParameter(text, &v) || v < 0 || v > 0xFFFF) return false;
  *message = static_cast<unsigned>(v);
  return true;
}

// Saves what the device's screen shows now as a PNG.
int SaveScreen(const std::vector<std::string>& args) {
  // No root is passed on: SaveScreenPng relies on the SetDeviceRoot call in RunHostCommand.
  if (args.size() != 2) return Usage("usage: screen OUT.png");
  std::string error;
  if (!ce::host::SaveScreenPng(args[1], &error)) {
    std::fprintf(stderr, "ploven-device: screen: %s\n", error.c_str());
    return 1;
  }
  std::printf("screen saved to %s\n", args[1].c_str());
  return 0;
}

int RunHostCommand(const std::string& root, const std::vector<std::string>& args) {
  // args must not be empty; at() throws std::out_of_range if it is.
  const std::string& command = args.at(0);
  const RootPaths paths = PathsOf(root);
  // A new command needs an entry here and a branch below. The list lets a mistyped word be refused
  // with 2 before the lock is looked up.
  static const char* const kCommands[] = {"status", "insert", "eject", "post", "keys", "panel", "screen"};
  if (command == "web-password") return WebPassword(root, args);
  if (std::none_of(std::begin(kCommands), std::end(kCommands), [&](const char* c) { return command == c; }))
    return Usage(("unknown command '" + command + "' (see --help)").c_str());
  pid_t holder = RootLock::Holder(root);
  if (holder == 0) return NoDevice(root);
  ce::host::SetDeviceRoot(root);  // the platform's host calls find the device by it

  if (command == "status") return Status(paths, holder);
  if (command == "insert") return Insert(paths, args);
  if (command == "eject") return Eject(paths);
  if (command == "post") {
    // Counts include the command word: three entries are WINDOW and MSG, five add both parameters.
    // Parameters left out stay 0.
    if (args.size() < 3 || args.size() > 5) return Usage("usage: post WINDOW MSG [WPARAM [LPARAM]]");
    unsigned message = 0;
    long long wParam = 0, lParam = 0;
    if (!ParseMessage(args[2], &message)) return Usage("post: MSG must be a number or a WM_ name");
    if (args.size() > 3 && !ParseParameter(args[3], &wParam)) return Usage("post: WPARAM must be a number");
    if (args.size() > 4 && !ParseParameter(args[4], &lParam)) return Usage("post: LPARAM must be a number");
    std::string error;
    if (!ce::host::PostToNamedWindow(paths.run, ce::text::WideFromUtf8(args[1]), message,
                                     static_cast<ce::WPARAM>(wParam), static_cast<ce::LPARAM>(lParam),
                                     &error)) {
      std::fprintf(stderr, "ploven-device: post: %s\n", error.c_str());
      return 1;
    }
    std::printf("posted 0x%04X to %s\n", message, args[1].c_str());
    return 0;
  }
  if (command == "keys") return Keys(paths, args);
  if (command == "panel")
    return ce::host::RunPanelCommand(std::vector<std::string>(args.begin() + 1, args.end()));
  if (command == "screen") return SaveScreen(args);
  // Reached only by a word that is in kCommands but has no branch above.
  return Usage(("unknown command '" + command + "' (see --help)").c_str());
}

}  // namespace device
